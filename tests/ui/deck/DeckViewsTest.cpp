// The deck and mixer views' controllers driven headless against the real engine rendering
// offline: the master meter, the filter pad and its readout, the now-playing card through a
// transition, Up Next through queue edits, the volume strip, the settings choices and the
// recording card; and the display rules they share.
#include "engine/EngineFixture.h"

#include "analysis/vocal/PythonServerManager.h"
#include "library/AnalysisResult.h"
#include "library/FeatureFlags.h"
#include "platform/UserDefaults.h"
#include "support/VoicePeer.h"
#include "ui/deck/DJSettingsController.h"
#include "ui/deck/DeckFormat.h"
#include "ui/deck/FilterPadController.h"
#include "ui/deck/MasterVolumeController.h"
#include "ui/deck/MixRecordingController.h"
#include "ui/deck/NowPlayingController.h"
#include "ui/deck/UpNextQueueModel.h"

#include <QFileInfo>
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <limits>
#include <numbers>

using namespace ryvo;
using namespace ryvo::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Renders block by block with the clock following the audio, so timers and posted work run as
// they would while the mix plays.
class DeckViews : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        clock.advance(0.11);   // the engine's start-up timer
        engine->setMasterVolume(1.0f);
    }
    std::vector<float> play(double seconds) {
        std::vector<float> v;
        const int64_t blocks = int64_t(seconds * kRate / 512);
        for (int64_t i = 0; i < blocks; ++i) renderBlock(v);
        return left(v);
    }
    void renderBlock(std::vector<float>& v) {
        out->renderInto(v, 512);
        clock.advance(512 / kRate);
        engine->pumpAudioEvents();
        pumpEvents();
    }
    // Renders a meter block at a time and lets the master meter's worker measure each before the
    // next: an offline render outruns it, and a tap ring left to fill drops blocks the meter then
    // never shows. False when the worker never catches up.
    bool playMetered(double seconds) {
        std::vector<float> v;
        const int64_t steps = int64_t(seconds * kRate / AudioLevelMonitor::kTapFrames);
        for (int64_t i = 0; i < steps; ++i) {
            for (int b = 0; b < AudioLevelMonitor::kTapFrames / 512; ++b) renderBlock(v);
            if (!pumpUntil([&] { return engine->levelMonitor().isCaughtUp(); }, 30000)) return false;
        }
        return true;
    }
    // A track of `seconds` of one tone; its tempo and key for the Up Next badges.
    TrackPtr tone(const QString& title, double hz, double seconds, double amp = 0.5) {
        auto t = makeTrack(title, sine(hz, seconds, kRate, amp));
        t->setSmartBPM(124);
        t->setCamelotKey(QStringLiteral("8A"));
        return t;
    }
};

QStringList rowTitles(const UpNextQueueModel& m) {
    QStringList out;
    for (int i = 0; i < m.rowCount(); ++i) out << m.data(m.index(i), UpNextQueueModel::TitleRole).toString();
    return out;
}

} // namespace

