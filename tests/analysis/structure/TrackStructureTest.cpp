// Song sections: bar means, labelling rules, structural corrections, merging, the fixed layout for
// tracks without an energy curve, and the records' texts and JSON form.
#include "analysis/structure/TrackStructureAnalyzer.h"
#include "platform/Log.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ryvo;
namespace TSA = ryvo::TrackStructureAnalyzer;
using Type = TrackSectionType;

namespace {

// Not a number, used below as a bar position, a tempo and a duration. It compares false with every
// number, itself included, so the tests check what the functions return for it and not the value
// itself.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// Each position comes from its index instead of a running sum, so rounding errors do not build up.
// The list holds bar starts only: where the last bar ends is not in it, which is why the functions
// under test also take the track's duration.
QVector<double> evenBars(int count, double barSeconds, double first = 0) {
    QVector<double> v;
    for (int i = 0; i < count; ++i) v.push_back(first + i * barSeconds);
    return v;
}

// Builds a section by hand on 2-s bars: the bar numbers are the times halved and cut to whole
// bars, so 64 to 96 s gives bars 32 to 48. The peak equals the average and the vocals flag is not
// set here; tests that need these to differ change them afterwards.
TrackSection section(Type type, double start, double end, double average, double confidence = 1.0) {
    TrackSection s;
    s.type = type;
    s.startTime = start;
    s.endTime = end;
    s.startBar = int(start / 2);
    s.endBar = int(end / 2);
    s.averageEnergy = average;
    s.peakEnergy = average;
    s.confidence = confidence;
    return s;
}

} // namespace

TEST(TrackStructure, BarMeansDerivativeAndNormalisation) {
    // One value per second. Bars read whole seconds with both ends included: the bar from 0.0 to
    // 2.0 takes seconds 0, 1 and 2, so (0.0 + 0.3 + 0.6) / 3 = 0.3, and second 2 counts again in
    // the next bar. The bar from 4.5 to 7.0 has only second 4 left to read, 0.2.
    const QVector<double> values{0.0, 0.3, 0.6, 0.9, 0.2};
    const QVector<double> means = TSA::barMeans({0.0, 2.0, 4.5, 7.0}, values, 9.0);
    const QVector<double> expected{0.3, (0.6 + 0.9 + 0.2) / 3, 0.2, 0.0};   // past the values: 0
    ASSERT_EQ(means.size(), expected.size());
    for (qsizetype i = 0; i < means.size(); ++i) EXPECT_NEAR(means[i], expected[i], 1e-12) << i;
    // A bar line in the last fraction of a second after the values' last whole second (a track
    // cut on its last beat) reads that second; not 0, which would be the track's quietest bar.
    EXPECT_EQ(TSA::barMeans({0.0, 2.0, 4.5, 5.0005}, values, 5.001).back(), 0.2);
    // Without values the result still has one entry per bar, so it stays in step with the bar
    // list. The entries are 0 here, where the phrase engine's barEnergies gives 0.5 for missing
    // data.
    EXPECT_EQ(TSA::barMeans({0.0, 2.0}, {}, 4.0), (QVector<double>{0.0, 0.0}));
    EXPECT_EQ(TSA::barMeans({kNoValue, 1.0}, values, 3.0)[0], 0.0);
    EXPECT_TRUE(TSA::barMeans({}, values, 3.0).isEmpty());

    // The slope list is never empty: no input and a single value both give one 0.
    EXPECT_EQ(TSA::derivative({}), QVector<double>{0.0});
    EXPECT_EQ(TSA::derivative({0.7}), QVector<double>{0.0});
    // Each entry is the step from the bar before, 0.75 − 0.5 = 0.25 and 0.25 − 0.75 = −0.5. The
    // first bar has none before it and gets 0, which keeps the list as long as its input. These
    // fractions are exact in binary, so plain equality holds.
    EXPECT_EQ(TSA::derivative({0.5, 0.75, 0.25}), (QVector<double>{0.0, 0.25, -0.5}));

    EXPECT_TRUE(TSA::normalize({}).isEmpty());
    // Less than 0.01 apart: kept raw, so the thresholds apply to the raw values.
    EXPECT_EQ(TSA::normalize({0.5, 0.505, 0.509}), (QVector<double>{0.5, 0.505, 0.509}));
    // The lowest value maps to 0 and the highest to 1: 0.5 becomes (0.5 − 0.25) / (0.75 − 0.25) =
    // 0.5.
    EXPECT_EQ(TSA::normalize({0.25, 0.75, 0.5}), (QVector<double>{0.0, 1.0, 0.5}));
}

