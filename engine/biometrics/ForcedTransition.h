// Heart-rate forced transitions as plain decisions: smoothing the target readings, whether the
// target has held steady, whether a forced transition may run now (and why not), which track it
// should bring in, and what a finished transition leaves behind for the heart rate. Nothing here
// touches the engine or a live Track: DJEngineBiometrics.cpp copies the values in, applies the
// answer and writes the log lines it is given. Any thread; the engine calls it on the GUI thread.
#pragma once

#include "engine/EngineTypes.h"

#include <QDateTime>
#include <QPair>
#include <QString>
#include <QUuid>
#include <QVector>
#include <optional>

namespace ryvo::biometrics {

constexpr int kForceTransitionBPMDelta = 8;      // a target this far from the music asks for a forced transition
constexpr double kTransitionDelay = 12;          // seconds between scheduling and running one
constexpr double kSmoothingWindow = 45;          // seconds a reading is kept and weighed
constexpr double kStabilityRequirement = 20;     // seconds of readings the stability test looks at
constexpr double kForcedTransitionCooldown = 120;
constexpr double kMinimumPlayTime = 60;
constexpr int kTimePitchTolerance = 5;           // closer than this, tempo matching closes the gap

// Readings outside this range are not a tempo anyone trains to (a sensor fault, a sender's bug);
// they never enter the history.
constexpr int kMinReading = 30;
constexpr int kMaxReading = 250;
bool isAcceptableReading(double bpm);

using BPMHistory = QVector<QPair<int, QDateTime>>;
// Readings kept at most, however fast a sender sends (a watch sends about one a second; this holds
// 45 s of readings at 11 a second). Beyond it the oldest go first.
constexpr qsizetype kMaxHistoryReadings = 512;

// Appends the reading, drops those older than 45 s (and the oldest beyond kMaxHistoryReadings)
// and answers the mean weighted by recency (max(1 − age/45, 0.1)), rounded half away from zero.
int recordBPM(BPMHistory& history, int bpm, const QDateTime& now);
// At least two readings in the last 20 s, less than 7 BPM apart, the oldest of them 15 s old.
bool isTargetStable(const BPMHistory& history, const QDateTime& now);

struct EligibilityInput {
    std::optional<double> secondsSinceLastForced;
    double activeDeckPosition = 0;
    std::optional<double> currentTempo;   // the playing track's smartBPM
    bool stable = false;
};
struct Eligibility {
    bool allowed = false;
    QString reason;   // empty when allowed
};
// Cooldown, minimum play time, tempo already close, stability, in that order. A current tempo
// that is not a number skips the closeness test.
Eligibility transitionEligibility(const EligibilityInput& in, int target);

// Whether a new smoothed target asks for a forced transition: it must have moved at least 8 BPM
// from the tempo that is playing. (Measured against the previous smoothed target instead, a real
// watch stream never gets there: the weighted mean moves a few BPM per reading.)
bool targetCallsForTransition(int smoothed, std::optional<double> playingTempo);

// ---- the incoming track ----

struct TrackRecord {
    QUuid id;
    QString title;
    double bpm = 0;   // smartBPM
};

struct IncomingChoice {
    enum class Kind { useIdleDeck, loadFromQueue, nothing };
    Kind kind = Kind::nothing;
    int queueIndex = -1;   // loadFromQueue: the candidate's place in Up Next
    QStringList lines;     // what to log, in order
};

// The idle deck's track when it is within 5 BPM of the target, else the first Up Next track that
// is not that track. `target` none (cleared meanwhile) always replaces the idle deck's track.
IncomingChoice chooseIncoming(int idleDeck, const std::optional<TrackRecord>& onIdleDeck, std::optional<int> target,
                              const QVector<TrackRecord>& upNext);

// Tempo as the log lines print it: its whole part, or "?" when it has none.
QString tempoText(double bpm);

// ---- after a transition ----

struct FollowUp {
    enum class Kind {
        nothing,           // on target: nothing to say
        unusableTempo,     // the new track's tempo is not a number: the follow-up is skipped
        askEligibility,    // still far from the target with automatic transitions on
        withinTolerance,   // close enough (or automatic transitions off): tempo matching handles it
    };
    Kind kind = Kind::nothing;
    qint64 current = 0;      // whole tempo of the new track
    qint64 difference = 0;   // |current − target|
};
FollowUp followUpAfterTransition(double incomingBPM, int target, bool autoTransitionEnabled);

} // namespace ryvo::biometrics