TEST(DeckFormat, TimesNumbersAndPercentagesNeverBreakOnOddValues) {
    struct Case {
        double value;
        const char* time;
        const char* tempo;
        const char* percent;   // of value as a fraction
    } cases[] = {
        {0, "0:00", "0", "0%"},
        {0.456, "0:00", "0", "46%"},
        {1.0, "0:01", "1", "100%"},
        {59.9, "0:59", "60", "5990%"},
        {60, "1:00", "60", "6000%"},
        {127.9, "2:07", "128", "12790%"},
        {99.99, "1:39", "100", "9999%"},
        {100.4, "1:40", "100", "10040%"},
        {3725, "62:05", "3725", "372500%"},
        {-0.4, "0:00", "0", "-40%"},
        {-0.5, "0:00", "—", "-50%"},
        {-5, "0:00", "—", "-500%"},
        {kNaN, "0:00", "—", "—"},
        {kInf, "0:00", "—", "—"},
        {-kInf, "0:00", "—", "—"},
        {1e300, "0:00", "—", "—"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(deck::formatMinutesSeconds(c.value), QString::fromUtf8(c.time));
        EXPECT_EQ(deck::tempoText(c.value), QString::fromUtf8(c.tempo));
        EXPECT_EQ(deck::percentText(c.value), QString::fromUtf8(c.percent));
    }
}

TEST(DeckFormat, PadPositionsVolumeSymbolsAndTheMuteRule) {
    struct Drag {
        double x, y, expected;
    } drags[] = {
        {100, 50, 0.5},     // centre
        {200, 0, 1.0},      // top right: 1.15 limited
        {0, 100, 0.0},      // bottom left: -0.15 limited
        {0, 0, 0.85},       // top left
        {200, 100, 0.15},   // bottom right
        {100, -500, 1.0},   // far above the pad
        {-50, -500, 0.85},  // far above, left of it
        // The rows and columns a pointer reaches at the border (the outline) are the edges.
        {100, 99, 0.0},     // last row: the lowest low-pass
        {100, 98, 0.0},
        {100, 1, 1.0},      // first rows: the highest high-pass
        {199, 50, 0.65},    // last column: the full nudge up
        {1, 50, 0.35},
        {100, 72, 0.5 - 22.0 / 96},  // inside, evenly between the edges
        // The centre cross's lines, one pixel wide, and a pixel either side: the middle.
        {100, 49, 0.5},
        {100, 51, 0.5},
        {101.5, 50.5, 0.5},
        {100, 48, 0.5 + 2.0 / 96},   // off the cross
        {101.5, 20, 0.5 + 30.0 / 96},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(testing::Message() << d.x << "," << d.y);
        EXPECT_NEAR(deck::filterValueForDrag(d.x, d.y, 200, 100), d.expected, 1e-12);
    }
    // A pad of no size: the ratios are not numbers and count as 1.
    EXPECT_NEAR(deck::filterValueForDrag(0, 0, 0, 0), 0.15, 1e-12);

    EXPECT_EQ(deck::filterBand(0.449), deck::FilterBand::lowPass);
    EXPECT_EQ(deck::filterBand(0.45), deck::FilterBand::neutral);
    EXPECT_EQ(deck::filterBand(0.55), deck::FilterBand::neutral);
    EXPECT_EQ(deck::filterBand(0.551), deck::FilterBand::highPass);

    struct Volume {
        float v;
        const char* symbol;
    } volumes[] = {{0.0f, "speaker.slash.fill"}, {0.001f, "speaker.wave.1.fill"}, {0.4f, "speaker.wave.2.fill"},
                   {0.69f, "speaker.wave.2.fill"}, {0.7f, "speaker.wave.3.fill"}, {1.0f, "speaker.wave.3.fill"}};
    for (const Volume& v : volumes) EXPECT_EQ(deck::volumeSymbol(v.v), QString::fromLatin1(v.symbol)) << v.v;

    struct Mute {
        float volume, remembered, target;
        bool remember;
    } mutes[] = {
        {0.8f, 0.75f, 0.0f, true},       // mutes, remembering 0.8
        {0.0f, 0.8f, 0.8f, false},       // unmutes to what it remembered
        {0.001f, 0.3f, 0.3f, false},     // 0.001 counts as muted for the button
        {0.0f, 0.005f, 0.75f, false},    // a remembered 0.005 is too quiet: 0.75
    };
    for (const Mute& m : mutes) {
        bool remember = !m.remember;
        EXPECT_EQ(deck::muteButtonTarget(m.volume, m.remembered, &remember), m.target) << m.volume;
        EXPECT_EQ(remember, m.remember) << m.volume;
    }
}

TEST_F(DeckViews, LevelMeterFollowsTheMasterMeterAndTurnsRedOnAClippingBlock) {
    // 1.5 s at 0.4, then 0.1 s beyond full scale (a float file keeps it), then 0.4 again.
    std::vector<float> samples = sine(1000, 1.5, kRate, 0.4);
    const std::vector<float> loud = sine(1000, 0.1, kRate, 1.5);
    samples.insert(samples.end(), loud.begin(), loud.end());
    const std::vector<float> tail = sine(1000, 1.0, kRate, 0.4);
    samples.insert(samples.end(), tail.begin(), tail.end());
    const QString path = home.file(QStringLiteral("clip.wav"));
    wav::writePlanar(path, {samples, samples}, int(kRate), wav::Sample::Float32);
    auto t = Track::make();
    t->setTitle(QStringLiteral("clip"));
    t->setDuration(double(samples.size()) / kRate);
    t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());

    MasterVolumeController strip(*engine);
    QSignalSpy levels(&strip, &MasterVolumeController::levelChanged);
    select(t);
    engine->play();
    ASSERT_TRUE(playMetered(1.0));
    EXPECT_NEAR(strip.level(), 0.4f, 0.02f);
    EXPECT_EQ(strip.meterColor(), int(AudioLevelMonitor::MeterColor::green));
    EXPECT_GT(levels.count(), 0);

    // On through the clipping block at 1.5 s: the meter turns red on it.
    auto red = [&] { return strip.meterColor() == int(AudioLevelMonitor::MeterColor::red); };
    for (int i = 0; i < 30 && !red(); ++i) ASSERT_TRUE(playMetered(0.05));
    ASSERT_TRUE(red()) << strip.level();
    // The meter shows the master meter's value, whatever it is.
    EXPECT_EQ(strip.level(), engine->levelMonitor().peakLevel());
}

TEST_F(DeckViews, FilterPadMovesTheEnginesFilterAndItsReadoutIsTheCutoffHeardInTheRender) {
    FilterPadController pad(*engine);
    auto t = tone(QStringLiteral("tones"), 1000, 20.0);
    select(t);
    engine->play();
    const double open = rms(play(0.5), size_t(0.2 * kRate));

    // Effects start switched off: the pad takes no drags.
    pad.drag(100, 200, 200, 200);
    EXPECT_EQ(engine->filterAmount(), 0.5);
    EXPECT_TRUE(pad.points().empty());
    EXPECT_EQ(pad.cutoffText(), QStringLiteral("NEUTRAL"));
    pad.toggleEffects();
    ASSERT_TRUE(pad.effectsEnabled());

    struct Case {
        double x, y;           // on a 200 × 200 pad
        const char* status;
        bool quieter;          // the 1 kHz tone is cut
    } cases[] = {
        {0, 200, "LOW PASS", true},      // bottom left: 0, the lowest low-pass
        {100, 199, "LOW PASS", true},    // the last row a pointer reaches on the pad: 0 too
        {100, 0, "HIGH PASS", true},     // top centre: 1, the highest high-pass
        {100, 100, "OFF", false},        // centre: neutral
        {100, 108, "LOW PASS", false},   // 0.46: a gentle low-pass far above the tone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        pad.drag(c.x, c.y, 200, 200);
        // A view re-reading the readout at the last change it is told of sees the engine's filter.
        QString lastShown;
        auto c1 = QObject::connect(&pad, &FilterPadController::filterChanged, [&] { lastShown = pad.cutoffText(); });
        pumpEvents();
        QObject::disconnect(c1);
        const double level = rms(play(0.5), size_t(0.2 * kRate));
        EXPECT_EQ(engine->filterAmount(), deck::filterValueForDrag(c.x, c.y, 200, 200));
        EXPECT_EQ(pad.statusText(), QString::fromLatin1(c.status));
        const audio::EqNode& eq = *engine->deck(engine->activeDeckNumber()).filterEQ;
        if (eq.bypass()) EXPECT_EQ(pad.cutoffText(), QStringLiteral("NEUTRAL"));
        else EXPECT_EQ(pad.cutoffText(), QString::asprintf("%.0f Hz", double(eq.frequency())));
        EXPECT_EQ(lastShown, pad.cutoffText());
        if (c.quieter) EXPECT_LT(level, open * 0.25) << pad.cutoffText().toStdString();
        else EXPECT_NEAR(level, open, open * 0.05) << pad.cutoffText().toStdString();
    }
    // The knob's neutral band still filters a little: the readout says so, as the engine does.
    EXPECT_EQ(pad.band(), int(deck::FilterBand::neutral));
    EXPECT_NE(pad.cutoffText(), QStringLiteral("NEUTRAL"));

    // Dynamic mode springs back to neutral on release; the reset does the same while on.
    pad.setFilterMode(int(FilterMode::dynamic));
    pad.drag(0, 200, 200, 200);
    pad.release();
    EXPECT_EQ(engine->filterAmount(), 0.5);
    EXPECT_EQ(pad.cutoffText(), QStringLiteral("NEUTRAL"));
    EXPECT_NEAR(rms(play(0.5), size_t(0.2 * kRate)), open, open * 0.05);
    pad.setFilterMode(int(FilterMode::sticky));
    pad.drag(0, 200, 200, 200);
    pad.release();
    EXPECT_EQ(engine->filterAmount(), 0.0);
    pad.reset();
    EXPECT_EQ(pad.statusText(), QStringLiteral("OFF"));
    // Switching effects off brings the filter back to neutral too.
    pad.drag(0, 200, 200, 200);
    pad.toggleEffects();
    EXPECT_EQ(pad.cutoffText(), QStringLiteral("NEUTRAL"));
    EXPECT_EQ(engine->filterAmount(), 0.5);
}

