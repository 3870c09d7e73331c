// Cue points of one track from its audio: the entry answers at once with cue points from genre
// rules and hands the real work to a background worker. The worker finds and checks the file,
// streams it mixed to mono into RMS energy windows (2048 samples every 512), picks energy onsets
// ("beats") and drops, and builds the entry, exit, buildups and drops from them. When the audio
// cannot be read in full it falls back to the file's duration and tempo, and when nothing can be
// read to a simulation from the track's metadata. Every completed analysis is posted on the GUI
// thread as the notification "intelligentCuePointsReady" (trackId, trackTitle, cuePoints).
//
// Threads: analyze() on the GUI thread; the analysis on the analyser's own pool (two workers);
// the post on the GUI thread. The track's fields are copied on the GUI thread before the work
// starts, so the worker never reads the library record. At most two whole-file reads run at once
// in the process (fullFileAnalysisSlots()); a read holds one energy value per 512 samples, never
// the decoded file. Where the file is decoded anyway (a deck's load), those values are gathered
// from the samples there (energyOf) and the analysis reads them instead of decoding the file again.
#pragma once

#include "analysis/structure/CuePoints.h"
#include "library/Track.h"
#include "platform/decode/AudioFile.h"

#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ryvo {

class IntelligentCuePointAnalyzer {
public:
    using OptimalCuePoints = ryvo::OptimalCuePoints;
    using DropPoint = ryvo::DropPoint;
    using DropIntensity = ryvo::DropIntensity;

    // What the analysis reads of a track, copied where the track lives.
    struct TrackInfo {
        QUuid id;
        QString title;
        double duration = 0;
        double bpm = 0;
        QString genre;
        double cueIn = 0;
        std::optional<QUrl> fileURL;

        static TrackInfo of(const Track& track);
        QString key() const;   // upper-case UUID string: the cache key
    };

    // Labels of the two kinds of result.
    static inline const QString kRealAnalysis = QStringLiteral("REAL ANALYSIS");
    static inline const QString kSimulation = QStringLiteral("simulation");

    // Called on the GUI thread with each result just before it is posted: the engine builds the
    // track's planning profile here.
    using ProfileHook = std::function<void(const TrackPtr& track, const QUrl& url)>;
    // Where a finished analysis goes (cue points and label); the default posts the notification.
    using Deliver = std::function<void(const OptimalCuePoints& cues, const QString& label)>;
    // Uniform draw from [0.8, 1.3] for the default entry of an unrecognised genre.
    using Draw = std::function<double()>;

    // ---- entry, reading, notification ----
    // Logs, returns the default cue points and starts the analysis in the background. With a
    // `context`, the result is dropped when that object is gone by the time it is ready.
    // What the analysis reads of a track's audio (see energyOf), when it is given.
    struct AudioEnergy;
    using AudioEnergyPtr = std::shared_ptr<const AudioEnergy>;
    // With `energy`, gathered from the track's samples where they were decoded, the analysis reads
    // that instead of the file.
    static OptimalCuePoints analyze(const TrackPtr& track, const QUrl& url, ProfileHook profile = {},
                                    QObject* context = nullptr, AudioEnergyPtr energy = {});
    // The whole analysis on the calling thread; `deliver` receives the result (not called when
    // the analysis ends without one).
    static void runAnalysis(const TrackInfo& track, const QUrl& url, const Deliver& deliver,
                            const AudioEnergyPtr& energy = {});
    static bool analyzeEnergy(const TrackInfo& track, const AudioEnergy& energy, const Deliver& deliver);
    static std::optional<QUrl> resolveAudioURL(const QUrl& url);
    static bool validateAudioFile(const QUrl& url);
    static bool analyzeWithAudioFile(const TrackInfo& track, const QUrl& url, const Deliver& deliver);
    static bool analyzeWithPlayerData(const TrackInfo& track, const QUrl& url, const Deliver& deliver);
    static bool analyzeWithPlayerURL(const TrackInfo& track, const QUrl& url, const Deliver& deliver);
    static void resetAnalysisState();
    static void postCuePointsReady(const TrackInfo& track, const OptimalCuePoints& cues, const QString& label);

