// The blend judged by each deck's own beats: synthetic deck outputs (a kick on every beat and a
// hat between) at tempi and offsets a wrong analysis would leave them at, and truth files carried
// through a deck trace.
#include "tools/mixcheck/DeckBeats.h"

#include "support/Kicks.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace ryvo::mixcheck;

namespace {

constexpr double kDeckRate = 22050;

// A deck's output: kicks at `bpm` from `first` (a click over a 55 Hz thump) with a hat half-way
// between them, over `seconds`, its level `gain`.
std::vector<float> deckOutput(double seconds, double bpm, double first, float gain = 0.5f) {
    std::vector<float> x(size_t(seconds * kDeckRate), 0.0f);
    const double beat = 60.0 / bpm;
    uint32_t noise = 777;
    for (double t = first; t < seconds; t += beat) {
        const int64_t s = std::llround(t * kDeckRate);
        ryvo::test::addKick(x, t, ryvo::test::Kick::Click, kDeckRate, gain);
        const int64_t h = s + std::llround(beat / 2 * kDeckRate);
        for (int64_t i = 0; i < int64_t(0.03 * kDeckRate) && h + i < int64_t(x.size()); ++i) {
            noise = noise * 1664525u + 1013904223u;
            x[size_t(h + i)] += gain * 0.3f * float(std::exp(-double(i) / kDeckRate * 150)) * (float(noise >> 8) / float(1 << 24) - 0.5f);
        }
    }
    return x;
}

TEST(DeckBeats, BlendsOfSyntheticDecksAreJudgedByTheirOwnBeats) {
    // The outgoing deck plays 126 BPM from 0.2 s; the incoming deck as a wrong analysis would have
    // the engine play it.
    struct Case {
        const char* what;
        double inBpm, inFirst;
        bool twoTempi;
        std::optional<double> beatMs;   // the beats' offset where one tempo is played
    };
    const Case cases[] = {
        {"one beat, together", 126, 0.2, false, 0.0},
        {"one beat, a grid 100 ms late", 126, 0.3, false, 100.0},
        {"one beat, a grid 60 ms early", 126, 0.14, false, -60.0},
        {"half time, on the beat", 63, 0.2, false, 0.0},
        {"a 2:3 reading played as one beat", 189, 0.2, true, std::nullopt},
        {"a 4:5 reading played as one beat", 157.5, 0.2, true, std::nullopt},
        {"3.5 % apart", 130.5, 0.2, true, std::nullopt},
    };
    const std::vector<float> out = deckOutput(30, 126, 0.2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The incoming deck quieter, as it fades in: the judgement reads rises, not levels.
        const std::vector<float> in = deckOutput(30, c.inBpm, c.inFirst, 0.1f);
        const BlendJudgement j = judgeBlend(beatsFromStem(out, kDeckRate, 2, 28), beatsFromStem(in, kDeckRate, 2, 28));
        ASSERT_TRUE(j.outBpm && j.inBpm);
        const double read = *j.outBpm / 126.0;
        EXPECT_NEAR(read / std::exp2(std::round(std::log2(read))), 1.0, 0.01) << *j.outBpm;
        EXPECT_EQ(j.twoTempi, c.twoTempi) << *j.outBpm << " against " << *j.inBpm;
        EXPECT_EQ(j.faults().isEmpty(), !c.twoTempi && std::abs(*c.beatMs) <= 10) << j.faults().join("; ").toStdString();
        if (c.beatMs) {
            ASSERT_TRUE(j.beatMedianMs);
            EXPECT_NEAR(*j.beatMedianMs, *c.beatMs, 4.0);
        }
    }
}

TEST(DeckBeats, ARiffAcrossTheBeatIsNotTheDecksTempo) {
    // Onsets at 1 ms steps: a kick on every beat at 120 BPM and, four times as strong, a riff of
    // three eighths, three and two restarting every bar. The riff's notes come back after 1.5
    // beats twice a bar, more strongly than the kicks after one beat; read as that length (80
    // BPM, 4:3 of the beat once octaves are folded) a deck would be called a second tempo
    // against a plain 120 BPM deck. The riff does not come back at three or four of its length;
    // the beat's multiples, the bar among them, all repeat.
    struct Case {
        const char* what;
        double riffWeight;
    };
    for (const Case& c : {Case{"kicks alone", 0.0}, Case{"a riff as strong", 1.0}, Case{"a riff four times as strong", 4.0}}) {
        SCOPED_TRACE(c.what);
        std::vector<double> onsets(24000, 0.0);
        for (int ms = 0; ms < 24000; ms += 500) onsets[size_t(ms)] += 1.0;
        for (int bar = 0; bar < 24000; bar += 2000)
            for (int at : {0, 750, 1500}) onsets[size_t(bar + at)] += c.riffWeight;
        const BeatPeriod p = beatPeriodOf(onsets, 0.25, 1.0);
        ASSERT_GT(p.seconds, 0);
        const double read = 0.5 / p.seconds;
        EXPECT_NEAR(read / std::exp2(std::round(std::log2(read))), 1.0, 0.01) << 60.0 / p.seconds << " BPM";
        EXPECT_GT(p.clarity, 0.1);
    }
    EXPECT_EQ(beatPeriodOf(std::vector<double>(24000, 1.0), 0.25, 1.0).seconds, 0) << "nothing repeats";
}

TEST(DeckBeats, ADeckWithoutAClearBeatIsNotASecondTempo) {
    // The incoming deck a steady noise (rain, a pad's hiss): its stem's strongest period is a
    // guess, which must not read as two tempi; a kick on every beat is clear.
    std::vector<float> rain(size_t(30 * kDeckRate));
    uint32_t seed = 5;
    for (size_t i = 0; i < rain.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        rain[i] = 0.2f * (float(seed >> 8) / float(1 << 24) - 0.5f);
    }
    const DeckBeats out = beatsFromStem(deckOutput(30, 126, 0.2), kDeckRate, 2, 28);
    const DeckBeats in = beatsFromStem(rain, kDeckRate, 2, 28);
    EXPECT_GT(out.clarity, 0.3);
    EXPECT_LT(in.clarity, 0.1);
    const BlendJudgement j = judgeBlend(out, in);
    EXPECT_FALSE(j.twoTempi);
    EXPECT_FALSE(j.beatMedianMs);
    EXPECT_TRUE(j.faults().isEmpty());
    EXPECT_TRUE(j.note.contains("no clear beat in the incoming deck")) << j.note.toStdString();
}

// A trace that plays a deck's track from `startPosition` at `pace` from mix second 0, 10 rows a
// second; the other deck stands still.
std::vector<TraceRow> traceOf(int deck, double startPosition, double pace, double seconds) {
    std::vector<TraceRow> rows;
    for (double t = 0; t <= seconds; t += 0.1) {
        TraceRow r;
        r.mixSeconds = t;
        r.position[deck] = startPosition + t * pace;
        rows.push_back(r);
    }
    return rows;
}

TruthBeats truthBeatsAt(double bpm, double first, int beatOfFirst, double seconds) {
    TruthBeats t;
    int n = beatOfFirst;
    for (double s = first; s < seconds; s += 60.0 / bpm, n = n % 4 + 1) {
        t.beats.push_back(s);
        if (n == 1) t.downbeats.push_back(s);
    }
    return t;
}

TEST(DeckBeats, TruthFilesCarriedThroughTheTraceJudgeBeatsAndBars) {
    struct Case {
        const char* what;
        double inBpm, inPace, inStart;   // the incoming track, how fast and from where it plays
        int inFirstBeat;                 // the number in its bar of its first beat
        bool twoTempi;
        double beatMs, downbeatBeats;
    };
    // The outgoing track: 120 BPM, downbeat at 0.5 s, played from 10 s at its own pace.
    const Case cases[] = {
        {"bars together", 120, 1.0, 20.0, 1, false, 0, 0},
        {"a bar line one beat early", 120, 1.0, 20.0, 2, false, 0, -1},
        {"beats 100 ms apart", 120, 1.0, 20.1, 1, false, -100, 0},
        {"sped up onto the other's beat", 100, 1.2, 23.9, 1, false, 0, 0},
        {"a 2:3 reading's pace", 100, 1.8, 30.0, 1, true, 0, 0},
    };
    const TruthBeats outTruth = truthBeatsAt(120, 0.5, 1, 200);
    const DeckBeats out = beatsFromTruth(outTruth, traceOf(0, 10.0, 1.0, 40), 0, 5, 35);
    ASSERT_NEAR(out.periodS, 0.5, 1e-6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Its first beat on the same mix second as the outgoing deck's beats at the same pace.
        const TruthBeats inTruth = truthBeatsAt(c.inBpm, 0.5, c.inFirstBeat, 200);
        const DeckBeats in = beatsFromTruth(inTruth, traceOf(1, c.inStart, c.inPace, 40), 1, 5, 35);
        const BlendJudgement j = judgeBlend(out, in);
        EXPECT_EQ(j.twoTempi, c.twoTempi);
        if (c.twoTempi) {
            EXPECT_FALSE(j.faults().isEmpty());
            continue;
        }
        ASSERT_TRUE(j.beatMedianMs && j.downbeatBeats);
        EXPECT_NEAR(*j.beatMedianMs, c.beatMs, 1.0);
        EXPECT_NEAR(*j.downbeatBeats, c.downbeatBeats, 0.25);
        EXPECT_EQ(j.faults().isEmpty(), c.beatMs == 0 && c.downbeatBeats == 0) << j.faults().join("; ").toStdString();
    }
}

TEST(DeckBeats, TruthFilesReadBeatsAndBarNumbersAndRefuseWhatIsNotOne) {
    struct Case {
        const char* text;
        bool ok;
        size_t beats, downbeats;
    };
    const Case cases[] = {
        {"# 120 BPM\n0.5 1\n1.0 2\n1.5\t3\n2.0 4\n\n2.5 1 # bar 2\n", true, 5, 2},
        {"0.5\n1.0\n1.5\n", true, 3, 0},
        {"1.0 1\n0.5 2\n", false, 0, 0},      // not ascending
        {"0.5 1\nhalf 2\n", false, 0, 0},     // not a time
        {"0.5 one\n1.0 2\n", false, 0, 0},    // not a bar number
        {"0.5 1\n", false, 0, 0},             // one beat
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const auto t = parseTruthBeats(QString::fromUtf8(c.text), &error);
        ASSERT_EQ(bool(t), c.ok) << error.toStdString();
        if (!t) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(t->beats.size(), c.beats);
        EXPECT_EQ(t->downbeats.size(), c.downbeats);
    }
}

} // namespace