TEST_F(DeckViews, FilterPadBottomCutsTheHighsAndTopCutsTheLowsAsItsLabelsSay) {
    // A bass line and a hi-hat band at once; each filter direction is heard as named when the
    // band it names is kept and the other is taken down, over its side of the pad; the centre
    // cross leaves both alone.
    const int n = int(8.0 * kRate);
    std::vector<float> mix(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        mix[size_t(i)] = float(0.3 * std::sin(2 * std::numbers::pi * 80 * t) + 0.3 * std::sin(2 * std::numbers::pi * 8000 * t));
    }
    auto track = makeTrack(QStringLiteral("bands"), mix);
    select(track);
    engine->play();
    FilterPadController pad(*engine);
    pad.toggleEffects();
    // Energy of each band in the last 0.2 s of a 0.5 s render, from its own tone.
    const auto bands = [&] {
        const std::vector<float> v = play(0.5);
        const size_t from = v.size() - size_t(0.2 * kRate);
        auto level = [&](double hz) {
            double re = 0, im = 0;
            for (size_t i = from; i < v.size(); ++i) {
                const double ph = 2 * std::numbers::pi * hz * double(i) / kRate;
                re += v[i] * std::cos(ph);
                im += v[i] * std::sin(ph);
            }
            return 2 * std::hypot(re, im) / double(v.size() - from);
        };
        return std::pair{level(80), level(8000)};
    };
    const auto [low0, high0] = bands();
    ASSERT_GT(low0, 0.1);
    ASSERT_GT(high0, 0.1);
    const auto dB = [](double level, double open) { return 20 * std::log10(std::max(level, 1e-9) / open); };
    struct Case {
        const char* where;
        double x, y;                       // on a 200 x 200 pad
        double lowAtLeast, lowAtMost;      // change of the 80 Hz band, dB
        double highAtLeast, highAtMost;    // change of the 8 kHz band, dB
    } cases[] = {
        {"bottom centre: the deepest low-pass", 100, 200, -3.5, 0.5, -200, -30},
        {"top centre: the highest high-pass", 100, 0, -200, -30, -3.5, 0.5},
        {"centre: neutral", 100, 100, -0.5, 0.5, -0.5, 0.5},
        // The drawn cross is neutral as drawn, a pixel either side of its lines included.
        {"a pixel above the centre line", 100, 99, -0.5, 0.5, -0.5, 0.5},
        {"a pixel below the centre line", 100, 101, -0.5, 0.5, -0.5, 0.5},
        {"a pixel right of the centre", 101, 100, -0.5, 0.5, -0.5, 0.5},
        // The low-pass side cuts the highs over its area, the bass kept.
        {"a quarter down from the centre", 100, 125, -0.5, 0.5, -200, -3},
        {"half-way down", 100, 150, -1, 0.5, -200, -9},
        {"at the LOW PASS label", 100, 186, -3.5, 0.5, -200, -30},
        {"a pixel above the bottom row", 100, 197, -3.5, 0.5, -200, -30},
        // The high-pass side as it was.
        {"half-way up", 100, 50, -200, -30, -1, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        pad.drag(c.x, c.y, 200, 200);
        pad.release();
        const auto [low, high] = bands();
        EXPECT_GE(dB(low, low0), c.lowAtLeast);
        EXPECT_LE(dB(low, low0), c.lowAtMost);
        EXPECT_GE(dB(high, high0), c.highAtLeast);
        EXPECT_LE(dB(high, high0), c.highAtMost);
    }
}

TEST_F(DeckViews, ASeekIsHeardWhereTheCardShowsIt) {
    // A tone whose level rises with time: what is heard tells where in the track the deck plays.
    const double seconds = 20.0;
    std::vector<float> ramp(size_t(seconds * kRate));
    for (size_t i = 0; i < ramp.size(); ++i) {
        const double t = double(i) / kRate;
        ramp[i] = float((0.05 + 0.04 * t) * std::sin(2 * std::numbers::pi * 1000 * t));
    }
    auto track = makeTrack(QStringLiteral("ramp"), ramp);
    select(track);
    engine->play();
    NowPlayingController card(*engine);
    const std::vector<float> start = play(0.3);
    // Gain of the chain, from the known start (about 0.2 s in over the window below).
    const double g = rms(start, start.size() - size_t(0.05 * kRate)) * std::sqrt(2.0) / (0.05 + 0.04 * 0.27);
    for (double fraction : {0.58, 0.33, 0.8}) {
        SCOPED_TRACE(fraction);
        card.dragSeek(fraction);
        card.endSeek();
        const std::vector<float> v = play(0.3);
        const double heardAt = (rms(v, v.size() - size_t(0.05 * kRate)) * std::sqrt(2.0) / g - 0.05) / 0.04;
        EXPECT_NEAR(heardAt, fraction * seconds + 0.27, 0.5);
        EXPECT_NEAR(card.position(), fraction * seconds + 0.3, 0.35);
    }
}

TEST_F(DeckViews, FilterTrailKeepsFiftyPointsAndFadesAwayAfterEachRelease) {
    FilterPadController pad(*engine);
    engine->toggleEffects();
    for (int i = 0; i < 51; ++i) pad.drag(i, 10, 100, 100);
    ASSERT_EQ(pad.points().size(), 50u);
    EXPECT_EQ(pad.points().front().x, 0.01);   // the first point went
    EXPECT_TRUE(pad.isDragging());
    pad.drag(100, -100, 100, 100);             // outside the pad: the point is kept unclamped
    EXPECT_EQ(pad.points().back().y, -1.0);
    pad.release();
    EXPECT_FALSE(pad.isDragging());
    for (int pass = 1; pass <= 14; ++pass) clock.advance(0.05);
    EXPECT_EQ(pad.points().size(), 50u);       // 0.85^14 ≈ 0.103
    clock.advance(0.05);
    EXPECT_TRUE(pad.points().empty());         // 0.85^15 < 0.1

    // A second drag during the first fade: the first fade's last pass takes its points too.
    pad.drag(10, 10, 100, 100);
    pad.release();
    pad.drag(20, 20, 100, 100);
    EXPECT_EQ(pad.runningFades(), 2);
    for (int pass = 16; pass <= 21; ++pass) clock.advance(0.05);
    EXPECT_TRUE(pad.points().empty());
    pumpEvents();
    EXPECT_EQ(pad.runningFades(), 1);
    pad.release();
    for (int i = 0; i < 25; ++i) clock.advance(0.05);
    pumpEvents();
    EXPECT_EQ(pad.runningFades(), 0);
}

TEST_F(DeckViews, NowPlayingCardFollowsATransitionAndSeeksOnceOnRelease) {
    NowPlayingController card(*engine);
    EXPECT_FALSE(card.hasTrack());
    EXPECT_EQ(card.elapsedText(), QStringLiteral("0:00"));
    engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
    auto a = tone(QStringLiteral("Alpha"), 440, 20.0);
    auto b = tone(QStringLiteral("Beta"), 660, 20.0);
    a->setEnergy(0.456);
    a->setTimeSignature(QStringLiteral("3/4"));
    select(a);
    ASSERT_TRUE(load(b, 2, true));
    engine->play();
    play(1.5);
    EXPECT_TRUE(card.hasTrack());
    EXPECT_EQ(card.title(), QStringLiteral("Alpha"));
    EXPECT_EQ(card.bpmText(), QStringLiteral("124"));
    EXPECT_EQ(card.energyText(), QStringLiteral("46%"));
    EXPECT_EQ(card.meterText(), QStringLiteral("3/4"));
    EXPECT_TRUE(card.isPlaying());
    EXPECT_EQ(card.totalText(), QStringLiteral("0:20"));
    EXPECT_EQ(card.elapsedText(), QStringLiteral("0:01"));

    // A seek drag shows its place and seeks once, on release.
    card.dragSeek(0.25);
    card.dragSeek(0.5);
    card.dragSeek(2.0);   // beyond the bar's end: the duration
    EXPECT_EQ(card.position(), 20.0);
    card.dragSeek(0.5);
    EXPECT_EQ(card.elapsedText(), QStringLiteral("0:10"));
    EXPECT_NEAR(engine->position(), 1.5, 0.2);   // not sought yet
    card.endSeek();
    play(0.3);
    EXPECT_GE(engine->position(), 9.99);
    EXPECT_LE(engine->position(), 10.5);
    EXPECT_FALSE(card.isSeeking());

    QSignalSpy tracks(&card, &NowPlayingController::trackChanged);
    card.transition();
    ASSERT_TRUE(card.isTransitioning());
    bool sawBothWhileFading = false;
    for (int i = 0; i < 40 && engine->isTransitioning(); ++i) {
        play(0.25);
        sawBothWhileFading = sawBothWhileFading || card.isTransitioning();
    }
    EXPECT_TRUE(sawBothWhileFading);
    EXPECT_FALSE(card.isTransitioning());
    EXPECT_EQ(card.title(), QStringLiteral("Beta"));
    EXPECT_GE(tracks.count(), 1);
    EXPECT_EQ(card.meterText(), QStringLiteral("4/4"));   // none stored
    card.stop();
    EXPECT_FALSE(card.isPlaying());
}

// The tiles show a figure only where one was measured or given: a file played as it is (as
// --automix plays its files) and a track whose first analysis still runs hold zeros or the
// import's stand-ins there, which read as unknown, never as "0", "0%" or 120 BPM. Once the
// analysis lands on the record the card publishes its figures, and a change of the store that
// leaves the card's texts as they were publishes nothing.
TEST_F(DeckViews, NowPlayingTilesSayWhatIsNotKnownYetAndShowTheAnalysisOnceItLands) {
    NowPlayingController card(*engine);
    const auto importing = [](Track& t) {   // as the import stores a track before its analysis
        t.setBpm(120);
        t.setSmartBPM(120);
        t.setCamelotKey(QStringLiteral("8A"));
        t.setEnergy(0.5);
        t.setGenre(QStringLiteral("Unknown"));
        t.setIsAnalyzing(true);
    };
    const struct Case {
        const char* name;
        std::function<void(Track&)> state;
        const char *bpm, *key, *meter, *genre, *energy;
    } cases[] = {
        {"played as its file is", [](Track& t) { t.setGenre(QString()); }, "—", "—", "—", "—", "—"},
        {"first analysis running", importing, "—", "—", "—", "Unknown", "—"},
        {"analysis failed", [&](Track& t) { importing(t); markAnalysisFailed(t); }, "—", "—", "—", "Unknown", "—"},
        {"a catalogue's tempo and key",
         [](Track& t) {
             t.setSmartBPM(126);
             t.setCamelotKey(QStringLiteral("5A"));
             t.setEnergy(0.5);
         },
         "126", "5A", "4/4", "House", "50%"},
        {"analysed, its energy measured as none",
         [](Track& t) {
             t.setSmartBPM(127.6);
             t.setCamelotKey(QStringLiteral("9B"));
             t.setTimeSignature(QStringLiteral("3/4"));
             t.setEnergy(0);
             t.setAnalyzedDate(Clock::shared().currentDateTime());
         },
         "128", "9B", "3/4", "House", "0%"},
        {"analysed, analysed again",
         [](Track& t) {
             t.setSmartBPM(99.9);
             t.setCamelotKey(QStringLiteral("1A"));
             t.setEnergy(0.81);
             t.setAnalyzedDate(Clock::shared().currentDateTime());
             t.setIsAnalyzing(true);
         },
         "100", "1A", "4/4", "House", "81%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = makeTrack(QString::fromLatin1(c.name), sine(440, 1.0, kRate, 0.3));
        c.state(*t);
        select(t);
        ASSERT_EQ(engine->currentTrack(), t);
        EXPECT_EQ(card.bpmText().toStdString(), c.bpm);
        EXPECT_EQ(card.keyText().toStdString(), c.key);
        EXPECT_EQ(card.meterText().toStdString(), c.meter);
        EXPECT_EQ(card.genre().toStdString(), c.genre);
        EXPECT_EQ(card.energyText().toStdString(), c.energy);
    }

    // A file played as it is, then its analysis lands on the record.
    auto t = makeTrack(QStringLiteral("Landing"), sine(440, 1.0, kRate, 0.3));
    t->setGenre(QString());
    select(t);
    engine->play();
    play(0.2);
    for (const QString& text : {card.bpmText(), card.keyText(), card.meterText(), card.genre(), card.energyText()})
        EXPECT_EQ(text.toStdString(), "—");
    QSignalSpy details(&card, &NowPlayingController::detailsChanged);
    card.recordsChanged();   // the store changed, not this record
    EXPECT_EQ(details.count(), 0);
    AnalysisResult r;
    r.bpm = r.smartBPM = 123.8;
    r.camelotKey = QStringLiteral("4A");
    r.energy = 0.66;
    r.genre = QStringLiteral("Deep House");
    r.duration = 1.0;
    r.cueOut = 1.0;
    copyAnalysisInto(*t, r);
    t->setAnalyzedDate(Clock::shared().currentDateTime());
    card.recordsChanged();
    EXPECT_EQ(details.count(), 1);
    EXPECT_EQ(card.bpmText().toStdString(), "124");
    EXPECT_EQ(card.keyText().toStdString(), "4A");
    EXPECT_EQ(card.meterText().toStdString(), "4/4");
    EXPECT_EQ(card.genre().toStdString(), "Deep House");
    EXPECT_EQ(card.energyText().toStdString(), "66%");
    card.recordsChanged();
    EXPECT_EQ(details.count(), 1);
    engine->stop();
}

// Up Next's tempo and key badges show what was measured, as the now-playing card does: nothing
// while a track's first analysis runs (the import's stand-ins) or after it failed; the figures
// once it lands, and through a later analysis. The count is worded for one track or several.
TEST_F(DeckViews, UpNextRowsShowOnlyMeasuredFiguresAndCountInWords) {
    UpNextQueueModel queue(*engine);
    const auto importing = [](Track& t) {   // as the import stores a track before its analysis
        t.setBpm(120);
        t.setSmartBPM(120);
        t.setCamelotKey(QStringLiteral("8A"));
        t.setIsAnalyzing(true);
    };
    const auto analysed = [](Track& t) {
        t.setSmartBPM(127.6);
        t.setCamelotKey(QStringLiteral("9B"));
        t.setAnalyzedDate(Clock::shared().currentDateTime());
    };
    const struct Case {
        const char* name;
        std::function<void(Track&)> state;
        const char *tempo, *key;
    } cases[] = {
        {"first analysis running", importing, "", ""},
        {"analysis failed", [&](Track& t) { importing(t); markAnalysisFailed(t); }, "", ""},
        {"analysed", analysed, "128", "9B"},
        {"analysed, analysed again", [&](Track& t) { analysed(t); t.setIsAnalyzing(true); }, "128", "9B"},
        {"a catalogue's tempo and key",
         [](Track& t) {
             t.setSmartBPM(126);
             t.setCamelotKey(QStringLiteral("5A"));
         },
         "126", "5A"},
    };
    QVector<TrackPtr> tracks;
    for (const Case& c : cases) {
        tracks << tone(QString::fromLatin1(c.name), 440, 1.0);
        c.state(*tracks.back());
    }
    engine->setUpcomingTracks(tracks);
    ASSERT_EQ(queue.rowCount(), int(tracks.size()));
    for (int i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(queue.data(queue.index(i), UpNextQueueModel::TempoTextRole).toString().toStdString(), cases[i].tempo);
        EXPECT_EQ(queue.data(queue.index(i), UpNextQueueModel::KeyRole).toString().toStdString(), cases[i].key);
    }
    EXPECT_EQ(queue.totalCountText(), QStringLiteral("5 tracks"));

    // The first track's analysis lands on its record: the row shows it at the next look.
    AnalysisResult r;
    r.bpm = r.smartBPM = 123.8;
    r.camelotKey = QStringLiteral("4A");
    r.duration = 1.0;
    r.cueOut = 1.0;
    copyAnalysisInto(*tracks[0], r);
    tracks[0]->setIsAnalyzing(false);
    tracks[0]->setAnalyzedDate(Clock::shared().currentDateTime());
    QSignalSpy changed(&queue, &QAbstractItemModel::dataChanged);
    queue.sync();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(queue.data(queue.index(0), UpNextQueueModel::TempoTextRole).toString(), QStringLiteral("124"));
    EXPECT_EQ(queue.data(queue.index(0), UpNextQueueModel::KeyRole).toString(), QStringLiteral("4A"));

    engine->setUpcomingTracks({tracks[2]});
    EXPECT_EQ(queue.totalCountText(), QStringLiteral("1 track"));
    engine->setUpcomingTracks({});
    EXPECT_EQ(queue.totalCountText(), QStringLiteral("0 tracks"));
}

TEST_F(DeckViews, UpNextRowsFollowQueueEditsAndKeepTheirIdentity) {
    UpNextQueueModel queue(*engine);
    QAbstractItemModelTester tester(&queue, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(queue.totalCount(), 0);
    QVector<TrackPtr> tracks;
    for (int i = 0; i < 15; ++i) tracks << tone(QStringLiteral("T%1").arg(i), 440, 4.0);
    tracks[3]->setSmartBPM(127.9);
    tracks[4]->setSmartBPM(0);
    tracks[4]->setCamelotKey(QString());
    engine->setUpcomingTracks(tracks.mid(1));
    engine->setNextTrack(tracks[0]);
    EXPECT_EQ(queue.totalCount(), 15);
    ASSERT_EQ(queue.rowCount(), 10);
    EXPECT_EQ(rowTitles(queue).first(), QStringLiteral("T0"));
    EXPECT_TRUE(queue.data(queue.index(0), UpNextQueueModel::IsNextRole).toBool());
    EXPECT_FALSE(queue.data(queue.index(1), UpNextQueueModel::IsNextRole).toBool());
    EXPECT_EQ(queue.data(queue.index(3), UpNextQueueModel::TempoTextRole).toString(), QStringLiteral("128"));   // rounded
    EXPECT_EQ(queue.data(queue.index(4), UpNextQueueModel::TempoTextRole).toString(), QString());
    EXPECT_EQ(queue.data(queue.index(4), UpNextQueueModel::KeyRole).toString(), QString());

    // Play next: the row moves to the top (a move, not a remove and insert) and becomes next.
    QSignalSpy moved(&queue, &QAbstractItemModel::rowsMoved);
    QSignalSpy removed(&queue, &QAbstractItemModel::rowsRemoved);
    auto a = tone(QStringLiteral("Playing"), 440, 20.0);
    select(a);
    engine->setUpcomingTracks(tracks.mid(1));
    engine->setNextTrack(tracks[0]);
    moved.clear();
    removed.clear();
    queue.playNext(tracks[5]->id().toString(QUuid::WithoutBraces));
    ASSERT_TRUE(pumpUntil([&] { return !rowTitles(queue).isEmpty() && rowTitles(queue).first() == QStringLiteral("T5"); }, 5000))
        << rowTitles(queue).join(',').toStdString();
    EXPECT_GE(moved.count(), 1);
    EXPECT_TRUE(queue.data(queue.index(0), UpNextQueueModel::IsNextRole).toBool());
    EXPECT_EQ(queue.data(queue.index(0), UpNextQueueModel::NumberRole).toInt(), 1);

    // Skip: the row goes; the count follows.
    const int before = queue.totalCount();
    const QString skipped = rowTitles(queue).at(2);
    queue.skip(queue.data(queue.index(2), UpNextQueueModel::TrackIdRole).toString());
    pumpEvents();
    EXPECT_FALSE(rowTitles(queue).contains(skipped));
    EXPECT_EQ(queue.totalCount(), before - 1);

    // An edit of the list by the engine alone (a remote command, a regeneration) shows too.
    engine->setNextTrack(nullptr);
    engine->setUpcomingTracks({tracks[14], tracks[13]});
    EXPECT_EQ(rowTitles(queue), QStringList({"T14", "T13"}));
    engine->setUpcomingTracks({});
    EXPECT_EQ(queue.rowCount(), 0);
    EXPECT_EQ(queue.totalCount(), 0);
}

// What a view shows of each row, kept only from what the model reports (rows inserted with their
// data, then data changes with their roles), the way a list view's delegates learn it.
class ShownRows {
public:
    explicit ShownRows(UpNextQueueModel& m) : m_model(m) {
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            for (int r = first; r <= last; ++r) m_rows[id(r)] = read(r, {});
        });
        QObject::connect(&m, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                             for (int r = tl.row(); r <= br.row(); ++r) {
                                 m_rows[id(r)] = read(r, roles, m_rows.value(id(r)));
                                 for (int role : roles.isEmpty() ? QList<int>{0} : roles) ++m_reports[role];
                             }
                         });
        QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { ++m_resets; });
    }
    // "number title next" of every row as the view shows it.
    QStringList shown() const {
        QStringList out;
        for (int r = 0; r < m_model.rowCount(); ++r) out << m_rows.value(id(r));
        return out;
    }
    // "number title next" of every row as the model holds it now.
    QStringList truth() const {
        QStringList out;
        for (int r = 0; r < m_model.rowCount(); ++r) out << read(r, {});
        return out;
    }
    int reports(int role) const { return m_reports.value(role); }
    int resets() const { return m_resets; }
    void clearReports() { m_reports.clear(); }