TEST(TrackStructure, WindowsLabelledByLevelSlopeVocalsAndPlace) {
    // One 8-bar window of 2-s bars whose start sits at r × 100 s of a 100-s track.
    struct Case {
        const char* name;
        // Level, vocals and slope are the same in every bar of the window, so their means equal
        // the numbers given. r is the window's start as a fraction of the track.
        double level, vocals, slope, r;
        std::optional<QString> genre;
        Type type;
        double confidence;
    };
    // Neighbouring cases differ in few inputs, to show what decides. A rising window is a buildup
    // at level 0.5 but a drop at 0.75. Level 0.4 without vocals is a bridge at r = 0.5 and
    // instrumental at r = 0.3. Level 0.6 without vocals becomes a drop only for the electronic
    // genres, and at 0.9 confidence, since it lies 0.05 under the drop's lower bound: 1 − 2 ×
    // 0.05.
    const Case cases[] = {
        {"rising", 0.5, 0.0, 0.03, 0.5, std::nullopt, Type::buildup, 1.0},
        {"rising but loud", 0.75, 0.0, 0.03, 0.5, std::nullopt, Type::drop, 1.0},
        {"loud with vocals", 0.8, 0.5, 0.0, 0.5, std::nullopt, Type::chorus, 1.0},
        {"loud", 0.9, 0.0, 0.0, 0.5, std::nullopt, Type::drop, 1.0},
        {"quiet start", 0.2, 0.0, 0.0, 0.05, std::nullopt, Type::intro, 1.0},
        {"quiet end", 0.2, 0.0, 0.0, 0.85, std::nullopt, Type::outro, 1.0},
        {"quiet middle", 0.2, 0.0, 0.0, 0.5, std::nullopt, Type::breakdown, 1.0},
        // Quiet between the intro's and the breakdown's places: no rule but the level's.
        {"quiet early", 0.2, 0.0, 0.0, 0.15, std::nullopt, Type::instrumental, 1.0},
        {"medium with vocals", 0.4, 0.5, 0.0, 0.3, std::nullopt, Type::verse, 1.0},
        {"medium in the middle", 0.4, 0.0, 0.0, 0.5, std::nullopt, Type::bridge, 1.0},
        {"medium elsewhere", 0.4, 0.0, 0.0, 0.3, std::nullopt, Type::instrumental, 1.0},
        {"upper medium with vocals", 0.6, 0.5, 0.0, 0.3, std::nullopt, Type::chorus, 1.0},
        {"upper medium, electronic", 0.6, 0.0, 0.0, 0.3, QStringLiteral("Deep House"), Type::drop, 0.9},
        {"upper medium, melodic techno", 0.6, 0.0, 0.0, 0.3, QStringLiteral("Melodic Techno"), Type::drop, 0.9},
        {"upper medium, pop", 0.6, 0.0, 0.0, 0.3, QStringLiteral("Pop"), Type::instrumental, 1.0},
        {"upper medium, no genre", 0.6, 0.0, 0.0, 0.3, std::nullopt, Type::instrumental, 1.0},
        // Outside the expected range: 1 − 2 × distance to the lower bound, at least 0.3.
        {"loud intro-like breakdown", 0.05, 0.0, 0.0, 0.5, std::nullopt, Type::breakdown, 0.9},
        {"chorus far above", 0.95, 0.5, 0.0, 0.5, std::nullopt, Type::chorus, 0.3},
        {"verse below", 0.1, 0.5, 0.0, 0.15, std::nullopt, Type::verse, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The latest start, r = 0.85, puts the eight bars at 85 to 99 s, still inside the 100-s
        // track.
        const QVector<double> bars = evenBars(8, 2.0, c.r * 100);
        const auto got = TSA::classifySections(QVector<double>(8, c.level), QVector<double>(8, c.vocals),
                                               QVector<double>(8, c.slope), bars, 8, 100.0, c.genre);
        // Must stop the test on failure, because the checks below index the first section.
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].type, c.type) << rawValue(got[0].type).toStdString();
        EXPECT_NEAR(got[0].confidence, c.confidence, 1e-9);
        EXPECT_NEAR(got[0].averageEnergy, c.level, 1e-12);
        EXPECT_EQ(got[0].hasVocals, c.vocals > 0.3);
        EXPECT_EQ(got[0].startBar, 0);
        // The end bar is exclusive: the window holds bars 0 to 7.
        EXPECT_EQ(got[0].endBar, 8);
        EXPECT_DOUBLE_EQ(got[0].startTime, c.r * 100);
        EXPECT_DOUBLE_EQ(got[0].endTime, 100.0);   // the last window ends at the track's end
    }
}

