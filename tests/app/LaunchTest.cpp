// The built `ryvo` program, run as a separate process in a private home folder: first and later
// launches, and the fatal stop on a store file that cannot be opened.
#include "library/ModelStore.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

struct ProcessResult {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out, err;
};

class Launch : public ::testing::Test {
protected:
    QTemporaryDir home;
    QString storeFolder() const { return home.filePath(QStringLiteral(".local/share/" RYVO_BUNDLE_ID)); }
    QString storeFile() const { return storeFolder() + QStringLiteral("/default.store"); }

    // The program's environment: its home and data folders in `home`, no display.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    ProcessResult run(double quitAfter) { return run(quitAfter, environment()); }
    ProcessResult run(double quitAfter, const QProcessEnvironment& env) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(RYVO_BINARY), {QStringLiteral("--quit-after"), QString::number(quitAfter)});
        ProcessResult r;
        if (!p.waitForFinished(ryvo::test::kHangGuardMs)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "ryvo did not exit";
        }
        r.exitCode = p.exitCode();
        r.exitStatus = p.exitStatus();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
};

QByteArray sha(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A valid SQLite database of some other program.
void writeForeignDatabase(const QString& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                               "INSERT INTO notes(body) VALUES('keep me');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

TEST_F(Launch, FirstLaunchCreatesTheStoreAndLaterLaunchesLoadIt) {
    const ProcessResult first = run(3.5);
    EXPECT_EQ(first.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("📂 Using Container database: ") + storeFile()));
    EXPECT_TRUE(first.out.contains(QStringLiteral("⚠️ Database file not found - will create new")));
    EXPECT_TRUE(first.out.contains(QStringLiteral("✅ ModelContainer initialized successfully")));
    // The main view replaced the splash and took the store's main context.
    EXPECT_TRUE(first.out.contains(QStringLiteral("🎵 PlaylistManager initialized"))) << first.out.toStdString();
    EXPECT_TRUE(QFile::exists(storeFile()));

    const ProcessResult second = run(0.2);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(second.out.contains(QStringLiteral("✅ Database file found - loading existing data")));
    EXPECT_FALSE(second.out.contains(QStringLiteral("Database file not found")));
    EXPECT_TRUE(second.out.contains(QStringLiteral("✅ ModelContainer initialized successfully")));
}

TEST_F(Launch, UnreadableStoreStopsTheProgramAndLeavesTheFileAlone) {
    // The program's own store with 3,000 tracks, 4 KiB flipped in its middle: its first page and
    // its tables are whole.
    QByteArray damagedStore;
    {
        ASSERT_TRUE(QDir().mkpath(storeFolder()));
        {
            QString error;
            auto store = ryvo::ModelContainer::open(storeFile(), &error);
            ASSERT_TRUE(store) << error.toStdString();
            for (int i = 0; i < 3000; ++i) {
                ryvo::TrackPtr t = ryvo::Track::make();
                t->setTitle(QStringLiteral("Track %1").arg(i));
                t->setBeatGrid(QVector<double>(64, 0.5 * i));
                store->mainContext().insert(t);
            }
            ASSERT_TRUE(store->mainContext().save(&error)) << error.toStdString();
        }
        QFile f(storeFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        damagedStore = f.readAll();
        ASSERT_GT(damagedStore.size(), 100 * 4096);
        const qsizetype at = damagedStore.size() / 2 / 4096 * 4096;
        for (qsizetype i = at; i < at + 4096; ++i) damagedStore[i] = char(~uchar(damagedStore[i]));
    }
    const struct {
        const char* name;
        QByteArray bytes;
        bool foreign;       // a foreign SQLite database instead of the bytes
        const char* error;  // what the window says is wrong
    } cases[] = {
        {"text", QByteArray("this is not a database\n").repeated(50), false, "file is not a database"},
        {"damaged sqlite", QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xA5'), false, "file is not a database"},
        {"foreign sqlite", {}, true, "it is not a library store"},
        {"store damaged past its first page", damagedStore, false, "it is damaged"},
        {"store cut to 1 byte", QByteArray("S"), false, "it is damaged (it holds only 1 bytes)"},
        {"empty store file", QByteArray(), false, "it is empty (0 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(storeFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(storeFolder()));
        if (c.foreign) {
            writeForeignDatabase(storeFile());
        } else {
            QFile f(storeFile());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        const QByteArray before = sha(storeFile());
        const QStringList filesBefore = QDir(storeFolder()).entryList(QDir::Files);

        // The window saying why stays until the scripted run's time is up.
        const ProcessResult r = run(0.5);
        EXPECT_EQ(r.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, 1);
        // What the window shows: that the library file cannot be opened, where it is, what is
        // wrong with it, that it was left alone and what to do.
        const qsizetype shown = r.out.indexOf(QStringLiteral("🪟 Showing why the library cannot be opened:\n"));
        ASSERT_GE(shown, 0) << r.out.toStdString();
        // The window's text alone: the log lines after it repeat the error.
        const QString last = QStringLiteral("in its place.");
        const qsizetype ends = r.out.indexOf(last, shown);
        ASSERT_GE(ends, 0) << r.out.mid(shown).toStdString();
        const QString window = r.out.mid(shown, ends + last.size() - shown);
        EXPECT_TRUE(window.contains(QStringLiteral("Ryvo cannot open its library file\n") + storeFile() + "\n"))
            << window.toStdString();
        EXPECT_TRUE(window.contains(QString::fromUtf8(c.error))) << window.toStdString();
        EXPECT_TRUE(window.contains(QStringLiteral("The file was left as it is.")));
        EXPECT_TRUE(window.contains(QStringLiteral("move or rename that file")));
        EXPECT_TRUE(window.contains(QStringLiteral("put a backup copy of the file in its place")));
        EXPECT_TRUE(r.out.contains(QStringLiteral("❌ Failed to create ModelContainer: "))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("Could not create ModelContainer: ")));
        EXPECT_TRUE(r.err.contains(QStringLiteral("Could not create ModelContainer: "))) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("PlaylistManager initialized")));   // no window
        EXPECT_EQ(sha(storeFile()), before);
        EXPECT_EQ(QDir(storeFolder()).entryList(QDir::Files), filesBefore);
    }
}

namespace {

// SIGTERM, SIGINT and SIGHUP end the program through the Quit command: exit status 0 and the
// quit line, not a kill.
TEST_F(Launch, QuitSignalsQuitLikeTheQuitCommand) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(RYVO_BINARY), {QStringLiteral("--quit-after"), QStringLiteral("120")});
        ASSERT_TRUE(p.waitForStarted(ryvo::test::kHangGuardMs));
        // Wait until the store is open (its line comes first), then signal.
        QByteArray out;
        while (!out.contains("ModelContainer initialized") && p.waitForReadyRead(ryvo::test::kHangGuardMs)) out += p.readAllStandardOutput();
        ASSERT_TRUE(out.contains("ModelContainer initialized"));
        ::kill(pid_t(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(ryvo::test::kHangGuardMs));
        out += p.readAllStandardOutput();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_TRUE(out.contains("Quitting Ryvo")) << out.right(2000).toStdString();
    }
}

} // namespace

// On a display whose OpenGL is drawn by Mesa's software rasteriser (no GPU driver), the windows
// are drawn by Qt's software scene graph: the views then make none of their shader effects and
// repaint only what changed. A backend the user names is kept.
TEST_F(Launch, SoftwareOpenGLDrawsWithTheSoftwareSceneGraph) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    env.remove(QStringLiteral("QSG_RHI_BACKEND"));
    const ProcessResult software = run(0.5, env);
    EXPECT_EQ(software.exitCode, 0) << software.err.toStdString();
    EXPECT_TRUE(software.out.contains(QStringLiteral("windows drawn by Qt's software scene graph")))
        << software.out.toStdString();

    env.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
    const ProcessResult chosen = run(0.5, env);
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err.toStdString();
    EXPECT_FALSE(chosen.out.contains(QStringLiteral("software scene graph"))) << chosen.out.toStdString();
}
