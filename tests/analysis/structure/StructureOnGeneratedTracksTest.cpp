// Phrases and sections of generated dance tracks whose arrangement is known: the analysers' own
// beat grid and energy curve go in, and the phrase boundaries must land on the arrangement's
// 8-bar lines and the sections must follow its order and bar lines.
#include "analysis/AccurateBPMDetector.h"
#include "analysis/AudioAnalyzer.h"
#include "analysis/structure/PhraseAlignmentEngine.h"
#include "analysis/structure/TrackStructureAnalyzer.h"
#include "platform/Log.h"
#include "tools/trackgen/StructuredTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ryvo;
using trackgen::SectionKind;

// FFTW keeps its cached plans (made by the beat analysis) for the life of the process in memory
// LeakSanitizer cannot trace back to the plan cache; those blocks are not leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:fftwf_malloc_plain\n"; }

namespace {

QVector<double> toQVector(const std::vector<double>& v) { return QVector<double>(v.begin(), v.end()); }

std::string describe(const TrackStructureResult& r) {
    std::string out;
    for (const TrackSection& s : r.sections) out += s.summaryText().toStdString() + "\n";
    return out;
}

} // namespace

TEST(StructureOnGeneratedTracks, PhrasesOnEightBarLinesAndSectionsInTheArrangementsOrder) {
    using S = trackgen::SectionSpec;
    struct Case {
        const char* name;
        double bpm, firstBeat;
        std::vector<S> sections;
        const char* genre;
        // The expected labels, one per section after merging, and the bars where they start.
        std::vector<const char*> labels;
        std::vector<int> startBars;
    };
    const Case cases[] = {
        // The 16-bar intro and outro (kick and hats) sit a third of the way from the breakdown's
        // level to the drop's, just above the quiet threshold of 0.3: the ends' rules make the
        // first and last phrase intro and outro, the phrase next to each stays instrumental.
        {"club arrangement", 128, 0.0, trackgen::clubArrangement(), "Tech House",
         {"intro", "instrumental", "buildup", "drop", "breakdown", "buildup", "drop", "instrumental", "outro"},
         {0, 8, 16, 24, 56, 72, 80, 112, 120}},
        // The first build is quieter than the intro before it; its phrase starts within the first
        // 12 % of the track, and the drop into it outweighs its rise (mean slope below 0.02), so
        // it reads as more intro. The second build, rising from the breakdown, is a buildup.
        {"short arrangement after silence", 122, 0.4,
         {{SectionKind::Intro, 8}, {SectionKind::Build, 8}, {SectionKind::Drop, 16}, {SectionKind::Breakdown, 16},
          {SectionKind::Build, 8}, {SectionKind::Drop, 16}, {SectionKind::Outro, 8}},
         "Techno", {"intro", "drop", "breakdown", "buildup", "drop", "outro"}, {0, 16, 32, 48, 56, 72}},
        {"two breakdowns at 140", 140, 0.2,
         {{SectionKind::Intro, 8}, {SectionKind::Drop, 16}, {SectionKind::Breakdown, 8}, {SectionKind::Build, 8},
          {SectionKind::Drop, 16}, {SectionKind::Breakdown, 16}, {SectionKind::Drop, 8}, {SectionKind::Outro, 8}},
         "Drum and Bass", {"intro", "drop", "breakdown", "buildup", "drop", "breakdown", "drop", "outro"},
         {0, 8, 24, 32, 40, 56, 72, 80}},
    };
    AccurateBPMDetector detector;
    AudioAnalyzer analyzer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trackgen::StructureSpec spec;
        spec.bpm = c.bpm;
        spec.firstBeat = c.firstBeat;
        spec.channels = 1;
        spec.sections = c.sections;
        const trackgen::StructuredTrack track = trackgen::generateStructuredTrack(spec);
        const double duration = track.seconds();

        LogCapture log;
        const BeatGridAnalysis grid = detector.analyze(track.audio);
        const std::optional<std::vector<double>> curve = analyzer.computeEnergyCurve(track.audio);
        ASSERT_TRUE(curve);
        ASSERT_NEAR(grid.bpm, c.bpm, 0.05);

        // The arrangement's meter: the meter reading is not what this measures (it takes one of
        // these tracks for 6/8).
        const PhraseAnalysisResult phrases = PhraseAlignmentEngine::analyzePhrases(
            toQVector(grid.beatGrid), toQVector(*curve), QStringLiteral("4/4"), grid.bpm, duration);
        EXPECT_TRUE(phrases.detectedPhraseLength == 8 || phrases.detectedPhraseLength == 16)
            << phrases.detectedPhraseLength;
        // Every boundary on one of the arrangement's 8-bar lines, within 30 ms.
        ASSERT_FALSE(phrases.boundaries.isEmpty());
        for (const PhraseBoundary& b : phrases.boundaries) {
            const double bar = (b.position - c.firstBeat) / track.barSeconds;
            const double line = std::round(bar);
            EXPECT_NEAR((bar - line) * track.barSeconds, 0.0, 0.03) << b.summaryText().toStdString();
            EXPECT_EQ(int(line) % 8, 0) << b.summaryText().toStdString();
            EXPECT_LT(b.position, duration);
        }
        // They reach to the last phrase that starts at least eight beats before the end.
        const int totalBars = track.sections.back().startBar + track.sections.back().bars;
        EXPECT_GE(phrases.boundaries.last().position,
                  c.firstBeat + (totalBars - 8 - phrases.detectedPhraseLength) * track.barSeconds);

        const TrackStructureResult structure = TrackStructureAnalyzer::analyze(
            phrases.barPositions, phrases.detectedPhraseLength, toQVector(*curve), std::nullopt, grid.bpm, duration,
            QString::fromUtf8(c.genre));
        QStringList labels;
        for (const TrackSection& s : structure.sections) labels << rawValue(s.type);
        QStringList expected;
        for (const char* l : c.labels) expected << QLatin1String(l);
        EXPECT_EQ(labels, expected) << describe(structure);
        // Sections start on the arrangement's bar lines, at the bars of its section changes.
        std::vector<int> startBars;
        for (const TrackSection& s : structure.sections) {
            startBars.push_back(s.startBar);
            EXPECT_NEAR(s.startTime, c.firstBeat + s.startBar * track.barSeconds, 0.03) << s.startBar;
            EXPECT_LE(s.endTime, duration);
        }
        EXPECT_EQ(startBars, c.startBars);
        for (int bar : c.startBars) {
            const bool isChange = std::any_of(track.sections.cbegin(), track.sections.cend(),
                                              [&](const trackgen::TrueSection& t) { return t.startBar == bar; });
            EXPECT_TRUE(isChange || bar % 8 == 0) << bar;
        }
    }
}
