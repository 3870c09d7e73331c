/*
 * Checks settings kept in a user defaults file under a temporary home: first the feature flags,
 * then the custom genre list. The flag tests set values, read them back through new instances, and
 * watch the side effects: stem server starts and stops, callbacks, notifications and log lines. A
 * fake server counts the calls, and a manual clock drives the delayed start, so no test waits in
 * real time. The genre tests follow the same pattern of writing, reopening the file and comparing.
 */
#include "library/CustomGenreManager.h"
#include "library/FeatureFlags.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

using namespace ryvo;

namespace {
// Stands in for the real server control; the tests read the two counters to see how often a start
// or stop was asked for.
struct FakeStemServer : StemServerControl {
    int starts = 0, stops = 0;
    void startServer() override { ++starts; }
    void stopServer() override { ++stops; }
};

struct FlagsFixture : ::testing::Test {
    test::TempHome home;
    FakeStemServer server;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    // The server pointer is set through a static call, so it is shared by all instances and must
    // be in place before a test builds its flags. The destructor clears it while the fake still
    // exists, because members are destroyed only after the destructor body has run.
    FlagsFixture() { FeatureFlags::setStemServer(&server); }
    ~FlagsFixture() override { FeatureFlags::setStemServer(nullptr); }
};
} // namespace