TEST(TrackStructure, WindowsFollowThePhraseGridAndSkipAShortTail) {
    // 70 bars: 9 windows, the last one 6 bars long; 67 bars: the 3-bar tail is skipped.
    for (const auto& [bars, windows, lastEnd] : {std::tuple{70, 9, 70}, std::tuple{67, 8, 64}}) {
        SCOPED_TRACE(bars);
        const QVector<double> positions = evenBars(bars, 2.0);
        const double duration = bars * 2.0;
        // Missing level values count 0.5, missing vocal and slope values 0.
        const auto got = TSA::classifySections({}, {}, {}, positions, 8, duration, std::nullopt);
        ASSERT_EQ(got.size(), windows);
        for (int w = 0; w < windows; ++w) {
            EXPECT_EQ(got[w].startBar, 8 * w);
            EXPECT_DOUBLE_EQ(got[w].startTime, positions[8 * w]);
            EXPECT_DOUBLE_EQ(got[w].averageEnergy, 0.5);
        }
        EXPECT_EQ(got.last().endBar, lastEnd);
        TrackStructureResult result;
        result.sections = got;
        // With 67 bars the track lasts 134 s and the sections stop at bar 64, 128 s, so second 133
        // belongs to none. With 70 bars the last window reaches the end and second 139 is found.
        EXPECT_EQ(result.sectionAt(duration - 1).has_value(), lastEnd == bars) << "the tail";
        EXPECT_TRUE(result.sectionAt(0).has_value());
        // A section's end time is not part of it, so the track's very end has no section even when
        // the last window reaches it.
        EXPECT_FALSE(result.sectionAt(duration).has_value());
    }
    EXPECT_TRUE(TSA::classifySections({}, {}, {}, {}, 8, 10, std::nullopt).isEmpty());
}

