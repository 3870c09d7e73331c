// The executors of the DJ-mix strategies and the frame they run in. An executor moves the two
// deck volumes and the six equaliser gains (outgoing and incoming bass, mid, high) over the
// crossfade; everything it needs of the engine goes through `Frame`, which the engine's crossfade
// frame provides (DJEngineCrossfade.cpp) and tests fake. A stepped executor only says what its
// set-up does and what one step does at a progress value; the conventions every step shares
// (deck mapping and loudness correction of the volumes, the drift correction every fifth step,
// the progress lines) are applied once, here. Adding a strategy is one file with its class and one
// row in makeExecutor(). GUI thread only.
#pragma once

#include "analysis/structure/PhraseAlignmentEngine.h"
#include "analysis/structure/TrackStructureAnalyzer.h"
#include "engine/planning/StrategySelection.h"
#include "engine/transitions/CrossfadeAudioMonitor.h"
#include "platform/audio/EqNode.h"

#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>

namespace ryvo::transitions {

// A quarter turn: the equal-power curves run cos and sin over it.
inline constexpr double kHalfPi = std::numbers::pi / 2;

// A 0 to 1 share as a whole percent for the log lines (truncated: "99" until it is all there).
inline QString percent(double share) { return QString::number(int(100.0 * share)); }

// The six units, resolved once per crossfade.
struct EqUnits {
    audio::EqNode* outBass = nullptr;
    audio::EqNode* outMid = nullptr;
    audio::EqNode* outHigh = nullptr;
    audio::EqNode* inBass = nullptr;
    audio::EqNode* inMid = nullptr;
    audio::EqNode* inHigh = nullptr;
    bool complete() const { return outBass && outMid && outHigh && inBass && inMid && inHigh; }
};

// Where the outgoing deck stands in its track's structure, for strategies that time their moves to
// the end of the playing section. Empty parts where the track or its analyses are missing.
struct OutgoingStructure {
    double position = 0;                                    // seconds into the outgoing track
    std::optional<TrackSection> section;                    // the section playing at `position`
    std::optional<QVector<PhraseBoundary>> phraseBoundaries;
};

class Frame {
public:
    virtual ~Frame() = default;
    virtual const EqUnits& eq() const = 0;
    // Volumes 0…1 before loudness correction: the outgoing one to the outgoing deck's fader.
    virtual void setVolumes(float outgoing, float incoming) = 0;
    virtual CrossfadeMonitorState monitorState() const = 0;
    virtual void microNudge() = 0;
    virtual void log(const QString& line) = 0;
    // The step clock (the engine's runCrossfadeSteps): onStep(step, progress) on every tick, a
    // final onStep(steps, 1.0), then `done`.
    virtual void runSteps(int steps, double duration, std::function<void(int, double)> onStep, std::function<void()> done) = 0;
    // `then` after `seconds`; never when the transition has been stopped meanwhile.
    virtual void pause(double seconds, std::function<void()> then) = 0;