private:
    QString id(int r) const { return m_model.data(m_model.index(r), UpNextQueueModel::TrackIdRole).toString(); }
    QString read(int r, const QList<int>& roles, const QString& before = {}) const {
        QStringList parts = before.isEmpty() ? QStringList{"", "", ""} : before.split('|');
        auto wanted = [&](int role) { return roles.isEmpty() || roles.contains(role); };
        const QModelIndex i = m_model.index(r);
        if (wanted(UpNextQueueModel::NumberRole)) parts[0] = m_model.data(i, UpNextQueueModel::NumberRole).toString();
        if (wanted(UpNextQueueModel::TitleRole)) parts[1] = m_model.data(i, UpNextQueueModel::TitleRole).toString();
        if (wanted(UpNextQueueModel::IsNextRole)) parts[2] = m_model.data(i, UpNextQueueModel::IsNextRole).toBool() ? "next" : "";
        return parts.join('|');
    }
    UpNextQueueModel& m_model;
    QHash<QString, QString> m_rows;
    QHash<int, int> m_reports;
    int m_resets = 0;
};

// Every republication reaches the view as row moves, insertions, removals and the changed roles
// of kept rows only; what the view then shows equals the list, and an unchanged row (or list)
// is reported to nobody.
TEST_F(DeckViews, UpNextRowsTellTheViewOnlyWhatChanged) {
    UpNextQueueModel queue(*engine);
    QAbstractItemModelTester tester(&queue, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ShownRows view(queue);
    QHash<QChar, TrackPtr> tracks;
    for (char c = 'A'; c <= 'P'; ++c) {
        auto t = Track::make();
        t->setTitle(QString(QChar(c)));
        tracks[QChar(c)] = t;
    }
    auto list = [&](const char* letters) {
        QVector<TrackPtr> out;
        for (const char* p = letters; *p; ++p) out << tracks[QChar(*p)];
        return out;
    };
    struct Case {
        const char* name;
        const char* queue;        // the engine's list after the change
        int numbersReported;      // rows told their place changed
        int titlesReported;       // rows told their title changed
    } cases[] = {
        {"first queue", "ABCDEFGHIJKL", 0, 0},
        {"the same again", "ABCDEFGHIJKL", 0, 0},
        {"after a transition: the head played, one more at the end", "BCDEFGHIJKLM", 9, 0},
        {"a track promoted to the head", "FBCDEGHIJKLM", 5, 0},
        {"a skip in the middle", "FBCEGHIJKLM", 6, 0},
        {"two swapped", "FBCEGHIJLK", 2, 0},
        {"a wholly new queue", "NOP", 0, 0},
        {"a track listed twice keeps its first place", "NONP", 0, 0},
        {"empty", "", 0, 0},
        {"back again", "ABC", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.clearReports();
        engine->setUpcomingTracks(list(c.queue));
        EXPECT_EQ(view.shown(), view.truth());
        QStringList titles;
        for (int r = 0; r < queue.rowCount(); ++r) titles << queue.data(queue.index(r), UpNextQueueModel::TitleRole).toString();
        QString expected;
        for (const char* p = c.queue; *p && expected.size() < UpNextQueueModel::kMaxRows; ++p) expected += QChar(*p);
        QStringList unique;
        for (QChar ch : expected)
            if (!unique.contains(ch)) unique << ch;
        EXPECT_EQ(titles, unique);
        EXPECT_EQ(view.reports(UpNextQueueModel::NumberRole), c.numbersReported);
        EXPECT_EQ(view.reports(UpNextQueueModel::TitleRole), c.titlesReported);
        EXPECT_EQ(view.reports(0), 0) << "a change reported without its roles";
    }
    // Swapped rows are moved, not removed and made again: their delegates go with them and only
    // the numbers follow.
    engine->setUpcomingTracks(list("ABCD"));
    view.clearReports();
    QSignalSpy moved(&queue, &QAbstractItemModel::rowsMoved);
    QSignalSpy removed(&queue, &QAbstractItemModel::rowsRemoved);
    engine->setUpcomingTracks(list("ADCB"));
    EXPECT_EQ(view.shown(), view.truth());
    EXPECT_GE(moved.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(view.reports(UpNextQueueModel::NumberRole), 2);

    // A field changed in the track itself shows at the next republication, on that row alone.
    view.clearReports();
    tracks['C']->setTitle(QStringLiteral("C renamed"));
    engine->setUpcomingTracks(list("ADCB"));
    EXPECT_EQ(view.shown(), view.truth());
    EXPECT_EQ(queue.data(queue.index(2), UpNextQueueModel::TitleRole).toString(), QStringLiteral("C renamed"));
    EXPECT_EQ(view.reports(UpNextQueueModel::TitleRole), 1);
    EXPECT_EQ(view.reports(UpNextQueueModel::NumberRole), 0);
    EXPECT_EQ(view.resets(), 0);
}

TEST_F(DeckViews, VolumeStripMutesRestoresAndShowsTheAutoGainTheEngineApplies) {
    MasterVolumeController strip(*engine);
    engine->setMasterVolume(0.8f);
    strip.toggleMute();
    EXPECT_EQ(engine->masterVolume(), 0.0f);
    EXPECT_TRUE(strip.mutedLook());
    EXPECT_EQ(strip.muteTooltip(), QStringLiteral("Unmute"));
    EXPECT_EQ(strip.gainText(), QStringLiteral("-100.0 dB"));
    // A slider drag to 0 does not replace what the button remembered.
    strip.setVolume(0.3);
    strip.setVolume(0.0);
    strip.toggleMute();
    EXPECT_EQ(engine->masterVolume(), 0.8f);
    strip.setVolume(1.0);
    EXPECT_EQ(strip.gainText(), QStringLiteral("0.0 dB"));
    EXPECT_EQ(strip.symbol(), QStringLiteral("speaker.wave.3.fill"));

    // The marker and the engine read the setting alike: absent is off for both.
    auto t = Track::make();
    t->setNormalizedGain(-6.0);
    struct Case {
        QVariant stored;
        bool on;
    } cases[] = {{QVariant(), false}, {QVariant(true), true}, {QVariant(false), false}, {QVariant(QStringLiteral("true")), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        if (c.stored.isValid()) UserDefaults::standard().set("autoGainEnabled", c.stored);
        else UserDefaults::standard().remove("autoGainEnabled");
        EXPECT_EQ(strip.autoGainActive(), c.on);
        EXPECT_EQ(engine->autoGainAdjusted(t, 1.0f) != 1.0f, c.on);
    }
}

TEST_F(DeckViews, VolumeReportsToTheVoiceBridgeAreCoalescedWhileTheSliderMoves) {
    // The reports as the voice backend receives them.
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());
    makeEngine();
    clock.advance(0.11);
    engine->setMasterVolume(1.0f);
    ASSERT_TRUE(waitForVoiceBackend());
    const auto delivered = [&] { return pumpUntil([&] { return engine->wemboBridge().pendingRequests() == 0; }, 5000); };
    MasterVolumeController strip(*engine);
    auto volumeEvents = [&] {
        QVector<int> out;
        for (const QJsonObject& e : backend.events(QStringLiteral("volume_change")))
            out << e.value(QStringLiteral("data")).toObject().value(QStringLiteral("volume")).toInt();
        return out;
    };
    clock.advance(1.0);
    ASSERT_TRUE(delivered());
    const int before = int(volumeEvents().size());
    // A one-second drag with a change every 10 ms; each report is delivered before the next, so
    // they arrive in the order sent.
    for (int i = 1; i <= 100; ++i) {
        strip.setVolume(i / 100.0);
        clock.advance(0.01);
        ASSERT_TRUE(delivered());
    }
    clock.advance(0.5);
    ASSERT_TRUE(delivered());
    const QVector<int> sent = volumeEvents().mid(before);
    EXPECT_LE(sent.size(), 6);
    EXPECT_GE(sent.size(), 3);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.first(), 1);     // the first change goes at once
    EXPECT_EQ(sent.last(), 100);    // and the last value always arrives
}

TEST_F(DeckViews, SettingsChoicesStatusRowsAndStemServerShowTheRealState) {
    FeatureFlags flags(home.defaults());
    PythonServerManager server(home.file(QStringLiteral("no-stem-engine")), 18766);
    DJSettingsController panel(*engine, flags, &server);

    // Where the tracks come from.
    engine->setMixingMode(MixingMode::currentPlaylist);
    EXPECT_EQ(panel.sourceName(), QStringLiteral("All Playlists"));
    EXPECT_EQ(panel.noteLine(), QStringLiteral("Tracks will be selected from: All Playlists"));
    auto list = Playlist::make(QStringLiteral("Warm Up"));
    engine->setCurrentPlaylist(list);
    EXPECT_EQ(panel.noteLine(), QStringLiteral("Tracks will be selected from: Warm Up"));
    engine->setMixingMode(MixingMode::allPlaylists);
    EXPECT_EQ(panel.noteLine(), QString());
    EXPECT_EQ(panel.sourceName(), QStringLiteral("Warm Up"));
    engine->setBiometricExpandedFromPlaylist(true);
    EXPECT_EQ(panel.wasLine(), QStringLiteral("was: Warm Up"));
    EXPECT_TRUE(panel.noteLine().contains(QStringLiteral("reverts when workout ends")));
    engine->setBiometricExpandedFromPlaylist(false);

    // The stem server card shows the manager's state; a failed start is an error, not "Running".
    EXPECT_EQ(panel.serverText(), QStringLiteral("Stopped"));
    EXPECT_FALSE(panel.stemDetection());
    QSignalSpy serverChanged(&panel, &DJSettingsController::serverChanged);
    server.startServer();
    EXPECT_EQ(panel.serverText(), QStringLiteral("Error: Prerequisites not met"));
    EXPECT_EQ(panel.serverState(), int(ServerStatus::Kind::error));
    EXPECT_GE(serverChanged.count(), 1);
    flags.setUseStemBasedVocalDetection(true);
    EXPECT_TRUE(panel.stemDetection());

    // The AI DJ rows follow the engine: nothing is "Active" while nothing plays.
    EXPECT_EQ(panel.analysisStatus(), QStringLiteral("Idle"));
    auto t = tone(QStringLiteral("x"), 440, 5.0);
    select(t);
    engine->play();
    EXPECT_EQ(panel.analysisStatus(), QStringLiteral("Active"));
    EXPECT_EQ(panel.queueStatus(), QStringLiteral("Intelligent"));
    engine->setAutoTransitionEnabled(false);
    EXPECT_EQ(panel.queueStatus(), QStringLiteral("Manual"));
    EXPECT_EQ(panel.energyStatus(), QStringLiteral("Off"));
}

TEST_F(DeckViews, RecordingCardShowsTheSavedFilesAndTellsOfAStopThatSavedNothing) {
    MixRecordingController card(*engine);
    QStringList revealed;
    card.setRevealer([&](const QString& path) {
        revealed << path;
        return true;
    });
    auto t = tone(QStringLiteral("rec"), 440, 10.0);
    select(t);
    engine->play();
    card.toggleRecording();
    ASSERT_TRUE(card.isRecording());
    play(1.2);
    EXPECT_EQ(card.elapsedText(), deck::formatMinutesSeconds(engine->mixRecorder().recordingDuration()));

    card.toggleRecording();
    // Pressed again while the files are still being finished: told, not sent to the engine again.
    if (card.isStopping()) {
        card.toggleRecording();
        EXPECT_FALSE(card.errorMessage().isEmpty());
        card.dismissError();
    }
    ASSERT_TRUE(pumpUntil([&] { return card.showingRecordingSaved(); }, 20000));
    ASSERT_TRUE(card.savedRecordingURL() && card.savedCSVURL());
    EXPECT_TRUE(QFileInfo::exists(card.savedRecordingURL()->toLocalFile()));
    EXPECT_TRUE(QFileInfo::exists(card.savedCSVURL()->toLocalFile()));
    EXPECT_TRUE(card.savedMessage().contains(card.savedRecordingURL()->fileName()));
    EXPECT_TRUE(card.savedMessage().contains(card.savedCSVURL()->fileName()));
    // And where they are.
    EXPECT_TRUE(card.savedMessage().contains(QStringLiteral("📂 Folder: ") +
                                             QFileInfo(card.savedRecordingURL()->toLocalFile()).absolutePath()))
        << card.savedMessage().toStdString();
    card.openFolder();
    EXPECT_EQ(revealed, QStringList({card.savedRecordingURL()->toLocalFile()}));   // the audio, not the list
    card.dismissSaved();
    EXPECT_TRUE(card.errorMessage().isEmpty());

    // A stop while nothing records (a second stop by another path) is told to the user and the
    // saved files stay as they were.
    const QUrl saved = *card.savedRecordingURL();
    engine->stopRecording();
    EXPECT_FALSE(card.errorMessage().isEmpty());
    EXPECT_EQ(card.errorTitle(), QStringLiteral("Recording Not Saved"));
    EXPECT_FALSE(card.showingRecordingSaved());
    EXPECT_EQ(*card.savedRecordingURL(), saved);
    card.dismissError();

    // A write failure that ended a recording and kept what came before it is not "not saved".
    const QString kept = QStringLiteral("No space left on device. The recording stopped after 00:01:02; what was "
                                        "recorded until then is saved in Mix.m4a with its tracklist.");
    Q_EMIT engine->recordingFailed(kept);
    EXPECT_EQ(card.errorTitle(), QStringLiteral("Recording Stopped"));
    EXPECT_TRUE(card.errorMessage().endsWith(kept)) << card.errorMessage().toStdString();
    EXPECT_EQ(MixRecordingController::tracklistBeside(QUrl::fromLocalFile("/m/Mix 1.m4a")), QUrl::fromLocalFile("/m/Mix 1.csv"));
}
