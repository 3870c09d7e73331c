// Opening the store: when the database's check of every page runs, and the stores that are refused
// for what they are (behind a link to nothing, locked by another program, not writable).
#include "library/ModelStore.h"
#include "platform/Log.h"

#include "support/StoreFixture.h"
#include "support/StoreSql.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ryvo;
using test::StoreFixture;

namespace {

QByteArray digestOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QByteArray contentsOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A store of 2,000 tracks, closed cleanly.
void fillAndClose(StoreFixture& s) {
    auto c = s.open();
    ASSERT_TRUE(c);
    for (int i = 0; i < 2000; ++i) {
        TrackPtr t = Track::make();
        t->setTitle(QStringLiteral("Track %1").arg(i));
        t->setBeatGrid(QVector<double>(64, 0.5 * i));
        c->mainContext().insert(t);
    }
    ASSERT_TRUE(c->mainContext().save());
}

// SQLite's busy wait sleeps through its connection's file system: this one sleeps not at all (a
// wait of any length passes at once) and calls `onSleep` at each sleep, that is each time the
// opening finds the store locked and waits. Made the default while it lives.
class SleepWatch {
public:
    explicit SleepWatch(std::function<void()> onSleep) {
        s_onSleep = std::move(onSleep);
        s_sleeps = 0;
        m_vfs = *sqlite3_vfs_find(nullptr);
        m_vfs.zName = "ryvo-test-sleepwatch";
        m_vfs.xSleep = [](sqlite3_vfs*, int microseconds) {
            ++s_sleeps;
            if (s_onSleep) s_onSleep();
            return microseconds;
        };
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~SleepWatch() {
        sqlite3_vfs_unregister(&m_vfs);
        s_onSleep = nullptr;
    }
    static int sleeps() { return s_sleeps; }

private:
    sqlite3_vfs m_vfs{};
    static inline std::function<void()> s_onSleep;
    static inline int s_sleeps = 0;
};

} // namespace

// The check reads every page, seconds for a large library before any window shows. It is skipped
// only for a file exactly as the last clean close left it; a store a run left open (crashed,
// killed), or one written to since its close, is checked, and refused untouched when damaged.
TEST_F(StoreFixture, EveryPageIsCheckedUnlessTheFileIsAsItsLastCleanCloseLeftIt) {
    fillAndClose(*this);
    const QString record = path + QStringLiteral("-closed");
    ASSERT_TRUE(QFile::exists(record));
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    const QByteArray intact = contentsOf(path), closeRecord = contentsOf(record);
    struct stat closed {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &closed), 0);
    // 4 KiB flipped in the middle: past the pages the opening itself reads.
    QByteArray damaged = intact;
    const qsizetype at = damaged.size() / 2 / 4096 * 4096;
    for (qsizetype i = at; i < at + 4096; ++i) damaged[i] = char(~uchar(damaged[i]));

    const struct {
        const char* name;
        bool record;       // the clean close's record is beside it
        bool closeTime;    // its time of last change is the one the close left
        bool logBeside;    // a write-ahead log is beside it (a run still had it open)
        bool checked;
    } cases[] = {
        {"written to after its clean close", true, false, false, true},
        {"left open by a run that ended without closing it", false, true, false, true},
        {"its log left beside it", true, true, true, true},
        // The damage is as invisible to the record as bad sectors would be: the check is skipped.
        {"as its clean close left it", true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, damaged);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        QFile::remove(record);
        if (c.record) writeFile(record, closeRecord);
        if (c.logBeside) writeFile(path + QStringLiteral("-wal"), QByteArray());
        if (c.closeTime) {
            const timespec times[2] = {closed.st_atim, closed.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
        const QStringList filesBefore = QDir(home.path()).entryList(QDir::Files);
        LogCapture log;
        QString error;
        auto opened = ModelContainer::open(path, &error);
        EXPECT_EQ(log.contains(QStringLiteral("checking every page")), c.checked);
        if (c.checked) {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(error.contains(QStringLiteral("it is damaged"))) << error.toStdString();
            EXPECT_EQ(digestOf(path), QCryptographicHash::hash(damaged, QCryptographicHash::Sha256));
            EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), filesBefore);
        } else {
            EXPECT_TRUE(opened) << error.toStdString();
            EXPECT_FALSE(QFile::exists(record));   // it held for that one close only
        }

    }

