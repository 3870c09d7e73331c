// GUI thread. See AutoMix.h.
#include "tools/render/AutoMix.h"

#include "analysis/AudioAnalyzerPipeline.h"
#include "analysis/structure/IntelligentCuePointAnalyzer.h"
#include "analysis/structure/PhraseAlignmentEngine.h"
#include "engine/DJEngine.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/audio/AudioOutput.h"
#include "platform/decode/AudioFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

namespace ryvo::tools {

namespace {

// The manual clock with two kinds of repeating timers timed: the 0.1 s ones (the position tick,
// and a tempo ramp's tick while one runs) and the crossfade step runner's (every other repeating
// timer slower than the 10 ms audio event pump).
class TimingClock final : public Clock {
public:
    // All three arguments are kept as references, so they must outlive this clock and the timers
    // made through it; runAutoMix declares them before the engine for that reason.
    TimingClock(ManualClock& inner, std::vector<double>& steps, std::vector<double>& ticks)
        : m_inner(inner), m_steps(steps), m_ticks(ticks) {}
    double now() const override { return m_inner.now(); }
    QDateTime currentDateTime() const override { return m_inner.currentDateTime(); }
    std::unique_ptr<Timer> scheduleTimer(double interval, bool repeats, std::function<void()> fn) override {
        std::vector<double>* into = nullptr;
        // A repeating 0.01 s timer fails the first test and goes straight to the inner clock, as
        // one-shot timers do; 0.1 s lands in the ticks and 0.05 s in the steps. The tolerance
        // allows for an interval that was computed rather than written as 0.1.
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

// Swaps the process-wide clock for its lifetime. It has to be declared after the clock it
// installs, so that the earlier clock is back in place before that one is destroyed.
struct SharedClockScope {
    Clock* previous;
    explicit SharedClockScope(Clock& c) : previous(&Clock::shared()) { Clock::setShared(&c); }
    ~SharedClockScope() { Clock::setShared(previous); }
};

// A track's identity from its file, so that renders of the same files choose alike wherever an
// identity orders or keys something.
QUuid idForFile(const QString& path) {
    // Part of the input of each id: changing this value changes the identity of every file, and
    // with it the choices that depend on identities.
    static const QUuid space = QUuid::fromString(QStringLiteral("{6f1c4a52-3d0e-4b7a-9c1e-2f8d5a7b9e30}"));
    // A version 5 UUID is a hash of the namespace and the name, so the same path gives the same id
    // in each run. The absolute path makes "a.wav" and "./a.wav" agree, while a file that is moved
    // gets a new id.
    return QUuid::createUuidV5(space, QFileInfo(path).absoluteFilePath());
}

} // namespace

void settle() {
    // There is no overall time limit: the loop ends when both the pool and the analyses are idle,
    // so a task that never finishes keeps it here.
    for (;;) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // A wait of 0 asks without blocking: it returns true at once when the pool has nothing
        // left to run.
        const bool busy = !backgroundPool().waitForDone(0) || IntelligentCuePointAnalyzer::backgroundAnalysesRunning();
        if (!busy) {
            // A task can post its result just before it counts as finished. Those events are
            // delivered first and the idle test is repeated, because a delivered result may itself
            // have started new work; in that case the loop goes round again.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            if (backgroundPool().waitForDone(0) && !IntelligentCuePointAnalyzer::backgroundAnalysesRunning()) break;
            continue;
        }
        // Short waits with the event loop between: a task may need the GUI thread to go on.
        backgroundPool().waitForDone(20);
        IntelligentCuePointAnalyzer::waitForBackgroundAnalyses(20);
    }
}

DeterministicReadings::DeterministicReadings() {
    // Both settings reach beyond this object: one sits on the shared analyser, the other on the
    // analyser class itself. That is why the destructor has to undo them.
    RealTimeAudioAnalyzer::shared().setDrivenByCaller(true);
    IntelligentCuePointAnalyzer::setDefaultDraw([] { return 1.05; });
}

DeterministicReadings::~DeterministicReadings() {
    // Analyses still running may yet ask for a draw, so they finish before the fixed one is taken
    // away.
    IntelligentCuePointAnalyzer::waitForBackgroundAnalyses();
    IntelligentCuePointAnalyzer::setDefaultDraw({});
    RealTimeAudioAnalyzer::shared().setDrivenByCaller(false);
}

// The whole file is decoded just to learn its length and to prove that it can be read; the samples
// are dropped on return.
TrackPtr trackForFile(const QString& path, double bpm, QString* error) {
    auto audio = decodeAudioFile(path, error);
    if (!audio || audio->sampleRate <= 0) return nullptr;
    auto t = Track::make();
    t->setId(idForFile(path));
    t->setTitle(QFileInfo(path).completeBaseName());
    // Frames are counted per channel: 441000 frames at 44100 Hz make 10 s, mono or stereo.
    t->setDuration(double(audio->frames()) / audio->sampleRate);
    t->setBookmarkData(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
    // Zero, a negative number, NaN and infinity all leave the tempo unset. Otherwise both tempo
    // fields are filled, since misplaceBeatGrid and trackJson read the smart one.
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
        // Runs on the calling thread and returns when the analysis is complete. Failures come as
        // exceptions, which the handler below turns into a null track and a text for the caller.
        r = analyzeTrack(analyzer, path, std::nullopt);
    } catch (...) {
        if (error) *error = describeAnalysisError(std::current_exception());
        return nullptr;
    }
    // Copies an optional standard container into an optional QVector of the same element type. A
    // missing reading stays missing and does not become an empty list, so the two remain
    // distinguishable on the track.
    auto list = [](const auto& v) {
        using T = typename std::decay_t<decltype(*v)>::value_type;
        return v ? std::optional<QVector<T>>(QVector<T>(v->begin(), v->end())) : std::nullopt;
    };
    auto t = Track::make();
    t->setId(idForFile(path));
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
    // The helper above would keep the source's element type, so the frames are converted to qint64
    // here. Without them the setter is not called and the track keeps its initial state.
    if (r.beatGridSampleFrames) t->setBeatGridSampleFrames(QVector<qint64>(r.beatGridSampleFrames->begin(), r.beatGridSampleFrames->end()));
    t->setBeatGridSampleRate(r.beatGridSampleRate);
    t->setTimeSignature(r.timeSignature);
    t->setGridConfidence(r.gridConfidence);
    t->setEnergyCurve(list(r.energyCurve));
    t->setVocalSegments(list(r.vocalSegments));
    t->setVocalTimeline(list(r.vocalTimeline));
    t->setHasVocals(r.hasVocals);
    t->setLufs(r.lufs);
    t->setPeakDB(r.peakDB);
    t->setRmsDB(r.rmsDB);
    t->setNormalizedGain(r.normalizedGain);
    return t;
}

// Rebuilds the grid from its first beat at one even spacing, so variations between the original
// beats are lost even with a factor of 1.
void misplaceBeatGrid(Track& track, double shiftSeconds, double tempoFactor) {
    const auto grid = track.beatGrid();
    // The negated comparisons also turn away NaN. A track without a grid or a tempo is left
    // entirely unchanged.
    if (!grid || grid->isEmpty() || !(track.smartBPM() > 0) || !(tempoFactor > 0)) return;
    const double bpm = track.smartBPM() * tempoFactor;
    const double interval = 60.0 / bpm;
    // A shift to before the start is carried forward by whole beats, which keeps the phase: at 120
    // BPM a first beat at 0.1 s shifted by -0.3 s lands on -0.2 s and becomes 0.3 s.
    double first = grid->front() + shiftSeconds;
    while (first < 0) first += interval;
    // The frame positions below need a rate; 44100 stands in when the track has none, and the
    // track's own rate field is not touched.
    const double rate = track.beatGridSampleRate().value_or(44100.0);
    QVector<double> beats;
    QVector<qint64> frames;
    for (int64_t k = 0;; ++k) {
        // Each beat is computed from the first one, not added to the last, so rounding does not
        // build up along the track. A 120 BPM track with factor 2/3 gets 80 BPM and a beat each
        // 0.75 s.
        const double t = first + double(k) * interval;
        if (!(t < track.duration())) break;
        beats << t;
        frames << qint64(rate * t);
    }
    // The two tempo fields may differ, so each is scaled from its own value; the new grid follows
    // the smart one.
    track.setBpm(track.bpm() * tempoFactor);
    track.setSmartBPM(bpm);
    track.setBeatGrid(beats);
    track.setBeatGridSampleFrames(frames);
}

// The rate must be that of the render, as it turns frames into mix seconds: frame 1014300 at 44100
// Hz prints as 23.00 s.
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

QJsonArray numbers(const QVector<double>& v) {
    QJsonArray a;
    for (double x : v) a.append(x);
    return a;
}

QJsonObject trackJson(const TrackPtr& t) {
    QJsonObject o;
    // The incoming track is filled in when it becomes the current one, so a transition that never
    // got that far has a null track here and gives an empty object.
    if (!t) return o;
    o["title"] = t->title();
    o["bpm"] = t->smartBPM();
    o["duration"] = t->duration();
    const int beatsPerBar = PhraseAlignmentEngine::beatsPerBar(t->timeSignature());
    o["beatsPerBar"] = beatsPerBar;
    // A track without a grid still gets the key, with an empty array.
    const QVector<double> grid = t->beatGrid().value_or(QVector<double>());
    o["beatGrid"] = numbers(grid);
    // The bar lines the engine lays over the grid (its phrases start on them).
    const PhraseAnalysisResult phrases =
        PhraseAlignmentEngine::analyzePhrases(t->beatGrid(), t->energyCurve(), t->timeSignature(), t->smartBPM(), t->duration());
    o["phraseBars"] = phrases.detectedPhraseLength;
    o["barPositions"] = numbers(phrases.barPositions);
    return o;
}

} // namespace

QJsonObject transitionsJson(const AutoMixResult& result, double sampleRate, double marginSeconds) {
    QJsonArray list;
    for (const AutoMixTransition& t : result.transitions) {
        QJsonObject o;
        o["from"] = t.from;
        o["to"] = t.to;
        // Stored as a double, which holds whole frame counts exactly up to 2^53.
        o["startFrame"] = double(t.startFrame);
        o["endFrame"] = double(t.endFrame);
        o["start"] = double(t.startFrame) / sampleRate;
        o["end"] = double(t.endFrame) / sampleRate;
        o["fromDeck"] = t.fromDeck;
        o["toDeck"] = t.fromDeck == 1 ? 2 : 1;
        o["completed"] = t.completed;
        o["reason"] = t.reason;
        o["crossfadeSeconds"] = t.crossfadeSeconds;
        o["outgoingPosition"] = t.outgoingPosition;
        o["incomingPositionAtEnd"] = t.incomingPositionAtEnd;
        if (t.planned) {
            o["strategy"] = t.strategy;
            o["bars"] = t.bars;
            o["plannedSeconds"] = t.plannedSeconds;
            o["entry"] = t.entrySeconds;
        }
        o["fromTrack"] = trackJson(t.fromTrack);
        o["toTrack"] = trackJson(t.toTrack);
        // Where both decks stood, [mix seconds, deck 1 seconds, deck 2 seconds], one row a block.
        QJsonArray trace;
        // The default 30 s at 44100 Hz is 1323000 frames on either side of the transition.
        const int64_t margin = int64_t(marginSeconds * sampleRate);
        for (const AutoMixDeckTrace& p : result.deckTrace) {
            if (p.frame < t.startFrame - margin || p.frame > t.endFrame + margin) continue;
            trace.append(QJsonArray{double(p.frame) / sampleRate, p.position[0], p.position[1]});
        }
        // The deck trace is recorded just with options.deckStems; without it the key is left out
        // instead of written empty.
        if (!trace.isEmpty()) o["trace"] = trace;
        list.append(o);
    }
    QJsonObject root;
    root["sampleRate"] = sampleRate;
    root["frames"] = double(result.audio.size() / 2);
    root["transitions"] = list;
    return root;
}

namespace {

// What started the transition that has just begun, from the engine's last lines.
QString startReason(const QStringList& lines) {
    const QString reasonPrefix = QStringLiteral("║ Reason allowed: ");
    // Searches from the newest line back, and through at most twelve, so that the reason of an
    // earlier transition is not taken for this one. The prefixes must match the engine's log
    // wording exactly; when none does, the answer is "triggered".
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
    // Written as a negated range so that a NaN rate fails too. Unusable input gives an empty
    // result, not an error.
    if (tracks.isEmpty() || options.blockSize <= 0 || !(options.sampleRate >= 8000 && options.sampleRate <= 384000)) return result;
    // Made before the engine, because startReason reads its lines while the render runs.
    LogCapture capture(false);
    ManualClock manual;
    TimingClock clock(manual, result.stepSeconds, result.tickSeconds);
    SharedClockScope scope(clock);

    auto output = std::make_unique<audio::OfflineOutput>(options.sampleRate, options.blockSize);
    // The engine takes ownership of the output below, so this pointer is good only inside the
    // engine's block.
    audio::OfflineOutput* out = output.get();
    const DeterministicReadings readings;
    {
        // The inner block destroys the engine before the fixed readings, the clock scope, the
        // clocks and the log capture declared above, which it uses while it lives.
        DJEngine engine(std::move(output));
        settle();
        engine.setMasterVolume(options.masterVolume);
        engine.setMixingIntensity(options.djMix ? MixingIntensity::djMix : MixingIntensity::intelligentCrossfade);
        // An index outside 0 to 9 is ignored and the engine chooses as usual; the check keeps the
        // cast within the permitted range.
        if (options.strategy && *options.strategy >= 0 && *options.strategy <= 9)
            engine.setStrategyOverride(planning::TransitionStrategy(*options.strategy));
        engine.selection().allTracks = tracks;

        // Shared with the signal handlers by reference. The loop raises it before it advances the
        // clock, so a transition started by a timer is stamped with the end of the block just
        // rendered: 512 after the first block of 512.
        int64_t frames = 0;
        QObject::connect(&engine, &DJEngine::currentTrackChanged, [&] {
            const TrackPtr t = engine.currentTrack();
            if (!t) return;
            // Compared with the last title, so a repeated signal for the same track adds no second
            // entry. The maxTracks limit counts this list.
            if (result.playOrder.isEmpty() || result.playOrder.last() != t->title()) result.playOrder << t->title();
            // A change of track during a transition means the incoming one has taken over, so it
            // completes the entry that the handler below opened when the transition began.
            if (!result.transitions.isEmpty() && engine.isTransitioning()) {
                result.transitions.last().to = t->title();
                result.transitions.last().toTrack = t;
                result.transitions.last().completed = true;
            }
        });
        bool transitioning = false;
        QObject::connect(&engine, &DJEngine::isTransitioningChanged, [&] {
            // The signal is reduced to real edges: each rise opens one entry and each fall closes
            // the last.
            if (engine.isTransitioning() == transitioning) return;
            transitioning = engine.isTransitioning();
            if (transitioning) {
                AutoMixTransition t;
                t.from = engine.currentTrack() ? engine.currentTrack()->title() : QString();
                t.startFrame = frames;
                t.reason = startReason(capture.lines());
                const auto& d = engine.deck(engine.activeDeckNumber());
                t.outgoingPosition = d.node->renderedFrame() / options.sampleRate;
                // On the rise the active deck is still the outgoing one; on the fall below, the
                // same call is read as the incoming deck.
                t.fromDeck = engine.activeDeckNumber();
                t.fromTrack = engine.currentTrack();
                result.transitions.push_back(t);
            } else if (!result.transitions.isEmpty()) {
                AutoMixTransition& t = result.transitions.last();
                t.endFrame = frames;
                t.crossfadeSeconds = engine.lastCrossfadeDuration();
                t.incomingPositionAtEnd = engine.deck(engine.activeDeckNumber()).node->renderedFrame() / options.sampleRate;
                // Without a plan the plan fields keep their defaults and `planned` stays false,
                // which describe and transitionsJson test before they use them.
                if (const auto& plan = engine.transitionPlan()) {
                    t.planned = true;
                    t.bars = plan->length.bars;
                    t.plannedSeconds = plan->length.seconds;
                    t.strategy = planning::displayName(plan->strategy);
                    t.entrySeconds = plan->entry;
                }
            }
        });

        // Each deck's fader output, read after every render call: a reader's ring holds more than
        // one call renders, so nothing is dropped.
        std::shared_ptr<audio::TapReader> stems[2];
        std::vector<float> stemBlock;
        // Does nothing without deckStems, since both readers are then null. Counts are in frames
        // and each frame is two floats.
        auto drainStems = [&] {
            for (int i = 0; i < 2; ++i) {
                if (!stems[i]) continue;
                const int n = stems[i]->framesAvailable();
                stemBlock.resize(size_t(n) * 2);
                if (n > 0 && stems[i]->readBlock(stemBlock.data(), n))
                    result.deckAudio[i].insert(result.deckAudio[i].end(), stemBlock.begin(), stemBlock.end());
            }
        };
        if (options.deckStems) {
            // Twice the largest single render: the latency counts because the final render asks
            // for that many frames in one call. Blocks of 512 with a latency below 8192 give 16384
            // frames.
            const int capacity = 2 * std::max({options.blockSize, engine.outputLatencyFrames(), 8192});
            // Added before anything is loaded or played, so that the first frame of each stem is
            // the first frame of the render.
            for (int i = 0; i < 2; ++i) stems[i] = engine.deck(i + 1).mixer->tap().addReader(capacity);
        }

        bool selected = false;
        engine.loadSelectedTrack(tracks.first(), [&] { selected = true; });
        for (int i = 0; i < 1000 && !selected; ++i) settle();
        // The callback alone does not prove success; the deck must also hold a file. Otherwise the
        // result goes back without audio.
        if (!selected || !engine.deck(1).file) return result;
        if (options.beforePlay) options.beforePlay(engine);
        engine.play();
        settle();

        const double blockSeconds = double(options.blockSize) / options.sampleRate;
        // The limits are clamped before the cast, because converting a double too large for
        // int64_t is undefined. Negative times become 0, while infinity and NaN become 1e12
        // frames, in effect no limit.
        auto framesOf = [&](double seconds) {
            const double f = seconds * options.sampleRate;
            return std::isfinite(f) ? int64_t(std::clamp(f, 0.0, 1e12)) : int64_t(1e12);
        };
        const int64_t maxFrames = framesOf(options.maxSeconds);
        const int64_t tailFrames = framesOf(options.tailSeconds);
        int64_t stoppedAt = -1;
        while (frames < maxFrames) {
            // Reset for each block, so that the total read below is the cost of this block alone.
            out->resetStats();
            out->renderInto(result.audio, options.blockSize);
            drainStems();
            // The band monitor and the live analyser hear each block before the next crossfade step
            // or decision reads them.
            engine.crossfadeMonitor().processPending();
            engine.audioAnalyzer().processPending();
            const double spent = out->stats().totalSeconds;
            // Read before the clock moves, so the cost goes to the state in which the block was
            // rendered, not to one that the timers are about to start.
            if (engine.isTransitioning()) {
                result.renderSecondsInTransition += spent;
                result.framesInTransition += options.blockSize;
            } else {
                result.renderSecondsOutside += spent;
                result.framesOutside += options.blockSize;
            }
            frames += options.blockSize;
            if (options.deckStems)
                result.deckTrace.push_back({frames, {engine.deck(1).node->renderedFrame() / options.sampleRate,
                                                     engine.deck(2).node->renderedFrame() / options.sampleRate}});
            // Timers fire here, after the audio they follow. A block of 512 at 44100 Hz is about
            // 11.6 ms, so a 0.1 s timer comes round roughly every 8.6 blocks.
            manual.advance(blockSeconds);
            settle();
            if (options.maxTracks > 0 && result.playOrder.size() >= options.maxTracks) {
                if (engine.autoTransitionEnabled()) engine.setAutoTransitionEnabled(false);
                // With three tracks, two transitions bring in the second and third, so a third
                // entry is one out of the last track. The engine stops before the entry is
                // removed, so that a falling edge signalled during the stop closes this entry and
                // not the one before it.
                if (engine.isTransitioning() && result.transitions.size() >= options.maxTracks) {
                    engine.stop();
                    result.transitions.removeLast();
                    settle();
                }
            }
            if (options.afterBlock) options.afterBlock(engine);
            // An endFrame of 0 marks a transition that has not ended. The default 20 s is 882000
            // frames at 44100 Hz.
            if (options.maxTransitions > 0 && result.transitions.size() >= options.maxTransitions && !engine.isTransitioning() &&
                result.transitions.last().endFrame > 0 && frames - result.transitions.last().endFrame >= framesOf(options.afterTransitionSeconds))
                break;
            const bool idle = !engine.isPlaying() && !engine.isTransitioning();
            // Keeps the frame where the idle stretch began; playback that resumes clears it. A
            // tail of 0.5 s at 44100 Hz is 22050 frames, which takes 44 further blocks of 512.
            if (idle && stoppedAt < 0) stoppedAt = frames;
            if (!idle) stoppedAt = -1;
            if (stoppedAt >= 0 && frames - stoppedAt >= tailFrames) break;
        }
        // The output plays the decks' frames one limiter look-ahead late: the render is cut so
        // that its frame k is the decks' frame k, as the transitions' frames count.
        const int latency = engine.outputLatencyFrames();
        // The extra frames replace those cut from the front, so the mix keeps exactly `frames`
        // frames.
        out->renderInto(result.audio, latency);
        result.audio.erase(result.audio.begin(), result.audio.begin() + 2 * ptrdiff_t(latency));
        drainStems();
        for (int i = 0; i < 2; ++i) {
            if (stems[i]) engine.deck(i + 1).mixer->tap().removeReader(stems[i]);
            // The stems also ran through the extra render, so they are cut at the end to the
            // length of the mix, or padded with silence if shorter.
            if (options.deckStems) result.deckAudio[i].resize(result.audio.size(), 0.0f);
        }
        // The handlers are still connected, so if this ends a running transition, its entry is
        // closed with endFrame at the end of the render.
        engine.stop();
        settle();
        // Reports still on their way to the voice backend arrive before the engine goes.
        QElapsedTimer wait;
        wait.start();
        // Waits in short turns of the event loop, which the replies need to arrive, and gives up
        // after 5 s so that a silent backend cannot hold the render.
        while (engine.wemboBridge().pendingRequests() > 0 && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    // Taken after the engine is gone, so lines it logs while shutting down are included.
    result.log = capture.lines();
    return result;
}

} // namespace ryvo::tools
