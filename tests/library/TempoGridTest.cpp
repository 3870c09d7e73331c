// A track's working tempo and its beat grid describe the same beats: the grid follows a tempo
// moved by whole octaves, refuses ×1.5 and ×4/3, and a stored pair that disagrees is made to agree.
#include "library/TempoGrid.h"
#include "library/Track.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ryvo;
using namespace ryvo::tempogrid;

namespace {

// A grid as the analysis lays it: from the first bar line every 60/bpm s while before the end.
BeatGrid laid(double bpm, double first, double duration, double rate = 44100) {
    BeatGrid g{{}, {}, rate};
    for (double t = first; t < duration; t += 60.0 / bpm) {
        g.seconds.push_back(t);
        g.frames.push_back(int64_t(rate * t));
    }
    return g;
}

double medianInterval(const std::vector<double>& beats) { return 60.0 / gridTempo(beats).value_or(NAN); }

} // namespace

TEST(TempoGrid, EveryOctaveCorrectionMovesTheGridToItsTempoAndKeepsTheBarLines) {
    const double duration = 30.0, first = 0.37;
    const BeatGrid measured = laid(90, first, duration);
    for (int octaves : {-2, -1, 0, 1, 2}) {
        SCOPED_TRACE(octaves);
        const double tempo = 90 * std::ldexp(1.0, octaves);
        ASSERT_EQ(octaveSteps(90, tempo), octaves);
        const BeatGrid moved = respaced(measured, octaves, duration);
        EXPECT_NEAR(medianInterval(moved.seconds), 60.0 / tempo, 1e-9);
        EXPECT_TRUE(agrees(tempo, moved.seconds));
        ASSERT_EQ(moved.frames.size(), moved.seconds.size());
        // The grid still starts on its first bar line and runs to the end of the track.
        EXPECT_EQ(moved.seconds.front(), first);
        EXPECT_GT(moved.seconds.back() + 60.0 / tempo, duration - 60.0 / 90);
        EXPECT_LT(moved.seconds.back(), duration);
        for (size_t i = 0; i < moved.seconds.size(); ++i)
            EXPECT_LE(std::abs(double(moved.frames[i]) - 44100 * moved.seconds[i]), 1.0) << i;
        if (octaves >= 0) {
            // Every measured beat stays a beat, at its own frame.
            const size_t step = size_t(1) << octaves;
            for (size_t i = 0; i < measured.seconds.size(); ++i) {
                EXPECT_EQ(moved.seconds[i * step], measured.seconds[i]);
                EXPECT_EQ(moved.frames[i * step], measured.frames[i]);
            }
        } else {
            // Every other beat from the first: the ones the bar lines fall on.
            const size_t step = size_t(1) << -octaves;
            for (size_t i = 0; i < moved.seconds.size(); ++i) EXPECT_EQ(moved.seconds[i], measured.seconds[i * step]);
        }
    }
    // Ratios whose beats fall between the measured ones have no octave steps.
    for (double ratio : {1.5, 4.0 / 3, 2.0 / 3, 0.75, 1.1, 8.0})
        EXPECT_FALSE(octaveSteps(90, 90 * ratio)) << ratio;
    EXPECT_FALSE(octaveSteps(0, 120));
    EXPECT_FALSE(octaveSteps(120, std::nan("")));
}

// A stored pair that disagrees: with the user's genre the grid follows its tempo where it can;
// a tempo a guessed genre moved, or one the grid cannot follow, goes back to the grid's.
TEST(TempoGrid, StoredPairsThatDisagreeAreMadeToAgree) {
    const BeatGrid grid = laid(90, 0.5, 20);
    struct Case {
        const char* what;
        double tempo;
        bool user;
        double expected;
        bool respaced;
    };
    const Case cases[] = {
        {"user's genre doubled it", 180, true, 180, true},
        {"user's genre halved it", 45, true, 45, true},
        {"a guessed genre doubled it", 180, false, 90, false},
        {"a guessed genre took ×1.5", 135, false, 90, false},
        {"the user's genre took ×1.5", 135, true, 90, false},
        {"already agreeing", 90.2, false, 90.2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reconciled r = reconcile(c.tempo, 90, grid, 20, c.user);
        EXPECT_EQ(r.changed, c.expected != c.tempo || c.respaced);
        EXPECT_DOUBLE_EQ(r.tempo, c.expected);
        EXPECT_EQ(bool(r.grid), c.respaced);
        EXPECT_NEAR(medianInterval(r.grid ? r.grid->seconds : grid.seconds), 60.0 / r.tempo, 60.0 / r.tempo * 0.01);
    }
    // The grid decides when the detected tempo is not the grid's own.
    EXPECT_NEAR(reconcile(135, 91.7, grid, 20, false).tempo, 90, 1e-9);
    // Nothing to agree with: no grid, or no usable tempo.
    EXPECT_FALSE(reconcile(180, 90, BeatGrid{}, 20, false).changed);
    EXPECT_FALSE(reconcile(std::nan(""), 90, grid, 20, false).changed);

    EXPECT_TRUE(userGenre(QStringLiteral("Manual"), QStringLiteral("Rock")));
    EXPECT_FALSE(userGenre(QStringLiteral("CoreML"), QStringLiteral("Rock")));
    EXPECT_TRUE(userGenre(std::nullopt, QStringLiteral("Rock")));
    EXPECT_FALSE(userGenre(std::nullopt, QStringLiteral("Unknown")));
}

// A genre change moves the tempo by octaves from the detected one, whatever the grid holds now:
// changes one after another keep the pair agreeing and come back to the measured grid.
TEST(TempoGrid, GenreChangesMoveTheTracksGridWithItsTempo) {
    auto track = Track::make();
    const BeatGrid measured = laid(70, 0.2, 40);
    track->setBpm(70);
    track->setSmartBPM(70);
    track->setDuration(40);
    track->setBeatGrid(QVector<double>(measured.seconds.begin(), measured.seconds.end()));
    track->setBeatGridSampleFrames(QVector<qint64>(measured.frames.begin(), measured.frames.end()));
    track->setBeatGridSampleRate(44100);
    auto seconds = [&] { return std::vector<double>(track->beatGrid()->begin(), track->beatGrid()->end()); };
    for (double tempo : {140.0, 35.0, 140.0, 70.0}) {
        SCOPED_TRACE(tempo);
        EXPECT_TRUE(setWorkingTempo(*track, tempo));
        EXPECT_EQ(track->smartBPM(), tempo);
        EXPECT_NEAR(medianInterval(seconds()), 60.0 / tempo, 1e-9);
        EXPECT_EQ(track->beatGridSampleFrames()->size(), track->beatGrid()->size());
    }
    ASSERT_EQ(seconds().size(), measured.seconds.size());
    for (size_t i = 0; i < measured.seconds.size(); ++i) EXPECT_NEAR(seconds()[i], measured.seconds[i], 1e-9) << i;
    // A tempo the grid cannot follow leaves the grid's own.
    EXPECT_FALSE(setWorkingTempo(*track, 105));
    EXPECT_EQ(track->smartBPM(), 70);
    EXPECT_EQ(seconds().size(), measured.seconds.size());
}