TEST(TrackStructure, RulesFixTheEndsAndPromoteLoudSectionsAfterABuildup) {
    const QVector<TrackSection> in{
        section(Type::verse, 0, 16, 0.35, 1.0),         // quiet first section → intro
        section(Type::buildup, 16, 32, 0.5, 1.0),
        section(Type::instrumental, 32, 48, 0.6, 1.0),  // loud after a buildup → drop
        section(Type::buildup, 48, 64, 0.5, 1.0),
        section(Type::chorus, 64, 80, 0.9, 1.0),        // chorus stays
        section(Type::buildup, 80, 96, 0.5, 1.0),
        section(Type::bridge, 96, 112, 0.5, 1.0),       // not loud enough
        section(Type::drop, 112, 128, 0.3, 0.8),        // quiet last section → outro
    };
    // The input alternates buildups with followers of different type and level, so that each
    // follower tests the promotion on its own: 0.6 is loud enough, 0.5 is not, and a chorus keeps
    // its label even at 0.9.
    const auto out = TSA::applyStructureRules(in);
    const Type expected[] = {Type::intro, Type::buildup, Type::drop,  Type::buildup,
                             Type::chorus, Type::buildup, Type::bridge, Type::outro};
    // A relabelled section loses confidence in proportion: the ends keep nine tenths, so the outro
    // falls from 0.8 to 0.8 × 0.9 = 0.72, and the promoted drop goes from 1.0 to 0.85. Sections
    // whose label stands keep theirs.
    const double confidence[] = {0.9, 1.0, 0.85, 1.0, 1.0, 1.0, 1.0, 0.72};
    ASSERT_EQ(out.size(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i].type, expected[i]) << i;
        EXPECT_NEAR(out[i].confidence, confidence[i], 1e-12) << i;
    }
    // A single quiet section becomes the intro, never also the outro.
    const auto single = TSA::applyStructureRules({section(Type::drop, 0, 10, 0.2)});
    // The only section is both first and last; the rule for the first one wins.
    EXPECT_EQ(single[0].type, Type::intro);
    EXPECT_TRUE(TSA::applyStructureRules({}).isEmpty());
    // The rule reads the corrected neighbour: a drop made from a buildup's follower is not a buildup.
    const auto chain = TSA::applyStructureRules({section(Type::intro, 0, 8, 0.1), section(Type::buildup, 8, 16, 0.5),
                                                 section(Type::verse, 16, 24, 0.6), section(Type::verse, 24, 32, 0.6)});
    EXPECT_EQ(chain[2].type, Type::drop);
    // Both verses have level 0.6, but this one follows a drop by the time it is looked at. It is
    // also the last section, and too loud to become an outro.
    EXPECT_EQ(chain[3].type, Type::verse);
}

TEST(TrackStructure, NeighboursOfOneTypeMerge) {
    // 16 s at 0.9 and 32 s at 0.6: one drop averaging 0.7 by time.
    auto a = section(Type::drop, 64, 80, 0.9, 1.0);
    auto b = section(Type::drop, 80, 112, 0.6, 0.6);
    // Vocals are set on the first part only and the higher peak on the second only, so the merged
    // section must take the vocals from any part and the largest peak.
    a.hasVocals = true;
    b.peakEnergy = 0.95;
    auto c = section(Type::drop, 112, 120, 0.6, 0.2);
    const auto merged = TSA::mergeAdjacentSections({section(Type::intro, 0, 64, 0.1), a, b, c, section(Type::outro, 120, 130, 0.1)});
    ASSERT_EQ(merged.size(), 3);
    const TrackSection& drop = merged[1];
    EXPECT_EQ(drop.type, Type::drop);
    EXPECT_DOUBLE_EQ(drop.startTime, 64);
    EXPECT_DOUBLE_EQ(drop.endTime, 120);
    EXPECT_EQ(drop.startBar, 32);
    EXPECT_EQ(drop.endBar, 60);
    // Merging runs left to right with time as the weight. The first two give (0.9 × 16 + 0.6 × 32)
    // / 48 = 0.7, and that 48-s drop then takes in the 8 s at 0.6, about 0.686 in all.
    EXPECT_NEAR(drop.averageEnergy, (0.7 * 48 + 0.6 * 8) / 56, 1e-12);
    EXPECT_DOUBLE_EQ(drop.peakEnergy, 0.95);
    EXPECT_TRUE(drop.hasVocals);
    // Confidence ignores length: (1.0 + 0.6) / 2 = 0.8, then (0.8 + 0.2) / 2 = 0.5. The result
    // therefore depends on the order of merging, and a plain mean of the three, 0.6, would fail.
    EXPECT_NEAR(drop.confidence, ((1.0 + 0.6) / 2 + 0.2) / 2, 1e-12);   // the last merged weighs half

    const auto two = TSA::mergeAdjacentSections({a, b});
    ASSERT_EQ(two.size(), 1);
    EXPECT_NEAR(two[0].averageEnergy, 0.7, 1e-12);
    // Zero-length neighbours average plainly instead of dividing by nothing.
    const auto empty = TSA::mergeAdjacentSections({section(Type::drop, 5, 5, 0.2), section(Type::drop, 5, 5, 0.4)});
    EXPECT_NEAR(empty[0].averageEnergy, 0.3, 1e-12);
    EXPECT_EQ(TSA::mergeAdjacentSections({a}).size(), 1);
}

