// Key detection: every key from its triad, the matching rule, the chroma's pitch mapping.
#include "analysis/ChromaKeyDetector.h"
#include "platform/Log.h"
#include "Signals.h"
#include "tools/trackgen/KeyTrack.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>

using namespace ryvo;

TEST(Key, EachOfTheTwentyFourKeysFromItsTriad) {
    ChromaKeyDetector detector;
    ASSERT_EQ(ChromaKeyDetector::keyTemplates().size(), 24u);
    QSet<QString> codes;
    for (const KeyTemplate& k : ChromaKeyDetector::keyTemplates()) {
        SCOPED_TRACE(k.name.toStdString());
        LogCapture log;
        const int root = 60 + k.root;
        const DecodedAudio chord = test::notes({root, root + (k.minor ? 3 : 4), root + 7}, 4.0);
        const KeyDetection found = detector.detectKey(chord);
        EXPECT_EQ(found.key, k.name);
        EXPECT_EQ(found.camelot, k.camelot);
        EXPECT_TRUE(log.contains(QStringLiteral("   ✅ Key detected: ") + k.name + QStringLiteral(" → ") + k.camelot));
        codes.insert(k.camelot);
    }
    EXPECT_EQ(codes.size(), 24);   // every Camelot code once
}

TEST(Key, MatchingRuleAndCamelotCodes) {
    struct Case {
        std::vector<std::pair<int, float>> weights;   // pitch class, level; the rest 0
        const char* best;
        const char* topLine;
    };
    // The same seven notes (C major's and A minor's) lean one way or the other on which of them
    // the music stays on: the relative keys share a triad's worth of notes but not their weights.
    const Case cases[] = {
        {{{9, 1.0f}, {11, 0.3f}, {0, 0.7f}, {2, 0.4f}, {4, 0.8f}, {5, 0.4f}, {7, 0.3f}}, "Am", "   🎯 Top key matches: Am: "},
        {{{0, 1.0f}, {2, 0.4f}, {4, 0.7f}, {5, 0.4f}, {7, 0.8f}, {9, 0.4f}, {11, 0.3f}}, "C", "   🎯 Top key matches: C: "},
        // The raised seventh (G#) is the harmonic minor's mark.
        {{{9, 1.0f}, {0, 0.6f}, {4, 0.8f}, {8, 0.5f}, {2, 0.3f}}, "Am", "   🎯 Top key matches: Am: "},
        {{{1, 1.0f}, {5, 1.0f}, {8, 1.0f}}, "Db", "   🎯 Top key matches: Db: "},
        {{{0, 1.0f}, {3, 1.0f}, {7, 1.0f}}, "Cm", "   🎯 Top key matches: Cm: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.best);
        Chroma profile{};
        for (const auto& [pc, level] : c.weights) profile[size_t(pc)] = level;
        LogCapture log;
        EXPECT_EQ(ChromaKeyDetector::matchKey(profile), QLatin1String(c.best));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.topLine))) << log.lines().join('\n').toStdString();
        // Three matches, best first, each "name: score".
        EXPECT_EQ(log.lines().last().count(QStringLiteral(": ")), 4) << log.lines().last().toStdString();
    }
    EXPECT_EQ(ChromaKeyDetector::camelotCode(QStringLiteral("Am")), QLatin1String("8A"));
    EXPECT_EQ(ChromaKeyDetector::camelotCode(QStringLiteral("C")), QLatin1String("8B"));
    EXPECT_EQ(ChromaKeyDetector::camelotCode(QStringLiteral("F#m")), QLatin1String("11A"));
    EXPECT_EQ(ChromaKeyDetector::camelotCode(QStringLiteral("H")), QLatin1String("8A"));
}

namespace {

// A spectrum with one bin of magnitude 1 at MIDI pitch `pitch`: the sample rate is chosen so bin
// 100 of a 4096-point transform sits exactly there.
Chroma chromaOfPitch(double pitch) {
    const double f = 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0);
    std::vector<float> mags(2048, 0.0f);
    mags[100] = 1.0f;
    return ChromaKeyDetector::chromaFromSpectrum(mags.data(), 2048, 4096, f * 4096.0 / 100.0);
}

} // namespace