TEST_F(FlagsFixture, EmptyDefaultsGiveTheDocumentedStartValues) {
    FeatureFlags f(home.defaults());
    const QVariantMap expected{
        {"useStemBasedVocalDetection", false}, {"cacheStemResults", true}, {"stemQualityLevel", "fast"},
        {"enableVocalClashDetection", false},  {"enableDrumBasedDropDetection", false}, {"djMode", false},
        {"debugVocalDetection", false},        {"saveStemsForDebugging", false}, {"ryvoMode", "pro"},
        {"hartuSubMode", "personal"}};
    EXPECT_EQ(f.exportConfig(), expected);
    // Five seconds is well past the one-second start delay, so a start scheduled by mistake would
    // show up in the counter.
    clock.advance(5);
    EXPECT_EQ(server.starts, 0);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(FlagsFixture, EveryKeyRoundTripsWithItsType) {
    {
        // This instance lives only inside the block; the checks after it work from the file
        // through a separate UserDefaults object.
        FeatureFlags f(home.defaults());
        f.setUseStemBasedVocalDetection(true);
        f.setCacheStemResults(false);
        f.setStemQualityLevel(StemQualityLevel::balanced);
        f.setEnableVocalClashDetection(true);
        f.setEnableDrumBasedDropDetection(true);
        f.setDjMode(true);
        f.setRyvoMode(RyvoMode::hartu);
        f.setHartuSubMode(HartuSubMode::studio);
        f.setDebugVocalDetection(true);
        f.setSaveStemsForDebugging(true);
    }
    UserDefaults reread(home.defaults().filePath());
    struct Case { const char* key; QVariant stored; };
    const Case cases[] = {
        {"useStemBasedVocalDetection", true}, {"cacheStemResults", false},
        {"stemQualityLevel", QByteArray("\"balanced\"")}, {"enableVocalClashDetection", true},
        {"enableDrumBasedDropDetection", true}, {"djMode", true}, {"ryvoMode", QString("hartu")},
        {"hartuSubMode", QString("studio")}, {"debugVocalDetection", true}, {"saveStemsForDebugging", true},
    };
    for (const auto& c : cases) {
        const QVariant got = reread.object(c.key);
        EXPECT_EQ(got, c.stored) << c.key;
        // Equality alone is too weak, since QVariant can treat numeric types as equal: a bool
        // stored as the integer 1 would still match true. The type check catches that.
        EXPECT_EQ(got.typeId(), c.stored.typeId()) << c.key;
    }
    // The encoded form keeps its quotation marks: four letters plus two quotes make 6 bytes.
    EXPECT_EQ(stemquality::encode(StemQualityLevel::fast).size(), 6);

    FeatureFlags again(reread);
    EXPECT_EQ(again.exportConfig().value("stemQualityLevel"), "balanced");
    EXPECT_EQ(again.ryvoMode(), RyvoMode::hartu);
    EXPECT_EQ(again.hartuSubMode(), HartuSubMode::studio);
    EXPECT_FALSE(again.cacheStemResults());
    clock.advance(0.99);
    EXPECT_EQ(server.starts, 1);   // the first instance's switch; the restart's comes after 1 s
    // This brings the total to 0.99 + 0.02 = 1.01 s, just past the delay, so the second start is
    // now due.
    clock.advance(0.02);
    EXPECT_EQ(server.starts, 2);
    EXPECT_TRUE(log.contains("🚀 [FeatureFlags] Stem detection was enabled - auto-starting Python server"));
}

TEST_F(FlagsFixture, StoredValuesOfTheWrongKindFallBack) {
    struct Case { const char* key; QVariant stored; const char* exportKey; QVariant expected; };
    // Raw values must match in case, and the stored type must match too: quality needs quoted text
    // held as bytes, so bare bytes and a quoted string both fall back. The bool rows use values
    // that conversion would turn into the opposite of the default, such as 0 for a flag that
    // defaults to true, so a silent conversion would fail the test.
    const Case cases[] = {
        {"ryvoMode", QString("PRO"), "ryvoMode", "pro"},
        {"ryvoMode", QString("solo"), "ryvoMode", "solo"},
        {"ryvoMode", true, "ryvoMode", "pro"},
        {"hartuSubMode", QString("Studio"), "hartuSubMode", "personal"},
        {"stemQualityLevel", QByteArray("balanced"), "stemQualityLevel", "fast"},
        {"stemQualityLevel", QString("\"high\""), "stemQualityLevel", "fast"},
        {"stemQualityLevel", QByteArray("\"high\""), "stemQualityLevel", "high"},
        {"cacheStemResults", QString("false"), "cacheStemResults", true},
        {"cacheStemResults", qlonglong(0), "cacheStemResults", true},
        {"djMode", QByteArray("x"), "djMode", false},
    };
    for (const auto& c : cases) {
        home.defaults().set(c.key, c.stored);
        FeatureFlags f(home.defaults());
        EXPECT_EQ(f.exportConfig().value(c.exportKey), c.expected) << c.key << " = " << c.stored.toString().toStdString();
        // Removing the key keeps one case from leaking into the next, as several cases share a
        // key.
        home.defaults().remove(c.key);
    }
}

TEST_F(FlagsFixture, ModeChangesLogCallBackAndNotifyEvenWhenUnchanged) {
    FeatureFlags f(home.defaults());
    QStringList events;
    f.onModeChanged = [&](RyvoMode m, HartuSubMode s) {
        events << "callback:" + ryvomode::rawValue(m) + "/" + hartusubmode::rawValue(s);
    };
    QObject context;
    NotificationCenter::defaultCenter().addObserver(
        "RyvoModeDidChange", [&](const Notification& n) { events << "note:" + n.userInfo.value("mode").toString(); }, &context);

    f.setRyvoMode(RyvoMode::pro);                  // same value: still everything
    f.setHartuSubMode(HartuSubMode::studio);       // not in hartu: stored silently
    f.setRyvoMode(RyvoMode::hartu);
    f.setHartuSubMode(HartuSubMode::personal);     // in hartu: callback, no notification
    // The callback comes before the notification for each mode change. The studio choice made in
    // pro mode adds no event of its own, but it was kept, as the next callback reports
    // hartu/studio.
    EXPECT_EQ(events, (QStringList{"callback:pro/personal", "note:pro", "callback:hartu/studio", "note:hartu",
                                   "callback:hartu/personal"}));
    // Both mode calls are counted, including the first, which set pro over pro.
    EXPECT_EQ(log.count("🎛️ [FeatureFlags] Ryvo mode changed to "), 2);
    EXPECT_TRUE(log.contains("🎛️ [FeatureFlags] Ryvo mode changed to Ryvo Hartu"));
    EXPECT_EQ(log.count("🎛️ [FeatureFlags] Hartu sub-mode changed to personal"), 1);
}

TEST_F(FlagsFixture, ResetStopsTheStemEngineAndPostsProOnce) {
    FeatureFlags f(home.defaults());
    f.setDjMode(true);
    f.setStemQualityLevel(StemQualityLevel::high);
    int notes = 0;
    QString mode;
    QObject context;
    // The observer is added after the setters, so it counts only what the reset posts.
    NotificationCenter::defaultCenter().addObserver("RyvoModeDidChange", [&](const Notification& n) {
        ++notes;
        mode = n.userInfo.value("mode").toString();
    }, &context);
    f.resetToDefaults();
    // One stop is expected even though stem detection was never switched on in this test.
    EXPECT_EQ(server.stops, 1);
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(mode, "pro");
    EXPECT_TRUE(log.contains("🎛️ [FeatureFlags] Stem detection disabled - stopping Python server"));
    EXPECT_EQ(f.exportConfig().value("stemQualityLevel"), "fast");
    EXPECT_EQ(f.exportConfig().value("djMode"), false);
}

TEST(RyvoMode, RawValuesAndTraits) {
    // Looping over all cases means a mode added to that list is checked for a matching raw value
    // as well.
    for (RyvoMode m : ryvomode::allCases()) EXPECT_EQ(ryvomode::fromRawValue(ryvomode::rawValue(m)), m);
    EXPECT_EQ(ryvomode::fromRawValue("Pro"), std::nullopt);
    EXPECT_TRUE(ryvomode::hasVoiceControl(RyvoMode::pro));
    EXPECT_TRUE(ryvomode::hasVoiceControl(RyvoMode::hartu));
    EXPECT_FALSE(ryvomode::hasVoiceControl(RyvoMode::dj));
}

// ---- custom genres

TEST(CustomGenreManager, AddsTrimmedNewNamesInCodePointOrder) {
    test::TempHome home;
    LogCapture log;
    CustomGenreManager m(home.defaults());
    EXPECT_TRUE(log.contains("📱 CustomGenreManager: No cached custom genres found"));
    // With nothing cached, the combined list is just the 16 built-in names, already sorted.
    EXPECT_EQ(m.allGenres(), (QStringList{"Ambient", "Bollywoodremix", "Classical", "Deephouse", "Drum & Bass", "Dubstep",
                                          "Electronic", "Hip Hop", "House", "Jazz", "Other", "Pop", "Progressive",
                                          "Rock", "Techno", "Trance"}));

    struct Case { QString name; bool added; };
    // Names are trimmed and compared without regard to case, against built-in and earlier custom
    // names alike. The order of rows matters: ACID is refused only because acid was added before
    // it. The length limit is tested on both sides, with 100 characters accepted and 101 refused.
    const Case cases[] = {
        {"  Techno  ", false}, {"techno", false}, {"   ", false}, {QString(101, 'x'), false},
        {QString(100, 'y'), true}, {"acid", true}, {"Zouk", true}, {"ACID", false},
    };
    for (const auto& c : cases) EXPECT_EQ(m.addCustomGenre(c.name), c.added) << c.name.toStdString();
    // Sorting by code point puts capitals first: Z is 90, a is 97 and y is 121, so Zouk comes
    // before acid.
    EXPECT_EQ(m.customGenres(), (QStringList{"Zouk", "acid", QString(100, 'y')}));
    // Index 15 is the last built-in name, Trance, so this slice shows the custom names sorted in
    // after it.
    EXPECT_EQ(m.allGenres().mid(15), (QStringList{"Trance", "Zouk", "acid", QString(100, 'y')}));
    EXPECT_TRUE(log.contains("⚠️ CustomGenreManager: Genre 'Techno' already exists"));
    EXPECT_TRUE(log.contains("✅ CustomGenreManager: Added custom genre 'Zouk'. Total: 3"));

    // The list survives a relaunch: a new manager over the file as written reads it back.
    {
        UserDefaults reread(home.defaults().filePath());
        CustomGenreManager relaunched(reread);
        EXPECT_EQ(relaunched.customGenres(), (QStringList{"Zouk", "acid", QString(100, 'y')}));
    }

    // A stored list keeps duplicates; the combined list shows each name once.
    home.defaults().set(CustomGenreManager::cacheKey, QStringList{"Zouk", "Zouk", "House"});
    // Writing the key directly skips the checks made when adding a name. Loading still sorts the
    // list, so House moves to the front, and it appears once in the combined list although it is
    // also built in.
    CustomGenreManager reloaded(home.defaults());
    EXPECT_EQ(reloaded.customGenres(), (QStringList{"House", "Zouk", "Zouk"}));
    EXPECT_EQ(reloaded.allGenres().count("Zouk"), 1);
    EXPECT_EQ(reloaded.allGenres().count("House"), 1);
}
