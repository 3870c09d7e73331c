// The engine's phrase and section caches: filled once per track (by the deck load among others),
// keyed by the upper-case track id, read without ever starting an analysis.
#include "EngineFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace ryvo;
using namespace ryvo::test;

namespace {

QString keyOf(const Track& t) { return t.id().toString(QUuid::WithoutBraces).toUpper(); }

// Lets the engine's start-up timers fire before it goes, so none is left holding itself.
class EngineStructureTest : public EngineTest {
protected:
    void TearDown() override {
        clock.advance(1.0);
        EngineTest::TearDown();
    }
};

// 96 s at 120 BPM (48 bars of 2 s): quiet for 16 bars, loud with vocals for 16, quiet again.
// A bar's energy includes the second its end falls in, so the bar before the loud part already
// rises: its phrase reads as a buildup.
void giveStructure(Track& t) {
    QVector<double> grid, curve, vocals;
    for (int k = 0; k < 192; ++k) grid.push_back(0.5 * k);
    for (int s = 0; s < 96; ++s) {
        const bool loud = s >= 32 && s < 64;
        curve.push_back(loud ? 0.9 : 0.15);
        vocals.push_back(loud ? 0.8 : 0.0);
    }
    t.setBeatGrid(grid);
    t.setEnergyCurve(curve);
    t.setVocalTimeline(vocals);
    t.setSmartBPM(120);
    t.setBpm(120);
    t.setDuration(96);
    t.setTimeSignature(QStringLiteral("4/4"));
    t.setGenre(QStringLiteral("Pop"));
}

TEST_F(EngineStructureTest, PhrasesAndSectionsAreComputedOncePerTrack) {
    auto t = Track::make();
    t->setTitle("structured");
    giveStructure(*t);
    const QString key = keyOf(*t);

    // Sections are only read: a track never analysed has none, and reading does not analyse.
    EXPECT_FALSE(engine->sectionAt(*t, 40.0));
    EXPECT_TRUE(engine->structureAnalysisCache().isEmpty());

    engine->structureAnalysis(t);   // runs the phrase analysis first
    ASSERT_TRUE(engine->phraseAnalysisCache().contains(key));
    ASSERT_TRUE(engine->structureAnalysisCache().contains(key));
    EXPECT_EQ(log.count("🎼 Phrase Analysis: 48 bars, phrase=8 bars,"), 1);
    EXPECT_EQ(log.count("🏗️ Track Structure (5 sections, 96s, 120 BPM):"), 1);
    const TrackStructureResult& r = engine->structureAnalysisCache()[key];
    ASSERT_EQ(r.sections.size(), 5);
    EXPECT_EQ(r.sections[2].type, TrackSectionType::chorus);
    EXPECT_DOUBLE_EQ(r.sections[2].startTime, 32.0);
    EXPECT_DOUBLE_EQ(r.sections[2].endTime, 64.0);
    EXPECT_TRUE(r.sections[2].hasVocals);
    EXPECT_EQ(r.dominantPhraseLength, engine->phraseAnalysisCache()[key].detectedPhraseLength);
    const auto mid = engine->sectionAt(*t, 40.0);
    ASSERT_TRUE(mid);
    EXPECT_EQ(mid->type, TrackSectionType::chorus);
    EXPECT_FALSE(engine->sectionAt(*t, 96.0));   // the end is exclusive

    // Later edits of the track do not refresh its entries.
    t->setEnergyCurve(QVector<double>(96, 0.5));
    t->setSmartBPM(90);
    engine->phraseAnalysis(t);
    engine->structureAnalysis(t);
    EXPECT_EQ(log.count("🎼 Phrase Analysis:"), 1);
    EXPECT_EQ(log.count("🏗️ Track Structure"), 1);
    EXPECT_DOUBLE_EQ(engine->phraseAnalysisCache()[key].bpm, 120);
}

TEST_F(EngineStructureTest, SectionsFromStoredValuesOfEveryShape) {
    struct Case {
        const char* name;
        std::function<void(Track&)> change;
        QStringList labels;
        bool logged;
    };
    const QStringList fallback{"intro", "unknown", "outro"};
    const Case cases[] = {
        {"as analysed", [](Track&) {}, {"intro", "buildup", "chorus", "breakdown", "outro"}, true},
        // An undecodable vocal timeline counts as none: the loud middle is a drop in a dance genre.
        {"bad vocal timeline",
         [](Track& t) {
             t.setVocalTimelineData(QByteArray("[0.5, oops"));
             t.setGenre("Deep House");
         },
         {"intro", "buildup", "drop", "breakdown", "outro"}, true},
        // Fewer than 10 energy values: the fixed intro / middle / outro layout, nothing logged.
        {"nine energy values", [](Track& t) { t.setEnergyCurve(QVector<double>(9, 0.5)); }, fallback, false},
        {"no energy curve", [](Track& t) { t.setEnergyCurve(std::nullopt); }, fallback, false},
        // No working tempo: bars from the grid but no boundary, and the fallback numbers no bar.
        {"no tempo and no curve",
         [](Track& t) {
             t.setSmartBPM(0);
             t.setEnergyCurve(std::nullopt);
         },
         fallback, false},
        // Neither grid nor tempo: 4-s bars (60 BPM), phrases of 32 s.
        {"tempo not a number",
         [](Track& t) {
             t.setSmartBPM(std::numeric_limits<double>::quiet_NaN());
             t.setBeatGrid(std::nullopt);
         },
         {"intro", "chorus", "outro"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = Track::make();
        t->setTitle(c.name);
        giveStructure(*t);
        c.change(*t);
        log.clear();
        engine->structureAnalysis(t);
        const auto it = engine->structureAnalysisCache().constFind(keyOf(*t));
        ASSERT_NE(it, engine->structureAnalysisCache().constEnd());
        QStringList labels;
        for (const TrackSection& s : it->sections) labels << rawValue(s.type);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(log.contains("🏗️ Track Structure"), c.logged);
        for (const TrackSection& s : it->sections) {
            EXPECT_LE(s.endTime, 96.0);
            EXPECT_GE(s.startTime, 0.0);
        }
    }
}

TEST_F(EngineStructureTest, LoadingATrackAnalysesItsPhrasesAndSections) {
    auto t = makeTrack("loaded", sine(220, 3.0, kRate));
    QVector<double> curve(3, 0.5);
    t->setEnergyCurve(curve);
    t->setSmartBPM(120);
    ASSERT_TRUE(load(t, 2));
    const QString key = keyOf(*t);
    ASSERT_TRUE(engine->phraseAnalysisCache().contains(key));
    ASSERT_TRUE(engine->structureAnalysisCache().contains(key));
    // 3 s at 120 BPM: two bars, too short for a boundary eight beats before the end.
    EXPECT_EQ(engine->phraseAnalysisCache()[key].barPositions.size(), 2);
    EXPECT_TRUE(engine->phraseAnalysisCache()[key].boundaries.isEmpty());
    EXPECT_EQ(engine->structureAnalysisCache()[key].sections.size(), 1);   // the fallback's middle only
}

} // namespace
