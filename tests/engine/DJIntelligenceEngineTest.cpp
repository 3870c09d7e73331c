// Track profiles: the synthetic energy curve and entry point, genre tables, clash risk, crossfade
// length and plans, and the shared profile cache. The cache lives for the process, so every test
// uses titles of its own.
#include "engine/DJIntelligenceEngine.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <QUuid>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace ryvo;
using DJI = DJIntelligenceEngine;

namespace {

// A track with a title no other test uses.
TrackPtr track(const QString& genre, double bpm, double duration, const QString& key = {}) {
    auto t = Track::make();
    t->setTitle(QStringLiteral("profile-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    t->setGenre(genre);
    t->setBpm(bpm);
    t->setDuration(duration);
    t->setCamelotKey(key);
    return t;
}

const QUrl kUrl = QUrl::fromLocalFile(QStringLiteral("/music/a.mp3"));

} // namespace

TEST(TrackProfile, EnergyCurveAndEntryOfAThreeMinuteHouseTrack) {
    auto t = track(QStringLiteral("Deep House"), 128, 180);
    LogCapture log;
    const DJI::EnergyProfile p = DJI::buildEnergyProfile(*t);
    ASSERT_EQ(p.points.size(), 24);   // 7.5-s segments
    for (int i = 0; i < 24; ++i) EXPECT_DOUBLE_EQ(p.points[i].timestamp, 7.5 * i);
    // 45 s is x = 0.25: exactly 0.7, not above it, so not flagged.
    EXPECT_FLOAT_EQ(p.points[6].energy, 0.7f);
    EXPECT_FALSE(p.points[6].isOptimalForTransition);
    // 60 s (x = 0.33) lies in the likely-vocal middle: scaled by 0.6.
    EXPECT_FLOAT_EQ(p.points[8].energy, float(0.7 + 0.4 * (60.0 / 180 - 0.25)) * 0.6f);
    EXPECT_FALSE(p.points[8].isOptimalForTransition);
    EXPECT_TRUE(p.points[7].isOptimalForTransition);
    EXPECT_DOUBLE_EQ(p.entry, 52.5);
    EXPECT_DOUBLE_EQ(p.exit, 0.75 * 180);
    const QStringList expected{
        QStringLiteral("🎯 INTELLIGENT ENTRY: Using 52.5s (high energy + instrumental)"),
        QStringLiteral("🎯 INTELLIGENT CUE ANALYSIS:"),
        QStringLiteral("   High energy points: 6"),   // 52.5 s and five points from 127.5 s to 157.5 s
        QStringLiteral("   Calculated entry: 52.5s"),
        QStringLiteral("   Genre: Deep House"),
        QStringLiteral("   Duration: 180.0s"),
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST(TrackProfile, EntryFallsThroughCuesAndGenreDefaultsAndStaysInsideTheTrack) {
    struct Case {
        const char* name;
        QString genre;
        double bpm, duration, cueDrop;
        std::optional<double> cuePeak;
        double cueIn, cueOut;
        double entry, exit;
        const char* line;
    };
    const Case cases[] = {
        // A 20-s jingle at 200 BPM: points 0, 4.8, 9.6, 14.4 s, none after 16 s.
        {"house point", QStringLiteral("House"), 200, 20, 0, std::nullopt, 0, 0, 14.4, 15,
         "🎯 FALLBACK ENTRY: Using 14.4s (first high energy point)"},
        {"drop cue", QStringLiteral("Jingle"), 200, 20, 18, 19.0, 3, 0, 18, 15, "🎯 Using TRACK DROP POINT: 18.0s (high energy)"},
        {"peak cue", QStringLiteral("Jingle"), 200, 20, 16, 17.0, 3, 0, 17, 15, "🎯 Using TRACK PEAK POINT: 17.0s (peak energy)"},
        {"cue in", QStringLiteral("Jingle"), 200, 20, 0, std::nullopt, 3, 12, 3, 12, "🎯 Using TRACK CUE IN: 3.0s (track default)"},
        // The genre default of 20 s is the jingle's end: it starts from the top instead.
        {"genre default at the end", QStringLiteral("Jingle"), 200, 20, 0, std::nullopt, 0, 0, 0, 15,
         "🎯 Using GENRE FALLBACK: 0.0s (Jingle)"},
        {"genre default inside", QStringLiteral("Jingle"), 200, 21, 0, std::nullopt, 0, 0, 20, 15.75,
         "🎯 Using GENRE FALLBACK: 20.0s (Jingle)"},
        // Cues at or past the end are passed over; so is a cue-out past it.
        {"cues past the end", QStringLiteral("Jingle"), 200, 20, 40, 25.0, 30, 50, 0, 15,
         "🎯 Using GENRE FALLBACK: 0.0s (Jingle)"},
        // 10 s at 120 BPM: 8-s segments would put points at 16 and 24 s (and the entry there);
        // four points 2.5 s apart fit inside, the last one (x = 0.75) loud and instrumental.
        {"short track", QStringLiteral("Jingle"), 120, 10, 0, std::nullopt, 0, 0, 7.5, 7.5,
         "🎯 FALLBACK ENTRY: Using 7.5s (first high energy point)"},
        // No point after 16 s and no usable cue: the genre's default.
        {"bollywood default", QStringLiteral("Bollywood Remix"), 200, 20, 0, std::nullopt, 0, 0, 0, 15,
         "🎵 BOLLYWOOD CUE: Using 48s entry point for instrumental break"},
        // Tempo not a number: segments as at 120 BPM.
        {"tempo not a number", QStringLiteral("Pop"), std::numeric_limits<double>::quiet_NaN(), 60, 0, std::nullopt, 0, 0,
         24, 45, "🎵 LOW ENERGY ENTRY: No high energy points found - using low energy entry at 24.0s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = track(c.genre, c.bpm, c.duration);
        t->setCueDrop(c.cueDrop);
        t->setCuePeak(c.cuePeak);
        t->setCueIn(c.cueIn);
        t->setCueOut(c.cueOut);
        LogCapture log;
        const DJI::EnergyProfile p = DJI::buildEnergyProfile(*t);
        EXPECT_NEAR(p.entry, c.entry, 1e-9);
        EXPECT_NEAR(p.exit, c.exit, 1e-9);
        EXPECT_GE(p.points.size(), 4);
        for (const DJI::EnergyPoint& point : p.points) EXPECT_LT(point.timestamp, c.duration);
        EXPECT_LT(p.entry, c.duration);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.lines().join('\n').toStdString();
    }
    // No duration: no points, an entry from the cues.
    auto none = track(QStringLiteral("House"), 128, 0);
    none->setCueIn(8);
    const DJI::EnergyProfile p = DJI::buildEnergyProfile(*none);
    EXPECT_TRUE(p.points.isEmpty());
    EXPECT_DOUBLE_EQ(p.entry, 8);
}

TEST(TrackProfile, GenreTables) {
    struct Case {
        const char* genre;
        float bass, mid, high, vocal;
        double weight;
        DJI::TransitionType type;
    };
    using T = DJI::TransitionType;
    const Case cases[] = {
        {"Minimal Techno", 0.85f, 0.45f, 0.55f, 0.2f, 20, T::bassHandoff},
        {"Tech House", 0.75f, 0.55f, 0.65f, 0.35f, 20, T::bassHandoff},
        {"Deep House", 0.75f, 0.55f, 0.65f, 0.35f, 15, T::bassHandoff},
        {"Drum and Bass", 0.9f, 0.6f, 0.5f, 0.2f, 18, T::bassHandoff},
        {"Progressive Trance", 0.6f, 0.65f, 0.8f, 0.4f, 15, T::frequencyBased},
        {"Synth Pop", 0.5f, 0.75f, 0.7f, 0.8f, 5, T::frequencyBased},
        {"Hip-Hop", 0.8f, 0.65f, 0.5f, 0.75f, 8, T::bassHandoff},
        {"Bollywood", 0.55f, 0.7f, 0.65f, 0.85f, 5, T::frequencyBased},
        {"Chillout", 0.45f, 0.6f, 0.55f, 0.3f, 10, T::frequencyBased},
        {"Electronic", 0.6f, 0.6f, 0.6f, 0.5f, 15, T::frequencyBased},
        {"Dance", 0.6f, 0.6f, 0.6f, 0.5f, 18, T::frequencyBased},
        {"Singer-Songwriter", 0.6f, 0.6f, 0.6f, 0.5f, 5, T::frequencyBased},
        {"", 0.6f, 0.6f, 0.6f, 0.5f, 10, T::frequencyBased},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genre);
        const QString genre = QString::fromUtf8(c.genre);
        const DJI::SpectralProfile s = DJI::genreSpectralProfile(genre);
        EXPECT_FLOAT_EQ(s.bass, c.bass);
        EXPECT_FLOAT_EQ(s.mid, c.mid);
        EXPECT_FLOAT_EQ(s.high, c.high);
        EXPECT_FLOAT_EQ(s.vocal, c.vocal);
        EXPECT_DOUBLE_EQ(DJI::genreSpectralWeight(genre), c.weight);
        // A track without a profile reports its genre's triple; a built one its own type.
        auto t = track(genre, 124, 200);
        const DJI::SpectralTriple triple = DJI().trackProfile(*t);
        EXPECT_FLOAT_EQ(triple.high, c.high);
        LogCapture log;
        EXPECT_EQ(DJI().analyzeTrack(*t, kUrl).recommendedTransitionType, c.type);
        EXPECT_TRUE(log.contains(QStringLiteral("   Transition: ") + DJI::caseName(c.type)));
    }
    // The likely-vocal windows (open intervals) by genre.
    struct Vocal {
        const char* genre;
        double time;   // of 100 s
        bool vocal;
    };
    const Vocal windows[] = {
        {"House", 30, false}, {"House", 31, true},  {"Trance", 70, false}, {"Bollywood", 25, false},
        {"Remix", 10, true},  {"Remix", 65, false}, {"Pop", 15, false},    {"Vocal", 84, true},
        {"Jazz", 25, false},  {"Jazz", 50, true},
    };
    for (const Vocal& v : windows) {
        auto t = track(QString::fromUtf8(v.genre), 120, 100);
        EXPECT_EQ(DJI::isLikelyVocal(*t, v.time), v.vocal) << v.genre << " " << v.time;
    }
}

TEST(TrackProfile, CamelotCompatibility) {
    const std::tuple<const char*, const char*, float> cases[] = {
        {"8A", "8B", 0.85f}, {"12A", "1A", 0.9f}, {"8A", "3A", 0.8f},  {"8A", "", 0.5f},  {"8A", "8A", 1.0f},
        {"8A", "10A", 0.6f}, {"8A", "9B", 0.7f},  {"8A", "2B", 0.3f},  {"8A", "12A", 0.3f}, {"XA", "8A", 0.5f},
        {"A", "A", 0.5f},    {"1B", "12A", 0.7f}, {"08A", "8B", 0.85f}, {"8 A", "8A", 0.5f},
        {"99999999999999999999A", "8A", 0.5f},
    };
    for (const auto& [a, b, expected] : cases)
        EXPECT_FLOAT_EQ(DJI::camelotCompatibility(QString::fromUtf8(a), QString::fromUtf8(b)), expected) << a << " " << b;
}

TEST(TrackProfile, ClashRiskCrossfadeLengthAndPlanFromProfiles) {
    DJI engine;
    auto popA = track(QStringLiteral("Pop"), 120, 200, QStringLiteral("8A"));
    auto popB = track(QStringLiteral("Dance Pop"), 121, 200, QStringLiteral("8A"));
    auto techno = track(QStringLiteral("Techno"), 130, 200);
    auto techno2 = track(QStringLiteral("Techno"), 131, 200);
    auto ambient = track(QStringLiteral("Ambient"), 90, 200);
    {
        // Without profiles: the genre words decide, the length is the safe default, no plan.
        LogCapture log;
        EXPECT_FLOAT_EQ(engine.vocalClashRisk(*popA, *popB), 0.7f);
        EXPECT_FLOAT_EQ(engine.vocalClashRisk(*popA, *techno), 0.3f);
        EXPECT_FLOAT_EQ(engine.vocalClashRisk(*techno, *ambient), 0.1f);
        EXPECT_FLOAT_EQ(engine.optimalCrossfadeDuration(*popA, *popB), 32.0f);
        EXPECT_FALSE(engine.transitionPlan(*popA, *popB));
        EXPECT_FALSE(engine.trackEnergy(*popA));
        EXPECT_TRUE(log.contains(QStringLiteral("⚠️ No audio profiles available - using safe default duration")));
        EXPECT_TRUE(log.contains(QStringLiteral("❌ Missing track profiles for intelligent transition")));
    }
    for (const auto& t : {popA, popB, techno, techno2, ambient}) engine.analyzeTrack(*t, kUrl);

    // Both vocal 0.8: 0.9; techno 0.2 with ambient 0.3: 0.1; pop 0.8 with ambient 0.3: 0.4 by the sum.
    EXPECT_FLOAT_EQ(engine.vocalClashRisk(*popA, *popB), 0.9f);
    EXPECT_FLOAT_EQ(engine.vocalClashRisk(*techno, *ambient), 0.1f);
    EXPECT_FLOAT_EQ(engine.vocalClashRisk(*popA, *ambient), 0.4f);
    ASSERT_TRUE(engine.trackEnergy(*popA));

    // Two techno profiles: 32 × 1.4 (bass alike) × 1.2 (equal energy) = 53.8, clamped to 32.
    EXPECT_FLOAT_EQ(engine.optimalCrossfadeDuration(*techno, *techno2), 32.0f);
    // Two pop tracks in one key: 16 (both vocal) × 1.2 (equal energy) × 1.2 (same key) = 23.04.
    EXPECT_NEAR(engine.optimalCrossfadeDuration(*popA, *popB), 23.04f, 1e-4);
    // Techno into pop: 32 s, the ceiling (bass 0.85 and 0.5 are not both above 0.6).
    EXPECT_FLOAT_EQ(engine.optimalCrossfadeDuration(*techno, *popA), 32.0f);

    LogCapture log;
    const auto plan = engine.transitionPlan(*popA, *popB);
    ASSERT_TRUE(plan);
    EXPECT_NEAR(plan->crossfadeDuration, 23.04 * 0.7, 1e-4);
    EXPECT_FALSE(plan->useBassHandoff);             // bass 0.5 is not above 0.5
    EXPECT_TRUE(plan->useHighFrequencyManagement);  // high 0.7 on both
    EXPECT_TRUE(plan->useFrequencyCrossfade);
    EXPECT_DOUBLE_EQ(plan->incomingEntryPoint, DJI::cachedProfile(*popB)->optimalEntryPoint);
    EXPECT_DOUBLE_EQ(plan->outgoingExitPoint, 150.0);
    EXPECT_TRUE(log.contains(QStringLiteral("🎯 VOCAL CLASH DETECTED: Reducing crossfade duration by 30%")));
    const auto technoPlan = engine.transitionPlan(*techno, *techno2);
    ASSERT_TRUE(technoPlan);
    EXPECT_TRUE(technoPlan->useBassHandoff);
    EXPECT_DOUBLE_EQ(technoPlan->crossfadeDuration, 32.0);
}

TEST(TrackProfile, ProfilesAreBuiltOnceAndSharedByTitleAndWholeTempo) {
    DJI engine;
    auto first = track(QStringLiteral("Techno"), 128.9, 300);
    LogCapture log;
    const DJI::TrackProfile a = engine.analyzeTrack(*first, kUrl);
    EXPECT_TRUE(log.contains(QStringLiteral("   Track ID: ") + first->title() + QStringLiteral("-128")));
    EXPECT_TRUE(log.contains(QStringLiteral("   Audio URL: file:///music/a.mp3")));
    EXPECT_TRUE(log.contains(QStringLiteral("   Bass: 0.85 Mid: 0.45 High: 0.55")));
    // Same title, same whole tempo, another genre: the first profile, and the cached line.
    auto second = track(QStringLiteral("Pop"), 128.2, 100);
    second->setTitle(first->title());
    log.clear();
    const DJI::TrackProfile b = engine.analyzeTrack(*second, kUrl);
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Using cached DJ analysis for ") + first->title()));
    EXPECT_FLOAT_EQ(b.bassProminence, a.bassProminence);
    EXPECT_EQ(b.energyPoints.size(), a.energyPoints.size());
    EXPECT_EQ(DJI::profileKey(*second), QString(first->title() + QStringLiteral("-128")));

    // A tempo that is not a finite number has no key: a profile is built but never cached.
    for (const double bpm : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        auto odd = track(QStringLiteral("House"), bpm, 200);
        EXPECT_FALSE(DJI::profileKey(*odd));
        const DJI::TrackProfile p = engine.analyzeTrack(*odd, kUrl);
        EXPECT_FALSE(p.energyPoints.isEmpty());
        EXPECT_FALSE(engine.trackEnergy(*odd));
    }
    EXPECT_FALSE(DJI::profileKey(*track(QStringLiteral("House"), 1e300, 200)));
    auto negative = track(QStringLiteral("House"), -90.5, 200);
    EXPECT_EQ(DJI::profileKey(*negative), QString(negative->title() + QStringLiteral("--90")));
}

TEST(TrackProfile, CacheTakesLookupsAndInsertsFromSeveralThreads) {
    // Analysis workers build profiles while the queue builder and the GUI thread read them.
    std::vector<TrackPtr> tracks;
    for (int i = 0; i < 200; ++i) tracks.push_back(track(i % 2 ? QStringLiteral("House") : QStringLiteral("Pop"), 120, 240));
    LogCapture log;   // keeps the workers' lines off the output
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            DJI engine;
            for (size_t i = size_t(w); i < tracks.size(); i += 2) {
                engine.analyzeTrack(*tracks[i], kUrl);
                engine.trackProfile(*tracks[(i * 7) % tracks.size()]);
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& t : tracks) EXPECT_TRUE(DJI().trackEnergy(*t).has_value());
}
