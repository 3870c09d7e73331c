// The crossfade frame of a DJ-mix transition, on the GUI thread: both decks' equalisers flat and
// active, the band monitor on, the strategy's executor (engine/transitions/), then every
// equaliser eased back to 0 dB over half a second, the monitor off and the drift correction
// removed. The executor reaches the engine only through EngineFrame below. The send effects are
// left alone (armed before, reset by completion), and so are the deck filters (only reported).
#include "engine/DJEngine.h"
#include "engine/transitions/Strategy.h"

#include "platform/Clock.h"
#include "platform/Log.h"

#include <cmath>
#include <numbers>

namespace ryvo {

using transitions::EqUnits;

namespace {

// Runs one strategy's crossfade between the two decks as a chain of callbacks. executeCrossfade
// flattens the equalisers, wraps the engine in an EngineFrame and gives it to the executor; the
// executor's completion starts the settle, and the settle's completion clears up and calls done.
// These completions check the engine and the transition's token first, so a cancelled mix ends
// without done being called. The stages must follow one another, because the step runner they
// share holds a single run and replaces one still going. strategyMoments asks an executor for its
// timings without running it.
QString g1(const audio::EqNode* u) { return QString::asprintf("%.1f", u ? double(u->gain()) : 0.0); }
// Also added to the handover time in strategyMoments and in the level match, so changing it moves
// those moments along with the ramp itself.
constexpr double kEqSettleSeconds = 0.5;   // every gain eased back to 0 dB after the run

QString flag(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// A missing unit prints as gain 0.0 and bypass false, which in the log looks the same as a flat,
// active one.
QString gainsLine(const char* head, const audio::EqNode* b, const audio::EqNode* m, const audio::EqNode* h, bool withFlags) {
    QString line = QLatin1String(head) + QStringLiteral("Bass=") + g1(b) + QStringLiteral(" Mid=") + g1(m) + QStringLiteral(" High=") + g1(h);
    if (withFlags)
        line += QStringLiteral(" | bypass: B=") + flag(b && b->bypass()) + QStringLiteral(" M=") + flag(m && m->bypass()) + QStringLiteral(" H=") +
                flag(h && h->bypass());
    return line;
}

void logGains(const EqUnits& eq, bool withFlags) {
    logLine(gainsLine("   OUT ", eq.outBass, eq.outMid, eq.outHigh, withFlags));
    logLine(gainsLine("   IN  ", eq.inBass, eq.inMid, eq.inHigh, withFlags));
}

} // namespace

// What an executor may do to the engine during its run.
class EngineFrame final : public transitions::Frame {
public:
    EngineFrame(DJEngine& engine, int outgoing, int incoming, EqUnits eq, CancellationToken token)
        : m_engine(&engine), m_out(outgoing), m_in(incoming), m_eq(eq), m_token(std::move(token)) {}
    const EqUnits& eq() const override { return m_eq; }
    // The executor supplies bare curve values; deckGain turns each into the volume for its own
    // deck, so strategies need not know about per-deck corrections.
    void setVolumes(float outgoing, float incoming) override {
        if (!m_engine) return;
        DJEngine& e = *m_engine;
        // The outgoing value goes to deck 1 only for a mix from deck 1 to deck 2.
        const int outDeck = (m_out == 1 && m_in == 2) ? 1 : 2;
        const int inDeck = outDeck == 1 ? 2 : 1;
        e.deck(outDeck).mixer->setOutputVolume(e.deckGain(outDeck, outgoing));
        e.deck(inDeck).mixer->setOutputVolume(e.deckGain(inDeck, incoming));
    }
    CrossfadeMonitorState monitorState() const override { return m_engine ? m_engine->crossfadeMonitor().currentState() : CrossfadeMonitorState(); }
    void microNudge() override {
        if (m_engine) m_engine->applyMicroNudge(m_out, m_in);
    }
    void log(const QString& line) override { logLine(line); }
    // With the engine gone neither callback is called, so the executor's chain simply ends there.
    void runSteps(int steps, double duration, std::function<void(int, double)> onStep, std::function<void()> done) override {
        if (m_engine) m_engine->runCrossfadeSteps(steps, duration, std::move(onStep), std::move(done));
    }
    // The pause carries the transition's token, which ties the waiting step to this transition and
    // not to a later one.
    void pause(double seconds, std::function<void()> then) override {
        if (m_engine) m_engine->transitionPause(seconds, m_token, std::move(then));
    }
    float vocalClashSeverity() const override { return m_engine ? float(m_engine->lastVocalClashSeverity()) : 0.0f; }
    // No track gives nullopt, while a track with an empty genre still gives a value; executors can
    // tell the two apart.
    std::optional<QString> genre(bool outgoing) const override {
        const TrackPtr t = track(outgoing ? m_out : m_in);
        return t ? std::optional<QString>(t->genre()) : std::nullopt;
    }
    // Three answers: vocal, not vocal, and nullopt when there is no analysis result to go by.
    std::optional<bool> liveVocalSection() const override {
        if (!m_engine || !m_engine->audioAnalyzer().currentAnalysisResult()) return std::nullopt;
        return m_engine->audioAnalyzer().currentAnalysisResult()->isVocalSection;
    }
    // Fills in what is known and leaves the rest at its defaults: the position needs the engine,
    // the section also a track, and the phrase boundaries a cache entry for that track.
    transitions::OutgoingStructure outgoingStructure() const override {
        transitions::OutgoingStructure s;
        if (!m_engine) return s;
        s.position = m_engine->deck(m_out).position;
        if (const TrackPtr t = track(m_out)) {
            s.section = m_engine->sectionAt(*t, s.position);
            // The cache key is the track id in upper case without braces; a lookup in another form
            // would miss the entry and leave the phrase boundaries empty.
            const auto phrases = m_engine->phraseAnalysisCache().constFind(t->id().toString(QUuid::WithoutBraces).toUpper());
            if (phrases != m_engine->phraseAnalysisCache().constEnd()) s.phraseBoundaries = phrases->boundaries;
        }
        return s;
    }
    double now() const override { return Clock::shared().now(); }
    // Bar length comes from the transition plan, which startTransition clears, so there is none
    // until a plan has been made for this transition.
    std::optional<double> barSeconds() const override {
        if (!m_engine || !m_engine->transitionPlan()) return std::nullopt;
        return m_engine->transitionPlan()->length.barSeconds;
    }

private:
    TrackPtr track(int deck) const { return !m_engine ? nullptr : deck == 1 ? m_engine->deck1Track() : m_engine->deck2Track(); }
    // Held weakly because executors share the frame and their callbacks may outlive the engine;
    // the methods above fall back to neutral values or do nothing.
    QPointer<DJEngine> m_engine;
    int m_out, m_in;
    EqUnits m_eq;
    CancellationToken m_token;
};

// Gives the handover moment, settle included, and the incoming drop as the strategy reports it,
// without the settle. A handover at 8 s is returned as 8.5. The frame and executor built here are
// temporary and no run is started.
DJEngine::StrategyMoments DJEngine::strategyMoments(int outgoingDeck, int incomingDeck, planning::TransitionStrategy strategy,
                                                      double seconds) {
    const int out = outgoingDeck == 1 ? 1 : 2;
    const int in = incomingDeck == 1 ? 1 : 2;
    const Deck& o = deck(out);
    const Deck& i = deck(in);
    const EngineFrame frame(*this, out, in, EqUnits{o.bassEQ, o.midEQ, o.highEQ, i.bassEQ, i.midEQ, i.highEQ}, m_transition.task.token());
    const std::shared_ptr<transitions::Executor> executor = transitions::makeExecutor(strategy);
    // The equalisers' half-second settle follows every run before the incoming deck plays alone.
    return {executor->handoverSeconds(frame, seconds) + kEqSettleSeconds, executor->incomingDropSeconds(frame, seconds)};
}

// Cosine and sine of the same angle keep the summed power constant. Progress 0 gives 1 and 0,
// progress 0.5 gives about 0.707 on both decks, and progress 1 gives 0 and 1, before each deck's
// own gain is applied.
void DJEngine::equalPowerCrossfadeStep(int fromDeck, int toDeck, double progress) {
    const double angle = progress * std::numbers::pi * 0.5;
    const int outgoing = (fromDeck == 1 && toDeck == 2) ? 1 : 2;
    const int incoming = outgoing == 1 ? 2 : 1;
    deck(outgoing).mixer->setOutputVolume(deckGain(outgoing, float(std::cos(angle))));
    deck(incoming).mixer->setOutputVolume(deckGain(incoming, float(std::sin(angle))));
}

// Works down from the most specific cause: a reason recorded for this transition, then a stopped
// beat clock, then no measurable phase error, and last the size of the error. An error of -0.035 s
// reads as 35 ms apart; exactly 20 ms still passes as aligned.
QString DJEngine::beatAlignmentVerdict(int incomingDeck) const {
    if (m_transition.unalignedReason) return QStringLiteral("(not beat-aligned: ") + *m_transition.unalignedReason + QStringLiteral(")");
    if (!m_masterBeatClock.isRunning()) return QStringLiteral("(not beat-aligned: no beat clock)");
    const auto t = outputSampleTime();
    const auto error = t ? m_masterBeatClock.phaseError(*t, false, livePosition(incomingDeck)) : std::nullopt;
    if (!error) return QStringLiteral("(not beat-aligned: no incoming beat grid)");
    const double ms = std::abs(*error) * 1000;
    if (ms > 20) return QStringLiteral("(not beat-aligned: beats ") + QString::asprintf("%.0f", ms) + QStringLiteral(" ms apart at the end)");
    return QStringLiteral("(beat-aligned)");
}

// Prepares the decks, starts the strategy and returns at once; the rest happens in callbacks. The
// caller's done runs at the end of the settle, or of the simple fade, provided the transition has
// not been cancelled.
void DJEngine::executeCrossfade(int outgoingDeck, int incomingDeck, planning::TransitionStrategy strategy, double seconds,
                                std::function<void()> done) {
    const int out = outgoingDeck == 1 ? 1 : 2;
    const int in = incomingDeck == 1 ? 1 : 2;
    const QString name = planning::displayName(strategy);
    logLine(QStringLiteral("🎵 iOS Ryvo: Starting ") + name + QStringLiteral(" crossfade over ") + QString::asprintf("%.1f", seconds) +
            QStringLiteral("s"));
    const Deck& o = deck(out);
    const Deck& i = deck(in);
    // Each track's bass body, against which the monitor hears whether a deck carries bass.
    const auto body = [](const Deck& d) { return d.file ? CrossfadeAudioMonitor::bassBodyOf(*d.file) : std::nullopt; };
    // Started before the equaliser check, so the simple fade and the full route each have to stop
    // it when they end.
    m_crossfadeMonitor.start(out, body(o), body(i));
    const EqUnits eq{o.bassEQ, o.midEQ, o.highEQ, i.bassEQ, i.midEQ, i.highEQ};
    QPointer<DJEngine> weak(this);
    const CancellationToken token = m_transition.task.token();
    // The code below calls the units without null checks, so an incomplete set has to leave
    // through this branch.
    if (!eq.complete()) {
        logLine(QStringLiteral("⚠️ EQ units not available, falling back to simple crossfade"));
        // The simple fade has no equaliser settle after it, so its length alone is the moment for
        // the level match.
        planLevelMatch(out, in, seconds);
        runCrossfadeSteps(
            100, seconds, [weak, out, in](int, double p) {
                if (weak) weak->equalPowerCrossfadeStep(out, in, p);
            },
            [weak, token, done = std::move(done)] {
                if (!weak || token.isCancelled()) return;
                weak->m_crossfadeMonitor.stop();
                done();
            });
        return;
    }

    // [A] before anything moves.
    logLine(QStringLiteral("🔍 EQ TRACKER [A] PRE-CROSSFADE (deck %1→%2):").arg(out).arg(in));
    // Logged before the reset below, so the line shows the gains and bypass states the decks
    // arrived with.
    logGains(eq, true);
    for (const Deck* d : {&deck(1), &deck(2)})
        logLine(QStringLiteral("   Filter D%1: freq=").arg(d->number) + QString::asprintf("%.0f", d->filterEQ ? double(d->filterEQ->frequency()) : 0.0) +
                QStringLiteral("Hz bypass=") + flag(!d->filterEQ || d->filterEQ->bypass()));
    logLine(QStringLiteral("   Mixer D1=") + QString::asprintf("%.4f", double(deck(1).mixer->outputVolume())) + QStringLiteral(" D2=") +
            QString::asprintf("%.4f", double(deck(2).mixer->outputVolume())));
    for (const Deck* d : {&deck(1), &deck(2)})
        logLine(QStringLiteral("   TimePitch D%1: rate=").arg(d->number) + QString::asprintf("%.6f", double(d->timePitch->rate())) +
                QStringLiteral(" pitch=") + QString::asprintf("%.2f", double(d->timePitch->pitch())) + QStringLiteral(" bypass=") +
                flag(d->timePitch->bypass()));
    // One bypassed deck is enough to switch both on, since a bypassed unit passes audio through
    // without its rate or pitch taking effect.
    if (o.timePitch->bypass() || i.timePitch->bypass()) {
        o.timePitch->setBypass(false);
        i.timePitch->setBypass(false);
        logLine(QStringLiteral("🔊 TimePitch: UN-BYPASSED both decks for crossfade"));
    }
    // A bypassed equaliser would ignore the strategy's gain moves, and a leftover gain would
    // offset them, so each unit starts active and flat.
    for (audio::EqNode* u : {eq.outBass, eq.outMid, eq.outHigh, eq.inBass, eq.inMid, eq.inHigh}) {
        u->setBypass(false);
        u->setGain(0.0f);
    }

    bool fellBack = false;
    const std::shared_ptr<transitions::Executor> executor = transitions::makeExecutor(strategy, &fellBack);
    if (fellBack) logLine(QStringLiteral("   ↪️ ") + name + QStringLiteral(" runs on the Standard Crossfade curves"));
    auto frame = std::make_shared<EngineFrame>(*this, out, in, eq, token);
    // The equalisers' half-second settle follows every run before the incoming deck plays alone.
    const std::optional<double> levelAt = executor->levelMatchSeconds(*frame, seconds);
    // A strategy that names its own moment for the level match gets it, with handover and settle
    // passed separately. Otherwise the match is planned for the end of the settle: a handover at
    // 12 s gives 12.5.
    if (levelAt)
        planLevelMatch(out, in, *levelAt, executor->handoverSeconds(*frame, seconds), kEqSettleSeconds);
    else
        planLevelMatch(out, in, executor->handoverSeconds(*frame, seconds) + kEqSettleSeconds);
    executor->run(frame, seconds, [weak, token, eq, in, name, done = std::move(done)]() mutable {
        if (!weak || token.isCancelled()) return;
        logLine(QStringLiteral("🔍 EQ TRACKER [B] POST-STRATEGY (") + name + QStringLiteral("):"));
        logGains(eq, false);
        // Settle: every gain eased from where the strategy left it to 0 dB over half a second.
        struct Start {
            audio::EqNode* unit;
            float gain;
        };
        std::vector<Start> settle;
        // The gains are read once, before the ramp. Scaling the live gain at each step would
        // multiply the factors together and bend the ramp.
        for (audio::EqNode* u : {eq.inBass, eq.inMid, eq.inHigh, eq.outBass, eq.outMid, eq.outHigh}) settle.push_back({u, u->gain()});
        weak->runCrossfadeSteps(
            25, kEqSettleSeconds,
            [settle](int n, double) {
                // Falls linearly from 1 at step 0 to 0 at step 25. A unit left at -12 dB stands at
                // -9.6 dB on step 5. The runner's closing call passes 25 itself, so the ramp
                // reaches 0 dB even if timer ticks came late.
                const float factor = float(25 - n) / 25.0f;
                for (const Start& s : settle) s.unit->setGain(s.gain * factor);
            },
            [weak, token, eq, in, name, done = std::move(done)] {
                if (!weak || token.isCancelled()) return;
                // Measured before the drift correction is removed below, so the verdict describes
                // the beats as they were held during the mix.
                const QString verdict = weak->beatAlignmentVerdict(in);
                logLine(QStringLiteral("🔍 EQ TRACKER [C] POST-RAMP:"));
                logGains(eq, false);
                // A settle replaced by another run resumes here without its closing step, which
                // would leave gains part of the way; setting them outright ends at 0 dB in that
                // case too.
                for (audio::EqNode* u : {eq.inBass, eq.inMid, eq.inHigh, eq.outBass, eq.outMid, eq.outHigh}) u->setGain(0.0f);
                weak->m_crossfadeMonitor.stop();
                weak->resetMicroNudge(in);
                logLine(QStringLiteral("🔍 EQ TRACKER [D] POST-RESET:"));
                logGains(eq, true);
                logLine(QStringLiteral("✅ iOS Ryvo: ") + name + QStringLiteral(" crossfade complete ") + verdict);
                // Called last, when the equalisers are flat, the monitor is stopped and the drift
                // correction is gone, so whatever the caller does next starts from that state.
                done();
            });
    });
}

} // namespace ryvo