    // What some strategies read of the tracks; the defaults stand for decks without tracks.
    // The vocal clash measured when the transition was prepared, 0 to 1.
    virtual float vocalClashSeverity() const { return 0.0f; }
    // The genre of the track on the outgoing (or incoming) deck; nothing without a track.
    virtual std::optional<QString> genre(bool outgoing) const {
        (void)outgoing;
        return std::nullopt;
    }
    // The live analyser's verdict on the music playing now; nothing before its first result.
    virtual std::optional<bool> liveVocalSection() const { return std::nullopt; }
    virtual OutgoingStructure outgoingStructure() const { return {}; }
    // One bar at the tempo the transition was planned with; nothing when no plan says.
    virtual std::optional<double> barSeconds() const { return std::nullopt; }
    // One beat at the tempo the transition was planned with (a quarter of the bar where the plan
    // gives no meter); nothing when no plan says.
    virtual std::optional<double> beatSeconds() const {
        const std::optional<double> bar = barSeconds();
        return bar ? std::optional<double>(*bar / 4) : std::nullopt;
    }
    // Seconds on the engine's clock (diagnostic lines only).
    virtual double now() const { return 0.0; }
};

// One step's deck volumes, before loudness correction.
struct Volumes {
    float outgoing = 1, incoming = 0;
};

class Executor : public std::enable_shared_from_this<Executor> {
public:
    virtual ~Executor() = default;
    // Runs the whole executor over `duration` seconds; `done` when its run has ended.
    virtual void run(const std::shared_ptr<Frame>& frame, double duration, std::function<void()> done) = 0;
    // Seconds from the run's start until the incoming deck is heard alone (the level trim is
    // planned for where the incoming track stands then).
    virtual double handoverSeconds(const Frame& frame, double duration) const {
        (void)frame;
        return duration;
    }
    // Seconds from the run's start where the incoming deck's level is to meet the level the
    // outgoing deck left, where that comes before the handover: a run whose outgoing track rings
    // on as an echo after its own signal is gone has the incoming deck carry the mix from then on.
    // None: at the handover.
    virtual std::optional<double> levelMatchSeconds(const Frame& frame, double duration) const {
        (void)frame;
        (void)duration;
        return std::nullopt;
    }
    // Seconds from the run's start where this strategy has its own moment for the incoming
    // track's drop to begin; nothing where the drop is to meet the outgoing section's end.
    virtual std::optional<double> incomingDropSeconds(const Frame& frame, double duration) const {
        (void)frame;
        (void)duration;
        return std::nullopt;
    }
};

class BassFollow;

// An executor driven by the step clock. After each step its bass gains follow the bass heard
// (BassFollow.h): the outgoing bass is not cut while the incoming deck carries none.
class SteppedExecutor : public Executor {
public:
    void run(const std::shared_ptr<Frame>& frame, double duration, std::function<void()> done) override;
    double handoverSeconds(const Frame& frame, double duration) const override {
        (void)frame;
        return runSeconds(duration);
    }
    // Where the run hands the bass over, when its curves say.
    std::optional<double> incomingDropSeconds(const Frame& frame, double duration) const override {
        const std::optional<double> p = bassHandoverProgress();
        return p ? std::optional<double>(*p * handoverSeconds(frame, duration)) : std::nullopt;
    }
    // One step: sets the gains (through frame.eq()) and returns the volumes. Public for tests.
    virtual Volumes step(Frame& frame, int step, double progress) = 0;
    // The set-up before the first step; it may read the planned duration.
    virtual void setUp(Frame& frame) = 0;
    // The planned duration; run() sets it before the set-up (tests set it themselves).
    void setDuration(double seconds) { m_duration = seconds; }
    double duration() const { return m_duration; }

protected:
    double m_duration = 0;
    virtual int steps() const { return 100; }
    virtual double runSeconds(double duration) const { return duration; }
    // The progress at which the curves start to hand the bass (or the whole outgoing deck) over:
    // the incoming drop belongs there, not still under a cut bass or after the outgoing deck has
    // gone. Nothing: the curves have no such moment (the drop meets the outgoing section's end).
    virtual std::optional<double> bassHandoverProgress() const { return std::nullopt; }
    // Whether the step prints the mid-crossfade progress lines.
    virtual bool reportsProgress() const { return true; }

private:
    std::shared_ptr<BassFollow> m_bassFollow;
};

// The three-segment volume curve of the monitor-driven strategies: the incoming deck comes up
// first (to 0.7 by 40 %), both meet (1.0 → 0.85, 0.7 → 0.95 by 60 %), then the outgoing deck
// leaves on a quarter cosine while the incoming one reaches 1.
Volumes crossfadeGains(double progress);

// The bass gains (dB) at share `t` (0 to 1) of a bass swap: the outgoing bass falls as the
// incoming one rises, each on a power curve (26·log10 of the quarter cosine and sine), so the two
// together stay within about a decibel of one full bass and are never both within 3 dB of full
// (each is at −3.9 dB half-way). A straight line in decibels left both at −12 dB half-way: a bass
// 9 dB down, which on a long run is seconds of a hole in the mix. Floored at the swap's −24 dB.
struct BassGains {
    float outgoing = 0, incoming = -24;
};
BassGains bassCrossing(double t);

// "🔍 EQ MID-XFADE [25%] OUT B=… M=… H=… | IN B=… M=… H=… | vol out=… in=…"
QString progressLine(int step, const EqUnits& eq, Volumes v);

// Both decks' tracks of vocal-heavy genres: a clash is then likely even where none was measured.
bool bothGenresVocalHeavy(const Frame& frame);

// The executor of a strategy; `fellBack` says whether it runs on another strategy's curves
// (none does now: every strategy has its own).
std::shared_ptr<Executor> makeExecutor(planning::TransitionStrategy strategy, bool* fellBack = nullptr);

} // namespace ryvo::transitions