    // A whole store closed cleanly opens without the check, and is recorded again at its close.
    writeFile(path, intact);
    for (const char* beside : {"-closed", "-wal", "-shm"}) QFile::remove(path + QLatin1String(beside));
    {
        auto c = open();   // checked: nothing recorded this file
        ASSERT_TRUE(c);
        EXPECT_EQ(c->mainContext().trackCount(), 2000);
    }
    EXPECT_TRUE(QFile::exists(record)) << QDir(home.path()).entryList(QDir::Files).join(' ').toStdString();
    LogCapture log;
    auto c = open();
    ASSERT_TRUE(c);
    EXPECT_FALSE(log.contains(QStringLiteral("checking every page")));
    EXPECT_EQ(c->mainContext().trackCount(), 2000);
}

// A store behind a link to a file that is not there (its disk not mounted, its folder there and
// empty, or not even that) is refused: a new store at the link's end would stand in for the
// library. Nothing is made there, and the link stays.
TEST_F(StoreFixture, AStoreBehindALinkToNothingIsRefused) {
    const QString emptyFolder = home.file(QStringLiteral("unmounted"));
    ASSERT_TRUE(QDir().mkpath(emptyFolder));
    const struct {
        const char* name;
        QString target;
    } cases[] = {
        {"its folder there, empty", emptyFolder + QStringLiteral("/default.store")},
        {"its folder missing", home.file(QStringLiteral("gone/default.store"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(c.target, path));
        QString error;
        ModelContainer::OpenFailure failure = ModelContainer::OpenFailure::inUse;
        EXPECT_FALSE(ModelContainer::open(path, &error, &failure));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(failure, ModelContainer::OpenFailure::unusable);
        EXPECT_TRUE(QDir(emptyFolder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(c.target));
    }
}

// Another program (most likely a second Ryvo on the same profile) holding the store's lock: the
// opening's very first read waits for it as every later read does, and a lock never given up is
// reported as the store being in use, not as damage.
TEST_F(StoreFixture, ALockedStoreIsWaitedForAndThenReportedAsInUse) {
    fillAndClose(*this);
    const QByteArray before = digestOf(path);
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released while waited for" : "held throughout");
        // A connection that keeps the whole file to itself from its first write until it closes.
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        QString error;
        ModelContainer::OpenFailure failure = ModelContainer::OpenFailure::unusable;
        std::unique_ptr<ModelContainer> opened;
        {
            SleepWatch watch([&] {
                if (released && holder) {
                    sqlite3_close(holder);
                    holder = nullptr;
                }
            });
            opened = ModelContainer::open(path, &error, &failure);
            EXPECT_GT(SleepWatch::sleeps(), 0);   // it waited
        }
        if (holder) sqlite3_close(holder);
        if (released) {
            ASSERT_TRUE(opened) << error.toStdString();
            EXPECT_EQ(opened->mainContext().trackCount(), 2000);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(failure, ModelContainer::OpenFailure::inUse);
            EXPECT_TRUE(error.contains(QStringLiteral("another program is using it"))) << error.toStdString();
            EXPECT_FALSE(error.contains(QStringLiteral("damaged"))) << error.toStdString();
            EXPECT_EQ(digestOf(path), before);
        }
    }
}

// A store that can be read but not written (its file's permissions here) is refused at once with
// that reason, rather than opened for every save to fail later; nothing is left beside it.
TEST_F(StoreFixture, AStoreThatCannotBeWrittenIsRefusedWithTheReasonAndNothingBesideIt) {
    fillAndClose(*this);
    QFile::remove(path + QStringLiteral("-closed"));
    // The file read-only to its user, its folder writable (so log files could be made there).
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0777), 0);
    QStringList command{QStringLiteral(RYVO_STORE_WRITER), QStringLiteral("--open"), path};
    if (::geteuid() == 0) {
        // The superuser writes any file: the opening runs as an ordinary user.
        for (QString dir = QFileInfo(home.path()).absolutePath(); dir != QStringLiteral("/"); dir = QFileInfo(dir).absolutePath()) {
            struct stat st {};
            if (::stat(QFile::encodeName(dir).constData(), &st) == 0 && (st.st_mode & 0011) != 0011)
                ::chmod(QFile::encodeName(dir).constData(), (st.st_mode & 07777) | 0011);
        }
        command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} + command;
        command.prepend(QStringLiteral("setpriv"));
    }
    const QByteArray before = digestOf(path);
    const QStringList filesBefore = QDir(home.path()).entryList(QDir::Files);
    QProcess opener;
    opener.start(command.first(), command.mid(1));
    ASSERT_TRUE(opener.waitForFinished(test::kHangGuardMs));
    const QString out = QString::fromUtf8(opener.readAllStandardOutput());
    EXPECT_EQ(opener.exitCode(), 3) << out.toStdString() << opener.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("it can be read but not written"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("readOnly"))) << out.toStdString();
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), filesBefore);
    EXPECT_EQ(digestOf(path), before);
    ::chmod(QFile::encodeName(path).constData(), 0644);
}
