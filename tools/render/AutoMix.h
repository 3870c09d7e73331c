// The engine's automatic mix rendered offline: Intelligent Crossfade (or DJ Mix), the first track
// selected and played, every track the library. The offline output is driven block by block while a
// manual clock advances by each block's length, so the 0.1 s position timer, the crossfade step
// runner and every other timer fire in render time; loads and other background work finish before
// the next block (they take no render time). Used by ryvo-render --automix, the end-to-end test
// and the transition benchmark; the engine's rendered DJ-mix tests settle their blocks the same way.
// GUI thread.
#pragma once

#include "library/Track.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <optional>
#include <vector>

namespace ryvo {
class DJEngine;
}

namespace ryvo::tools {

struct AutoMixOptions {
    double sampleRate = 44100.0;
    int blockSize = 512;
    double maxSeconds = 1800.0;       // stops after this much audio even if the mix goes on
    float masterVolume = 1.0f;
    double tailSeconds = 0.5;         // rendered after playback has stopped
    // When this many tracks have played (0: no limit) the last one plays to its end and the mix
    // stops there: automatic transitions are switched off, and one forced at the very end stops
    // playback before any of it is heard.
    int maxTracks = 0;
    // When above 0: the render stops `afterTransitionSeconds` after this many transitions ended
    // (measuring needs the transitions, and the incoming deck alone long enough to show its own
    // level, not the rest of the last track).
    int maxTransitions = 0;
    double afterTransitionSeconds = 20.0;
    // DJ Mix in place of Intelligent Crossfade: the timing decision and the transition plan run.
    bool djMix = false;
    // DJ Mix: every transition runs this strategy (index 0 to 9) in place of the chosen one.
    std::optional<int> strategy;
    // Called after each block with the engine (benchmarks read state or time operations here).
    std::function<void(DJEngine&)> afterBlock;
    // Called once the first track is loaded, before playback starts (a test switches on the
    // engine's discovery mode here).
    std::function<void(DJEngine&)> beforePlay;
    // Keep each deck's own output (after its fader, before the master) beside the mix, frame for
    // frame, and where each deck's track stood after every block.
    bool deckStems = false;
};

// Where both decks' tracks stood (seconds into each track) when the render reached `frame`.
struct AutoMixDeckTrace {
    int64_t frame = 0;
    double position[2] = {0, 0};
};

struct AutoMixTransition {
    QString from, to;
    int64_t startFrame = 0, endFrame = 0;   // render frames where isTransitioning rose and fell
    double crossfadeSeconds = 0;            // the fade the engine recorded
    bool completed = false;                 // the incoming track became the current one
    // DJ Mix: why it went (the timing decision's reason, or what else started it) and its plan.
    QString reason;
    bool planned = false;
    int bars = 0;
    double plannedSeconds = 0;
    QString strategy;
    double entrySeconds = 0;                // where the plan has the incoming track enter
    // Where the outgoing track stood when the transition began, and the incoming one when it ended
    // (seconds into each track, from the frames their decks had rendered).
    double outgoingPosition = 0, incomingPositionAtEnd = 0;
    // The outgoing deck (1 or 2) and both tracks.
    int fromDeck = 0;
    TrackPtr fromTrack, toTrack;
};

struct AutoMixResult {
    std::vector<float> audio;            // interleaved stereo at options.sampleRate
    QVector<AutoMixTransition> transitions;
    QStringList playOrder;               // titles as each became the current track
    QStringList log;                     // the engine's log lines
    // Render cost: seconds spent in the output callbacks, frames, split by transition state.
    double renderSecondsInTransition = 0, renderSecondsOutside = 0;
    int64_t framesInTransition = 0, framesOutside = 0;
    // Main-thread time of each crossfade step callback and of each 0.1 s timer callback (the
    // position tick; a tempo ramp's tick too while one runs), seconds.
    std::vector<double> stepSeconds, tickSeconds;
    // With options.deckStems: each deck's output after its fader (interleaved stereo, frame k
    // beside the mix's frame k) and the decks' positions after every block.
    std::vector<float> deckAudio[2];
    std::vector<AutoMixDeckTrace> deckTrace;
};

// A library track for an audio file: the title is the file's base name, the duration that of the
// decoded audio; `bpm` (when above 0) is its tempo. Nothing when the file does not decode.
TrackPtr trackForFile(const QString& path, double bpm = 0.0, QString* error = nullptr);
// A library track for an audio file analysed as the library's import does (tempo, beat grid, key,
// genre, energy and its curve, vocals, loudness, provisional cue points); the title is the file's
// base name. Nothing (and a reason) when the file does not decode or the analysis fails.
TrackPtr analysedTrackForFile(const QString& path, QString* error = nullptr);

// A test seam: the track's analysis made wrong on purpose, so that a check can be shown to catch
// it. Its beat grid moves `shiftSeconds` later, and its tempo (and the grid's spacing, from its
// first beat) is multiplied by `tempoFactor` (0.5: read at half time; 2/3: a 2:3 reading).
void misplaceBeatGrid(Track& track, double shiftSeconds, double tempoFactor);

// One line per transition, e.g. "transition 1: a → b at 23.00 s, crossfade 5.00 s"; a planned one
// adds its reason, length in bars, strategy and entry point.
QString describe(const AutoMixTransition& t, int index, double sampleRate);

// The transitions as JSON for measuring tools: per transition its frames and seconds in the mix,
// the outgoing deck, reason, plan, and for both tracks their tempo, beat grid, meter and the bar
// lines the engine lays over the grid; with a deck trace, where both decks stood over the
// transition and `marginSeconds` either side (long enough for each deck's own beat to be read
// against its grid where it plays alone, before and after the overlap).
QJsonObject transitionsJson(const AutoMixResult& result, double sampleRate, double marginSeconds = 30.0);

// Runs what the GUI thread has been handed, and lets background work (loads, analyses of cue
// points, structure and vocals) finish first: offline, it takes no render time. Whatever a result
// starts in turn finishes too, so every reading the app would have is there before the next block,
// however long it takes, and the same render gives the same mix on a loaded machine or an idle one.
void settle();

// While one lives (made before the engine, gone after it): the live analyser's readings follow the
// rendered blocks (the caller runs audioAnalyzer().processPending() after each), and the cue
// points' fallback entry takes a fixed draw, in place of a worker thread's pace and a random number.
struct DeterministicReadings {
    DeterministicReadings();
    ~DeterministicReadings();
    DeterministicReadings(const DeterministicReadings&) = delete;
    DeterministicReadings& operator=(const DeterministicReadings&) = delete;
};

AutoMixResult runAutoMix(const QVector<TrackPtr>& tracks, const AutoMixOptions& options = {});

} // namespace ryvo::tools