TEST(Key, ChromaGivesEachPitchToItsTwoNearestClasses) {
    struct Case {
        double pitch;
        std::vector<std::pair<int, float>> expected;   // nonzero classes after sqrt and normalising
    };
    const Case cases[] = {
        {69.0, {{9, 1.0f}}},                                   // on a semitone: its own class only
        {69.5, {{9, 1.0f}, {10, 1.0f}}},                       // half-way: both, equally
        {69.3, {{9, 1.0f}, {10, float(std::sqrt(0.3 / 0.7))}}},   // nearer A: A more, B-flat the rest
        {70.8, {{11, 1.0f}, {10, float(std::sqrt(0.2 / 0.8))}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        const Chroma chroma = chromaOfPitch(c.pitch);
        for (int pc = 0; pc < 12; ++pc) {
            float want = 0.0f;
            for (const auto& [cls, v] : c.expected)
                if (cls == pc) want = v;
            EXPECT_NEAR(chroma[size_t(pc)], want, 2e-3) << "class " << pc;
        }
    }
    // Outside 65 … 2093 Hz nothing reaches the chroma.
    std::vector<float> mags(2048, 0.0f);
    mags[5] = 1.0f;      // 53.8 Hz
    mags[300] = 1.0f;    // 3230 Hz
    const Chroma none = ChromaKeyDetector::chromaFromSpectrum(mags.data(), 2048, 4096, 44100);
    for (float v : none) EXPECT_EQ(v, 0.0f);
}

TEST(Key, NoPitchedEnergyIsNoDetection) {
    ChromaKeyDetector detector;
    LogCapture log;
    const DecodedAudio cases[] = {test::silence(5), test::tone(1000, 0.1, 0.5f),
                                  DecodedAudio{44100, 0, {}}};
    for (const DecodedAudio& audio : cases) EXPECT_THROW(detector.detectKey(audio), KeyDetectionError);
    EXPECT_TRUE(ChromaKeyDetector::extractChroma(nullptr, 5119, 44100).empty());
    const Chroma zero = ChromaKeyDetector::averageChroma({});
    for (float v : zero) EXPECT_EQ(v, 0.0f);
}

TEST(Key, GeneratedProgressionsInAllTwentyFourKeys) {
    // Every key with the progressions of its mode in turn; minor keys include those that borrow
    // the relative major's chords, the case triads alone cannot tell from the relative major.
    ChromaKeyDetector detector;
    int exact = 0, exactOrRelative = 0;
    QStringList misses;
    for (const KeyTemplate& k : ChromaKeyDetector::keyTemplates()) {
        trackgen::KeyTrackSpec spec;
        spec.tonic = k.root;
        spec.minor = k.minor;
        spec.progression = k.root;
        spec.bpm = 100 + 3 * k.root;
        spec.seconds = 16;
        spec.sampleRate = 22050;
        spec.seed = uint32_t(k.root * 2 + k.minor + 1);
        LogCapture log;
        const KeyDetection found = detector.detectKey(trackgen::generateKeyTrack(spec));
        // The relative key shares the Camelot number and differs in the letter.
        const bool relative = found.camelot.chopped(1) == k.camelot.chopped(1);
        exact += found.key == k.name;
        exactOrRelative += found.key == k.name || relative;
        if (found.key != k.name) misses << k.name + QStringLiteral(" read as ") + found.key;
    }
    const int keys = int(ChromaKeyDetector::keyTemplates().size());
    EXPECT_GE(exact, (keys * 85 + 99) / 100) << misses.join(QStringLiteral(", ")).toStdString();
    EXPECT_GE(exactOrRelative, (keys * 95 + 99) / 100) << misses.join(QStringLiteral(", ")).toStdString();
    std::printf("keys exact %d/%d, exact or relative %d/%d; %s\n", exact, keys, exactOrRelative, keys,
                qPrintable(misses.join(QStringLiteral(", "))));
}
