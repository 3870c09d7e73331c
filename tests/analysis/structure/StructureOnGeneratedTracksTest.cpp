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

#include <cmath>

using namespace ryvo;
using trackgen::SectionKind;

namespace {

TrackSectionType expectedType(SectionKind kind) {
    switch (kind) {
    case SectionKind::Intro: return TrackSectionType::intro;
    case SectionKind::Build: return TrackSectionType::buildup;
    case SectionKind::Drop: return TrackSectionType::drop;
    case SectionKind::Breakdown: return TrackSectionType::breakdown;
    case SectionKind::Outro: return TrackSectionType::outro;
    }
    return TrackSectionType::unknown;
}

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
    };
    const Case cases[] = {
        {"club arrangement", 128, 0.0, trackgen::clubArrangement(), "Tech House"},
        {"short arrangement after silence", 122, 0.4,
         {{SectionKind::Intro, 8}, {SectionKind::Build, 8}, {SectionKind::Drop, 16}, {SectionKind::Breakdown, 16},
          {SectionKind::Build, 8}, {SectionKind::Drop, 16}, {SectionKind::Outro, 8}},
         "Techno"},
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

        const PhraseAnalysisResult phrases = PhraseAlignmentEngine::analyzePhrases(
            toQVector(grid.beatGrid), toQVector(*curve), grid.timeSignature, grid.bpm, duration);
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
        ASSERT_EQ(structure.sections.size(), qsizetype(track.sections.size())) << describe(structure);
        for (size_t i = 0; i < track.sections.size(); ++i) {
            const trackgen::TrueSection& truth = track.sections[i];
            const TrackSection& got = structure.sections[qsizetype(i)];
            EXPECT_EQ(got.type, expectedType(truth.kind)) << i << "\n" << describe(structure);
            EXPECT_EQ(got.startBar, truth.startBar) << i;
            EXPECT_NEAR(got.startTime, truth.start, 0.03) << i;
            EXPECT_LE(got.endTime, duration);
        }
    }
}
