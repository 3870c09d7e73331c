#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace ryvo;

TEST(UserDefaults, ValuesKeepTheirTypeAcrossReopen) {
    test::TempHome home;
    const QString path = home.file("prefs/defaults.json");
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1765700000123);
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
        UserDefaults d(path);
        for (const auto& [k, v] : cases) d.set(k, v);
    }
    UserDefaults reopened(path);
    for (const auto& [k, v] : cases) {
        const QVariant got = reopened.object(k);
        SCOPED_TRACE(k.toStdString());
        EXPECT_EQ(got, v);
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