    // ---- energy windows, beats, drops ----
    struct EnergyWindows {
        std::vector<float> energies;   // RMS of each window of the peak-normalised mono signal
        std::vector<double> times;     // start of each window, seconds
        double analysedDuration = 0;   // mono samples / sample rate
    };
    // Mono signal in, block by block; holds one sum per 512 samples.
    class EnergyAccumulator {
    public:
        // Two channels are averaged; any other count uses the first channel alone.
        void addFrames(const float* const* channels, int channelCount, int64_t frames);
        void addMono(const float* samples, int64_t count);
        int64_t samples() const { return m_samples; }
        float peak() const { return m_peak; }
        // The windows of the signal divided by its peak (unchanged when the peak is 0).
        EnergyWindows finish(double sampleRate, bool logPeaks = true) const;

    private:
        void add(float v);
        std::vector<double> m_blockSums;
        double m_current = 0;
        int m_inBlock = 0;
        int64_t m_samples = 0;
        float m_peak = 0;
    };
    // The energy of a whole decoded file at its own rate, as the file's analysis would read it.
    struct AudioEnergy {
        EnergyAccumulator accumulator;
        double sampleRate = 0;
        int channels = 0;
    };
    static AudioEnergyPtr energyOf(const DecodedAudio& audio);
    // Windows of an already normalised mono signal.
    static EnergyWindows computeEnergyWindows(const std::vector<float>& samples, double sampleRate);
    // Beats, drops and cue points; nothing with fewer than 11 windows.
    static std::optional<OptimalCuePoints> detectBeatsAndDrops(const std::vector<float>& energies,
                                                              const std::vector<double>& times, const TrackInfo& track,
                                                              double analysedDuration);
    static std::vector<double> detectBeats(const std::vector<float>& energies, const std::vector<double>& times);
    // Drops in one pass over the windows (each window is visited a bounded number of times).
    static std::vector<DropPoint> detectDrops(const std::vector<float>& energies, const std::vector<double>& times,
                                              double tempo);
    // short below 24 beats, standard below 48, extended from 48 on.
    static DropIntensity intensityForBeats(double beats);
    // The smoothed energies the drop detection works on (mean of ten windows before to nine after).
    static std::vector<float> smoothEnergies(const std::vector<float>& energies);

    // ---- cue construction ----
    static OptimalCuePoints createCuePoints(const TrackInfo& track, const std::vector<double>& beats,
                                            std::vector<DropPoint> drops, double trackDuration, double analysedDuration);
    static OptimalCuePoints generateTempoAnalysis(const TrackInfo& track, double duration);
    static double defaultEntryPoint(const TrackInfo& track, double duration, const Draw& draw = {});
    static double defaultExitPoint(const TrackInfo& track, double duration);

    // ---- genre rules and simulation ----
    static OptimalCuePoints defaultCuePoints(const TrackInfo& track, const Draw& draw = {});
    static OptimalCuePoints simulateFromMetadata(const TrackInfo& track);
    static OptimalCuePoints generateSimulatedAnalysis(const TrackInfo& track, double duration);
    static OptimalCuePoints simulatedCuePoints(const TrackInfo& track, double duration);

    // ---- guards ----
    // The tempo the cue rules use: max(120, bpm); 120 for a tempo that is not a finite number.
    static double ruleTempo(double bpm);
    // Keeps every point inside [0, end): an entry past the end moves to the start, an exit past
    // it to 0.8 of it; buildups and drops starting at or past the end are removed and a drop
    // running past the end is cut there. Nothing changes when `end` is not a positive number.
    static void keepInsideTrack(OptimalCuePoints& cues, double end, double tempo);

    // Whole-file reads allowed at once in the process (two slots).
    static QSemaphore& fullFileAnalysisSlots();
    // Blocks until every background analysis started so far has finished (tests, shutdown), or
    // for at most `msecs` when that is not negative; true when none is left.
    static bool waitForBackgroundAnalyses(int msecs = -1);
    // True while a background analysis is queued or running.
    static bool backgroundAnalysesRunning();
    // The draw used where a caller passes none (empty: the system's random draw). An offline
    // render sets a fixed one so that the same command gives the same mix.
    static void setDefaultDraw(Draw draw);
};

// The default decimal form of a double: "128.0", "127.5", "0.1".
QString decimalForm(double value);

} // namespace ryvo