TEST(TrackStructure, FallbackLayoutForTracksWithoutAnEnergyCurve) {
    struct Expect {
        Type type;
        double start, end;
        int startBar, endBar;
    };
    struct Case {
        const char* name;
        // Bars per phrase. The intro and outro are each two phrases long unless 15 % of the track
        // is shorter.
        int phrase;
        double duration, bpm;
        std::vector<Expect> sections;
    };
    // At 120 BPM a bar of four beats lasts 2 s, so two 8-bar phrases take 32 s. In 240 s that is
    // under the 15 % limit of 36 s and is used: the outro starts at 208 s, bar 104. In 12 s the
    // limit is 1.8 s; ends that short are left out and only the middle section remains.
    const Case cases[] = {
        {"240 s at 120", 8, 240, 120,
         {{Type::intro, 0, 32, 0, 16}, {Type::unknown, 32, 208, 16, 104}, {Type::outro, 208, 240, 104, 120}}},
        {"12 s at 120", 8, 12, 120, {{Type::unknown, 1.8, 10.2, 16, 5}}},
        // A long track at a slow tempo: the ends stop at 15 %.
        {"100 s at 60", 16, 100, 60, {{Type::intro, 0, 15, 0, 32}, {Type::unknown, 15, 85, 32, 21}, {Type::outro, 85, 100, 21, 25}}},
        // Without a usable tempo the ends take 15 % each and no bar is numbered.
        {"zero tempo", 8, 100, 0, {{Type::intro, 0, 15, 0, 0}, {Type::unknown, 15, 85, 0, 0}, {Type::outro, 85, 100, 0, 0}}},
        {"negative tempo", 8, 100, -120, {{Type::intro, 0, 15, 0, 0}, {Type::unknown, 15, 85, 0, 0}, {Type::outro, 85, 100, 0, 0}}},
        {"tempo not a number", 8, 100, kNoValue, {{Type::intro, 0, 15, 0, 0}, {Type::unknown, 15, 85, 0, 0}, {Type::outro, 85, 100, 0, 0}}},
        {"no duration", 8, kNoValue, 120, {{Type::unknown, 0, 0, 16, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackStructureResult r = TSA::fallbackStructure(c.phrase, c.duration, c.bpm);
        ASSERT_EQ(r.sections.size(), c.sections.size());
        for (size_t i = 0; i < c.sections.size(); ++i) {
            const TrackSection& s = r.sections[qsizetype(i)];
            EXPECT_EQ(s.type, c.sections[i].type) << i;
            EXPECT_NEAR(s.startTime, c.sections[i].start, 1e-9) << i;
            EXPECT_NEAR(s.endTime, c.sections[i].end, 1e-9) << i;
            EXPECT_EQ(s.startBar, c.sections[i].startBar) << i;
            EXPECT_EQ(s.endBar, c.sections[i].endBar) << i;
            EXPECT_FALSE(s.hasVocals);
            // The layout is a guess from duration and tempo alone, so its confidence stays low:
            // 0.4 for the ends and 0.3 for the unlabelled middle.
            EXPECT_DOUBLE_EQ(s.confidence, s.type == Type::unknown ? 0.3 : 0.4);
        }
        // The phrase length is passed through unchanged, even when the tempo or the duration is
        // unusable.
        EXPECT_EQ(r.dominantPhraseLength, c.phrase);
    }
}

TEST(TrackStructure, AnalysisClassifiesFromTenCurveValuesAndLogsTheResult) {
    const QVector<double> bars = evenBars(16, 2.0);
    QVector<double> curve;
    // The level steps up at 16 s, exactly where bar 8 and the second 8-bar window start.
    for (int s = 0; s < 32; ++s) curve.push_back(s < 16 ? 0.1 : 0.9);
    {
        // The block ends this capture before the next one starts, so the line count further down
        // belongs to the second call alone.
        LogCapture log;
        // Nine values are one too few, although the bars are complete. The ends of the fixed
        // layout are 15 % of 32 s, 4.8 s each, long enough to be kept, hence three sections.
        const auto r = TSA::analyze(bars, 8, curve.mid(0, 9), std::nullopt, 120, 32, std::nullopt);
        EXPECT_EQ(r.sections.size(), 3);   // the fixed layout; nothing logged
        EXPECT_EQ(r.sections[1].type, Type::unknown);
        EXPECT_TRUE(log.lines().isEmpty());
    }
    LogCapture log;
    const auto r = TSA::analyze(bars, 8, curve, QVector<double>(32, 0.5), 120, 32, QStringLiteral("Techno"));
    ASSERT_EQ(r.sections.size(), 2);
    EXPECT_EQ(r.sections[0].type, Type::intro);
    EXPECT_EQ(r.sections[1].type, Type::chorus);   // loud with vocals
    EXPECT_TRUE(r.sections[1].hasVocals);
    EXPECT_DOUBLE_EQ(r.bpm, 120);
    EXPECT_DOUBLE_EQ(r.trackDuration, 32);
    const QStringList lines = log.lines();
    // One heading and one line per section. The first section is checked only up to its energy, so
    // that number may shift without failing here; the second must match its summary text in full.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("🏗️ Track Structure (2 sections, 32s, 120 BPM):"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("   Intro [0.0s–16.0s] bars 0–8, energy=")));
    EXPECT_EQ(lines[2], QStringLiteral("   ") + r.sections[1].summaryText());
}

TEST(TrackStructure, TextsAndJsonForm) {
    TrackSection drop = section(Type::drop, 64, 96, 0.85, 1.0);
    drop.startBar = 32;
    drop.endBar = 48;
    EXPECT_EQ(drop.summaryText(), QStringLiteral("Drop [64.0s–96.0s] bars 32–48, energy=0.85, vocals=false, conf=100%"));

    ASSERT_EQ(allTrackSectionTypes().size(), 10);
    // Every listed type must survive the way to its raw text and back, and its display name may
    // differ from the raw text in letter case only. A new type has to meet both and raise the
    // count above.
    for (Type t : allTrackSectionTypes()) {
        EXPECT_EQ(trackSectionTypeFromRaw(rawValue(t)), t);
        EXPECT_EQ(displayName(t).toLower(), rawValue(t));
    }
    EXPECT_EQ(displayName(Type::buildup), QStringLiteral("Buildup"));

    TrackStructureResult r;
    r.sections = {section(Type::intro, 0, 16, 0.1, 0.9), drop};
    // The first section has vocals and the second has not, so both values of the flag make the
    // trip through JSON.
    r.sections[0].hasVocals = true;
    r.trackDuration = 200;
    r.bpm = 126;
    r.dominantPhraseLength = 16;
    const QJsonObject json = r.toJson();
    EXPECT_EQ(json.value("sections").toArray().at(1).toObject().value("type").toString(), QStringLiteral("drop"));
    const auto back = TrackStructureResult::fromJson(json);
    // Parsing returns an optional; the test must stop here if it is empty, since the lines below
    // read through it.
    ASSERT_TRUE(back);
    ASSERT_EQ(back->sections.size(), 2);
    EXPECT_EQ(back->sections[0].type, Type::intro);
    EXPECT_TRUE(back->sections[0].hasVocals);
    // Comparing the texts covers type, times, bars, average energy, vocals and confidence at once,
    // to the digits the text shows. The peak energy is not among them.
    EXPECT_EQ(back->sections[1].summaryText(), drop.summaryText());
    EXPECT_EQ(back->dominantPhraseLength, 16);
    EXPECT_DOUBLE_EQ(back->bpm, 126);

    // Every key is required; an unknown type, a fractional bar or a wrong kind fails.
    const auto withSection = [&](const char* key, const QJsonValue& value) {
        // Starts from a valid section and changes one key, so a failed parse can only come from
        // that key. An undefined value stands for leaving the key out.
        QJsonObject s = drop.toJson();
        if (value.isUndefined())
            s.remove(QLatin1String(key));
        else
            s.insert(QLatin1String(key), value);
        QJsonObject o = json;
        o.insert("sections", QJsonArray{s});
        return TrackStructureResult::fromJson(o);
    };
    // The counterpart to the failures below: a replaced section with a known type still parses, so
    // the replacing itself breaks nothing.
    EXPECT_TRUE(withSection("type", QStringLiteral("outro")));
    EXPECT_FALSE(withSection("type", QStringLiteral("hook")));
    EXPECT_FALSE(withSection("confidence", QJsonValue::Undefined));
    EXPECT_FALSE(withSection("startBar", 3.5));
    // The number 1 is not accepted for a boolean; kinds are not converted.
    EXPECT_FALSE(withSection("hasVocals", 1));
    QJsonObject noBpm = json;
    noBpm.remove("bpm");
    EXPECT_FALSE(TrackStructureResult::fromJson(noBpm));
}

TEST(TrackStructure, PeakAndBreakdownCuesFromTheSections) {
    struct Case {
        const char* name;
        QVector<TrackSection> sections;
        // Start times in seconds of the chosen sections, empty when no section qualifies.
        std::optional<double> peak, breakdown;
    };
    // Between drops at 0.9 and 0.93 the later one is the peak, while 0.95 against 0.8 keeps the
    // first. The breakdowns of 20, 40 and 40 s tie on length, so the one at 0.1 beats the one at
    // 0.2. A peak must also stand out from the rest of the track: 0.8 over verses at 0.4 does,
    // 0.95 over 0.75 does not.
    const Case cases[] = {
        {"two equal drops: the later one; the one breakdown",
         {section(Type::intro, 0, 30, 0.2), section(Type::drop, 30, 90, 0.9), section(Type::breakdown, 90, 120, 0.1),
          section(Type::drop, 120, 180, 0.93), section(Type::outro, 180, 200, 0.2)},
         120, 90},
        {"a clearly louder first drop stays the peak",
         {section(Type::intro, 0, 30, 0.2), section(Type::drop, 30, 90, 0.95), section(Type::breakdown, 90, 120, 0.1),
          section(Type::drop, 120, 180, 0.8)},
         30, 90},
        {"a chorus is a peak too",
         {section(Type::verse, 0, 30, 0.4), section(Type::chorus, 30, 60, 0.8), section(Type::verse, 60, 90, 0.4)}, 30, std::nullopt},
        {"the longest breakdown, then the quieter",
         {section(Type::breakdown, 40, 60, 0.05), section(Type::drop, 60, 90, 0.9), section(Type::breakdown, 90, 130, 0.2),
          section(Type::drop, 130, 160, 0.9), section(Type::breakdown, 160, 200, 0.1)},
         130, 160},
        {"one level all through: no peak", {section(Type::drop, 0, 200, 1.0)}, std::nullopt, std::nullopt},
        {"loud sections all within the contrast: no peak",
         {section(Type::instrumental, 0, 60, 0.75), section(Type::drop, 60, 120, 0.95)}, std::nullopt, std::nullopt},
        {"the fixed layout has neither", TSA::fallbackStructure(8, 200, 128).sections, std::nullopt, std::nullopt},
        {"no sections", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackStructureResult r;
        r.sections = c.sections;
        const TSA::StructureCues cues = TSA::structureCues(r);
        // Compares the optionals as a whole, so an unexpected cue fails as surely as a missing or
        // misplaced one.
        EXPECT_EQ(cues.peak, c.peak);
        EXPECT_EQ(cues.breakdown, c.breakdown);
    }
}
