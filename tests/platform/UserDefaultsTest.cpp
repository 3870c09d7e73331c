/*
 * Exercises the settings store against real files in a temporary home. Values written by one
 * instance are read back by another, and unusable files are moved aside under a
 * defaults.json.corrupt- name while the store starts empty. Log output is captured to check the
 * reported reason.
 */
#include "platform/DataFile.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <functional>
#include <gtest/gtest.h>

using namespace ryvo;

TEST(UserDefaults, ValuesKeepTheirTypeAcrossReopen) {
    test::TempHome home;
    const QString path = home.file("prefs/defaults.json");
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1765700000123);
    // Values a careless round trip would change: 0.1 + 0.2 is not exactly 0.3, 1 << 40 does not
    // fit in 32 bits, and the date carries 123 ms beyond its whole second. The binary entry gives
    // its length because its first byte is zero.
    const std::vector<std::pair<QString, QVariant>> cases = {
        {"bool", QVariant(true)},
        {"falseBool", QVariant(false)},
        {"int", QVariant(qlonglong(1) << 40)},
        {"double", QVariant(0.1 + 0.2)},
        {"string", QVariant(QString("héllo \"quoted\""))},
        {"data", QVariant(QByteArray("\"fast\"", 6))},
        {"binary", QVariant(QByteArray("\x00\xff\x10", 3))},
        {"date", QVariant(when)},
        {"list", QVariant(QVariantList{QString("a"), true, 3.5})},
        {"map", QVariant(QVariantMap{{"k", QByteArray("v")}, {"n", qlonglong(2)}})},
    };
    {
        // This instance is gone before the file is opened again, so the values compared below come
        // from a second instance.
        UserDefaults d(path);
        for (const auto& [k, v] : cases) d.set(k, v);
    }
    UserDefaults reopened(path);
    for (const auto& [k, v] : cases) {
        const QVariant got = reopened.object(k);
        SCOPED_TRACE(k.toStdString());
        EXPECT_EQ(got, v);
        // QVariant equality can hold between a bool and a number, true and 1 for example, so the
        // type is compared as well.
        EXPECT_EQ(got.typeId() == QMetaType::Bool, v.typeId() == QMetaType::Bool);
        EXPECT_EQ(got.typeId() == QMetaType::QByteArray, v.typeId() == QMetaType::QByteArray);
    }
    // Strict readers refuse other types; the loose Boolean reader coerces like a user would expect.
    EXPECT_EQ(reopened.storedBool("bool"), std::optional<bool>(true));
    EXPECT_EQ(reopened.storedBool("int"), std::nullopt);
    EXPECT_EQ(reopened.data("string"), std::nullopt);
    EXPECT_EQ(reopened.string("data"), std::nullopt);
    EXPECT_TRUE(reopened.boolValue("int"));
    EXPECT_FALSE(reopened.boolValue("missing"));
    // The list also holds a bool and a double, so it is refused whole rather than cut down to its
    // one string.
    EXPECT_EQ(reopened.stringList("list"), std::nullopt);
}

TEST(UserDefaults, DamagedFileIsKeptAsideAndReported) {
    test::TempHome home;
    const QString path = home.file("defaults.json");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{ not json");
    }
    // Capturing starts before the store is built, so a message logged while loading is not missed.
    LogCapture log;
    UserDefaults d(path);
    EXPECT_FALSE(d.contains("anything"));
    EXPECT_TRUE(log.contains("damaged"));
    const QStringList aside = QDir(home.path()).entryList({"defaults.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(home.file(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ not json"));
}

// A settings file that is no JSON object, or no regular file at all, or far too large: set
// aside with a line saying why, without reading it (a FIFO would block, /dev/zero never ends),
// and the defaults used.
TEST(UserDefaults, UnusableSettingsFilesAreSetAsideWithTheReason) {
    struct Case {
        const char* what;
        std::function<bool(const QString&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a JSON array", [](const QString& p) { QFile f(p); return f.open(QIODevice::WriteOnly) && f.write("[1, 2]") == 6; },
         "not a JSON object"},
        {"a FIFO", [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }, "not a regular file"},
        {"a link to /dev/zero", [](const QString& p) { return QFile::link("/dev/zero", p); }, "not a regular file"},
        {"oversized", [](const QString& p) {
             // resize takes the file one byte past the limit without writing any content.
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.resize(datafile::kSettingsMaxBytes + 1);
         }, "more than the"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        const QString path = home.file("defaults.json");
        ASSERT_TRUE(c.make(path));
        LogCapture log;
        {
            UserDefaults d(path);
            EXPECT_FALSE(d.contains("anything"));
            EXPECT_TRUE(log.contains(QStringLiteral("is damaged ("))) << log.lines().join('\n').toStdString();
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.reason))) << log.lines().join('\n').toStdString();
            // The array parses without error, so the JSON parser's own error text would be this
            // phrase and explain nothing.
            EXPECT_FALSE(log.contains("no error occurred"));
            // QDir::System is needed to list a FIFO or a link to a device, which the other filters
            // leave out.
            EXPECT_EQ(QDir(home.path()).entryList({"defaults.json.corrupt-*"}, QDir::AllEntries | QDir::System).size(), 1);
            d.set("after", true);
        }
        // The next write makes a fresh settings file of its own.
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        EXPECT_TRUE(UserDefaults(path).contains("after"));
    }
}
