// GUI thread. See AutoMix.h.
#include "tools/render/AutoMix.h"

#include "analysis/AudioAnalyzerPipeline.h"
#include "engine/DJEngine.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/audio/AudioOutput.h"
#include "platform/decode/AudioFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

namespace ryvo::tools {

namespace {

// The manual clock with two kinds of repeating timers timed: the 0.1 s ones (the position tick,
// and a tempo ramp's tick while one runs) and the crossfade step runner's (every other repeating
// timer slower than the 10 ms audio event pump).
class TimingClock final : public Clock {
public:
    TimingClock(ManualClock& inner, std::vector<double>& steps, std::vector<double>& ticks)
        : m_inner(inner), m_steps(steps), m_ticks(ticks) {}
    double now() const override { return m_inner.now(); }
    QDateTime currentDateTime() const override { return m_inner.currentDateTime(); }
    std::unique_ptr<Timer> scheduleTimer(double interval, bool repeats, std::function<void()> fn) override {
        std::vector<double>* into = nullptr;
        if (repeats && interval > 0.011) into = std::abs(interval - 0.1) < 1e-9 ? &m_ticks : &m_steps;
        if (!into) return m_inner.scheduleTimer(interval, repeats, std::move(fn));
        return m_inner.scheduleTimer(interval, repeats, [fn = std::move(fn), into] {
            QElapsedTimer t;
            t.start();
            fn();
            into->push_back(double(t.nsecsElapsed()) / 1e9);
        });
    }

private:
    ManualClock& m_inner;
    std::vector<double>& m_steps;
    std::vector<double>& m_ticks;
};

struct SharedClockScope {
    Clock* previous;
    explicit SharedClockScope(Clock& c) : previous(&Clock::shared()) { Clock::setShared(&c); }
    ~SharedClockScope() { Clock::setShared(previous); }
};

// Runs what the GUI thread has been handed, and lets background work (loads, analyses) finish
// first: offline, it takes no render time.
void settle() {
    QCoreApplication::processEvents();
    for (int round = 0; round < 50 && backgroundPool().activeThreadCount() > 0; ++round) {
        backgroundPool().waitForDone(200);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

} // namespace

TrackPtr trackForFile(const QString& path, double bpm, QString* error) {
    auto audio = decodeAudioFile(path, error);
    if (!audio || audio->sampleRate <= 0) return nullptr;
    auto t = Track::make();
    t->setTitle(QFileInfo(path).completeBaseName());
    t->setDuration(double(audio->frames()) / audio->sampleRate);
    t->setBookmarkData(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
    if (bpm > 0 && std::isfinite(bpm)) {
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
    }
    return t;
}

TrackPtr analysedTrackForFile(const QString& path, QString* error) {
    AnalysisResult r;
    try {
        const AudioAnalyzer analyzer;
        r = analyzeTrack(analyzer, path, std::nullopt);
    } catch (...) {
        if (error) *error = describeAnalysisError(std::current_exception());
        return nullptr;
    }
    auto list = [](const auto& v) {
        using T = typename std::decay_t<decltype(*v)>::value_type;
        return v ? std::optional<QVector<T>>(QVector<T>(v->begin(), v->end())) : std::nullopt;
    };
    auto t = Track::make();
    t->setTitle(QFileInfo(path).completeBaseName());
    t->setBookmarkData(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
    t->setBpm(r.bpm);
    t->setSmartBPM(r.smartBPM);
    t->setCamelotKey(r.camelotKey);
    t->setKeySignature(r.keySignature);
    t->setEnergy(r.energy);
    t->setGenre(r.genre);
    t->setDuration(r.duration);
    t->setCueIn(r.cueIn);
    t->setCueDrop(r.cueDrop);
    t->setCueBreak(r.cueBreak);
    t->setCuePeak(r.cuePeak);
    t->setCueOut(r.cueOut);
    t->setBeatGrid(list(r.beatGrid));
    if (r.beatGridSampleFrames) t->setBeatGridSampleFrames(QVector<qint64>(r.beatGridSampleFrames->begin(), r.beatGridSampleFrames->end()));
    t->setBeatGridSampleRate(r.beatGridSampleRate);
    t->setTimeSignature(r.timeSignature);
    t->setEnergyCurve(list(r.energyCurve));
    t->setVocalSegments(list(r.vocalSegments));
    t->setVocalTimeline(list(r.vocalTimeline));
    t->setHasVocals(r.hasVocals);
    t->setNormalizedGain(r.normalizedGain);
    return t;
}

QString describe(const AutoMixTransition& t, int index, double sampleRate) {
    QString line = QStringLiteral("transition %1: %2 → %3 at %4 s, crossfade %5 s")
                       .arg(index)
                       .arg(t.from, t.to)
                       .arg(double(t.startFrame) / sampleRate, 0, 'f', 2)
                       .arg(t.crossfadeSeconds, 0, 'f', 2);
    if (!t.reason.isEmpty()) line += QStringLiteral(", reason ") + t.reason;
    if (t.planned)
        line += QStringLiteral(", %1 bars (%2 s), %3, entry at %4 s")
                    .arg(t.bars)
                    .arg(t.plannedSeconds, 0, 'f', 1)
                    .arg(t.strategy)
                    .arg(t.entrySeconds, 0, 'f', 2);
    line += QStringLiteral(", outgoing from %1 s, incoming at %2 s when it ended")
                .arg(t.outgoingPosition, 0, 'f', 2)
                .arg(t.incomingPositionAtEnd, 0, 'f', 2);
    if (!t.completed) line += QStringLiteral(" (not completed)");
    return line;
}

namespace {

// What started the transition that has just begun, from the engine's last lines.
QString startReason(const QStringList& lines) {
    const QString reasonPrefix = QStringLiteral("║ Reason allowed: ");
    for (qsizetype i = lines.size() - 1; i >= 0 && i >= lines.size() - 12; --i) {
        if (lines[i].startsWith(reasonPrefix)) return lines[i].mid(reasonPrefix.size());
        if (lines[i].startsWith(QStringLiteral("🚨 END-OF-TRACK SAFETY"))) return QStringLiteral("end_of_track_safety");
        if (lines[i].contains(QStringLiteral("finished, auto-transitioning"))) return QStringLiteral("end_of_audio");
        if (lines[i].startsWith(QStringLiteral("🌊 Intelligent Crossfade: Transition point reached"))) return QStringLiteral("transition_point");
    }
    return QStringLiteral("triggered");
}

} // namespace

AutoMixResult runAutoMix(const QVector<TrackPtr>& tracks, const AutoMixOptions& options) {
    AutoMixResult result;
    if (tracks.isEmpty() || options.blockSize <= 0 || !(options.sampleRate >= 8000 && options.sampleRate <= 384000)) return result;
    LogCapture capture(false);
    ManualClock manual;
    TimingClock clock(manual, result.stepSeconds, result.tickSeconds);
    SharedClockScope scope(clock);

    auto output = std::make_unique<audio::OfflineOutput>(options.sampleRate, options.blockSize);
    audio::OfflineOutput* out = output.get();
    {
        DJEngine engine(std::move(output));
        settle();
        engine.setMasterVolume(options.masterVolume);
        engine.setMixingIntensity(options.djMix ? MixingIntensity::djMix : MixingIntensity::intelligentCrossfade);
        if (options.strategy && *options.strategy >= 0 && *options.strategy <= 9)
            engine.setStrategyOverride(planning::TransitionStrategy(*options.strategy));
        engine.selection().allTracks = tracks;

        int64_t frames = 0;
        QObject::connect(&engine, &DJEngine::currentTrackChanged, [&] {
            const TrackPtr t = engine.currentTrack();
            if (!t) return;
            if (result.playOrder.isEmpty() || result.playOrder.last() != t->title()) result.playOrder << t->title();
            if (!result.transitions.isEmpty() && engine.isTransitioning()) {
                result.transitions.last().to = t->title();
                result.transitions.last().completed = true;
            }
        });
        bool transitioning = false;
        QObject::connect(&engine, &DJEngine::isTransitioningChanged, [&] {
            if (engine.isTransitioning() == transitioning) return;
            transitioning = engine.isTransitioning();
            if (transitioning) {
                AutoMixTransition t;
                t.from = engine.currentTrack() ? engine.currentTrack()->title() : QString();
                t.startFrame = frames;
                t.reason = startReason(capture.lines());
                const auto& d = engine.deck(engine.activeDeckNumber());
                t.outgoingPosition = d.node->renderedFrame() / options.sampleRate;
                result.transitions.push_back(t);
            } else if (!result.transitions.isEmpty()) {
                AutoMixTransition& t = result.transitions.last();
                t.endFrame = frames;
                t.crossfadeSeconds = engine.lastCrossfadeDuration();
                t.incomingPositionAtEnd = engine.deck(engine.activeDeckNumber()).node->renderedFrame() / options.sampleRate;
                if (const auto& plan = engine.transitionPlan()) {
                    t.planned = true;
                    t.bars = plan->length.bars;
                    t.plannedSeconds = plan->length.seconds;
                    t.strategy = planning::displayName(plan->strategy);
                    t.entrySeconds = plan->entry;
                }
            }
        });

        bool selected = false;
        engine.loadSelectedTrack(tracks.first(), [&] { selected = true; });
        for (int i = 0; i < 1000 && !selected; ++i) settle();
        if (!selected || !engine.deck(1).file) return result;
        if (options.beforePlay) options.beforePlay(engine);
        engine.play();
        settle();

        const double blockSeconds = double(options.blockSize) / options.sampleRate;
        auto framesOf = [&](double seconds) {
            const double f = seconds * options.sampleRate;
            return std::isfinite(f) ? int64_t(std::clamp(f, 0.0, 1e12)) : int64_t(1e12);
        };
        const int64_t maxFrames = framesOf(options.maxSeconds);
        const int64_t tailFrames = framesOf(options.tailSeconds);
        int64_t stoppedAt = -1;
        while (frames < maxFrames) {
            out->resetStats();
            out->renderInto(result.audio, options.blockSize);
            // The band monitor hears each block before the next crossfade step reads it.
            engine.crossfadeMonitor().processPending();
            const double spent = out->stats().totalSeconds;
            if (engine.isTransitioning()) {
                result.renderSecondsInTransition += spent;
                result.framesInTransition += options.blockSize;
            } else {
                result.renderSecondsOutside += spent;
                result.framesOutside += options.blockSize;
            }
            frames += options.blockSize;
            manual.advance(blockSeconds);
            settle();
            if (options.maxTracks > 0 && result.playOrder.size() >= options.maxTracks) {
                if (engine.autoTransitionEnabled()) engine.setAutoTransitionEnabled(false);
                if (engine.isTransitioning() && result.transitions.size() >= options.maxTracks) {
                    engine.stop();
                    result.transitions.removeLast();
                    settle();
                }
            }
            if (options.afterBlock) options.afterBlock(engine);
            const bool idle = !engine.isPlaying() && !engine.isTransitioning();
            if (idle && stoppedAt < 0) stoppedAt = frames;
            if (!idle) stoppedAt = -1;
            if (stoppedAt >= 0 && frames - stoppedAt >= tailFrames) break;
        }
        // The output plays the decks' frames one limiter look-ahead late: the render is cut so
        // that its frame k is the decks' frame k, as the transitions' frames count.
        const int latency = engine.outputLatencyFrames();
        out->renderInto(result.audio, latency);
        result.audio.erase(result.audio.begin(), result.audio.begin() + 2 * ptrdiff_t(latency));
        engine.stop();
        settle();
        // Reports still on their way to the voice backend arrive before the engine goes.
        QElapsedTimer wait;
        wait.start();
        while (engine.wemboBridge().pendingRequests() > 0 && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    result.log = capture.lines();
    return result;
}

} // namespace ryvo::tools
