// The engine's heartbeat and the entry of automatic mixing: the 0.1 s position timer, the
// end-of-track safety, the auto-transition check with its transition points, and the two setters
// of the mixing mode. GUI thread.
//
// Positions come from the frames each deck has actually rendered, so they already follow the
// decks' tempo rates; the timer only publishes them and decides.
#include "engine/DJEngine.h"
#include "library/FeatureFlags.h"

#include "platform/Log.h"

#include <cmath>

namespace ryvo {

using planning::f0;
using planning::f1;
using planning::f2;
using planning::timingCaseName;
using planning::timingFraction;
using planning::timingLabel;

namespace {
// Puts a plus sign before zero and positive values, so 10 reads as "+10" plus the decimals of f1;
// a negative value gets its sign from f1.
QString signed1(double v) { return (v >= 0 ? QStringLiteral("+") : QString()) + f1(v); }
} // namespace

// ---- position timer ----

void DJEngine::startPositionTimer() {
    // Drops the earlier timer handle before a new one is made, so a second start replaces the
    // timer. Seeding lastPositionUpdate lets the first tick go straight to work instead of taking
    // the early return in updatePosition.
    m_positionTimer.reset();
    m_timing.lastPositionUpdate = now();
    QPointer<DJEngine> weak(this);
    // Repeats every 0.1 s. The callback holds the engine weakly, so a tick that arrives after the
    // engine is gone does nothing.
    m_positionTimer = Clock::shared().scheduleTimer(0.1, true, [weak] {
        if (weak) weak->updatePosition();
    });
}

// Tells updatePosition whether to wait for a track or stop. It is true when the idle deck has an
// auto-queue run under way or a pending load with a non-zero serial, and false once automatic
// mixing is off or the user has stopped playback.
bool DJEngine::nextTrackOnItsWay() const {
    if (!m_autoTransitionEnabled || m_userStoppedPlayback) return false;
    const int idle = m_activeDeckNumber == 1 ? 1 : 0;   // the other deck's index
    return m_selection.autoQueueRunning[idle] || m_selection.pendingLoads[idle].serial != 0;
}

// One tick, in a fixed order: refresh deck positions, then handle a running transition, then a
// wait for the next track, then the end of the track, and last the auto-transition check. Each
// earlier case returns, so the later decisions never run in the same tick.
void DJEngine::updatePosition() {
    pumpAudioEvents();
    const double t = now();
    if (!m_timing.lastPositionUpdate) {
        m_timing.lastPositionUpdate = t;
        return;
    }
    // Every playing deck's position is what it has rendered (rate-scaled by construction).
    const double rate = m_graph.sampleRate();
    // A deck that is paused or has no file keeps its last position.
    for (Deck& d : m_decks) {
        if (d.isPlaying && d.file) d.position = d.renderedSeconds(rate);
    }
    Deck& active = activeDeck();
    // While two decks are mixing, the tick just publishes the position, without the 0.3 s
    // throttle. Returning here keeps the end-of-track safety and the auto check from asking for a
    // second transition in the middle of the first.
    if (m_isTransitioning) {
        setPosition(active.position);
        m_timing.lastUIPositionUpdate = t;
        m_timing.lastPositionUpdate = t;
        return;
    }
    // The active track has already ended. Each tick picks one of three outcomes: the other deck
    // has a track and the transition starts, nothing is loaded or coming and playback stops, or a
    // load is still on its way and the wait goes on.
    if (m_timing.waitingForNextTrack) {
        const TrackPtr& other = active.number == 1 ? m_deck2Track : m_deck1Track;
        m_timing.lastPositionUpdate = t;
        if (other) {
            m_timing.waitingForNextTrack = false;
            logLine(QStringLiteral("⏭️ The next track has loaded — starting it"));
            // Both flags are set before triggerTransition, as in the end-of-track safety below:
            // the start is marked as an emergency, and the minimum time counts as reached.
            m_timing.hasReachedMinimumTime = true;
            m_timingState.isEmergencyTransition = true;
            triggerTransition(false);
        } else if (!nextTrackOnItsWay()) {
            m_timing.waitingForNextTrack = false;
            logLine(QStringLiteral("⏹️ Track finished, no next track available — stopping"));
            setIsPlaying(false);
            stopPositionTimer();
            // The timer that runs this tick is gone now: touch nothing more.
        }
        return;
    }
    // The stored duration may round past the decoded audio; the audio's own end counts then.
    double d = active.duration;
    // Takes the shorter of the two lengths. With a stored duration of 200.4 s and 200.0 s of
    // audio, d is 200.0; measured against 200.4, a deck that ends at 200.0 would not count as
    // finished.
    if (active.file && d > 0) d = std::min(d, active.file->seconds());
    if (d > 0 && active.position > d) active.position = d;
    // Publishes at most about every 0.3 s, roughly every third tick. The decisions below read the
    // deck's own position, which is fresh on each tick.
    if (!m_timing.lastUIPositionUpdate || t - *m_timing.lastUIPositionUpdate >= 0.3) {
        setPosition(active.position);
        m_timing.lastUIPositionUpdate = t;
    }

    const double pos = active.position;
    // The last half second. For d = 200 with a track on the other deck, the forced transition can
    // start from 199.5; with no track there, the current one plays on to 200 before the choice
    // between waiting and stopping.
    if (d > 0 && pos >= d - 0.5) {
        const TrackPtr& other = active.number == 1 ? m_deck2Track : m_deck1Track;
        if (other) {
            // The flag makes this a one-time action: it is set before the trigger, so following
            // ticks do not force the transition again while it stays set.
            if (!m_timing.hasReachedMinimumTime) {
                logLine(QStringLiteral("🚨 END-OF-TRACK SAFETY: Position ") + f1(pos) + QStringLiteral("s reached duration ") +
                        f1(d) + QStringLiteral("s"));
                logLine(QStringLiteral("   Forcing emergency transition to prevent silence"));
                m_timing.hasReachedMinimumTime = true;
                m_timingState.isEmergencyTransition = true;
                triggerTransition(false);
                m_timing.lastPositionUpdate = t;
                return;
            }
        } else if (pos >= d) {
            // A track shorter than the next one's load: the mix waits for it instead of ending.
            // Up Next may hold tracks whose load was only posted (a queue published just after a
            // transition): that load starts now rather than the mix ending with tracks queued.
            if (!nextTrackOnItsWay() && m_autoTransitionEnabled && !m_userStoppedPlayback && m_currentTrack &&
                !m_upcomingTracks.isEmpty())
                autoQueueNextTrack(m_currentTrack);
            // Asked a second time on purpose: the autoQueueNextTrack call above may have started a
            // load, which turns the answer from stopping into waiting.
            if (nextTrackOnItsWay()) {
                logLine(QStringLiteral("⏳ Track finished before the next one was ready — it starts as soon as it has loaded"));
                // From the next tick on, the waiting branch near the top of this method takes over
                // and this end-of-track code is not reached.
                m_timing.waitingForNextTrack = true;
                m_timing.lastPositionUpdate = t;
                return;
            }
            logLine(QStringLiteral("⏹️ Track finished, no next track available — stopping"));
            setIsPlaying(false);
            stopPositionTimer();
            // The timer that runs this tick is gone now: touch nothing more.
            return;
        }
    }
    checkAutoTransition();
    m_timing.lastPositionUpdate = t;
}

// ---- auto-transition check ----

void DJEngine::checkAutoTransition() {
    // Finds the trigger point for the current track, then follows one of two paths. The crossfade
    // mode triggers as soon as the point is reached. DJ Mix scores the 15 s before the point and,
    // from the point on, asks attemptIntelligentTransition on each tick until a transition starts.
    if (!m_autoTransitionEnabled || m_isTransitioning || !m_currentTrack) return;
    const Deck& active = activeDeck();
    const double pos = active.position;
    // Rounds the position down to a 30 s step, so 95.3 gives 90. Comparing it with the last logged
    // step limits the progress lines to one per step instead of ten per second.
    const double bucket = std::floor(pos / 30.0) * 30.0;
    const TrackPtr& other = active.number == 1 ? m_deck2Track : m_deck1Track;
    if (!other) {
        if (pos > 30 && bucket != m_timing.lastDebugLogTime) {
            logLine(QStringLiteral("⏳ Auto-transition waiting: Next track not loaded yet (pos: ") + f1(pos) + QStringLiteral("s)"));
            m_timing.lastDebugLogTime = bucket;
        }
        return;
    }
    const Track& current = *m_currentTrack;
    double point = 0;
    // The cached point counts only together with the id of the track it was worked out for, so a
    // track change or a reset of either field leads to a new calculation. Without the cache, the
    // calculation and its block of log lines would run on every tick.
    if (m_timing.cachedTransitionPoint && m_timing.cachedTransitionPointForTrack == current.id()) {
        point = *m_timing.cachedTransitionPoint;
    } else {
        point = m_mixingIntensity == MixingIntensity::djMix ? autoTransitionPoint(current) : intelligentCrossfadePoint(current);
        m_timing.cachedTransitionPoint = point;
        m_timing.cachedTransitionPointForTrack = current.id();
    }
    const bool djMix = m_mixingIntensity == MixingIntensity::djMix;
    if (pos > 30 && bucket != m_timing.lastDebugLogTime) {
        logLine((djMix ? QStringLiteral("⏳") : QStringLiteral("🌊")) + QStringLiteral(" Auto-transition: ") + f1(pos) +
                QStringLiteral("s / ") + f1(m_duration) + QStringLiteral("s → Trigger at ") + f1(point) + QStringLiteral("s (in ") +
                f1(point - pos) + QStringLiteral("s)"));
        m_timing.lastDebugLogTime = bucket;
    }
    if (!djMix) {
        // Stops one second before the end; a track that gets past this window is left to the
        // end-of-track handling in updatePosition.
        if (pos >= point && pos < m_duration - 1) {
            logLine(QStringLiteral("🌊 Intelligent Crossfade: Transition point reached at ") + f1(pos) +
                    QStringLiteral("s — crossfading now"));
            triggerTransition(false);
        }
        return;
    }
    // With a point at 150 s the scan opens between 135 and 150 s. preScanStarted keeps the best
    // score from being cleared again on each tick inside the window. If playback jumps over the
    // window, no scan takes place.
    if (point - 15 <= pos && pos < point && !m_timing.preScanStarted) {
        m_timing.preScanStarted = true;
        m_timing.preScanBestPoint.reset();
        m_timing.preScanBestScore = 0;
        logLine(QStringLiteral("🔍 PRE-SCAN: Entering 15s pre-minimum window at ") + f1(pos) + QStringLiteral("s (minimum at ") +
                f1(point) + QStringLiteral("s)"));
    }
    if (m_timing.preScanStarted && pos < point) {
        const double s = preScanScore(current, pos);
        // The strict comparison keeps the earliest of several equally good moments.
        if (s > m_timing.preScanBestScore) {
            m_timing.preScanBestScore = s;
            m_timing.preScanBestPoint = pos;
        }
    }
    if (pos >= point && pos < m_duration - 0.3) {
        // Runs once per arrival at the point, while the attempt below it repeats on each tick.
        if (!m_timing.hasReachedMinimumTime) {
            m_timing.hasReachedMinimumTime = true;
            logLine(QStringLiteral("✅ Minimum time reached (") + f1(point) + QStringLiteral("s)"));
            // The scan result goes to the log when its score is above 0.6. It does not move the
            // trigger; that decision lies with attemptIntelligentTransition.
            if (m_timing.preScanBestPoint && m_timing.preScanBestScore > 0.6) {
                const double best = *m_timing.preScanBestPoint;
                const double ahead = best - pos;
                if (ahead > 0 && ahead < 5)
                    logLine(QStringLiteral("🔍 PRE-SCAN: Optimal point at ") + f1(best) + QStringLiteral("s (score=") +
                            f2(m_timing.preScanBestScore) + QStringLiteral(") — ") + f1(ahead) + QStringLiteral("s ahead"));
                else
                    logLine(QStringLiteral("🔍 PRE-SCAN: Best pre-scan point was at ") + f1(best) + QStringLiteral("s (score=") +
                            f2(m_timing.preScanBestScore) + QStringLiteral(")"));
            }
            logLine(QStringLiteral("🎯 PATENT CLAIM 7: Now seeking optimal vocal-free timing..."));
            m_timing.preScanStarted = false;
        }
        attemptIntelligentTransition();
    }
}

// Collects what is known about both tracks and the live sound, and lets
// planning::evaluateTransitionTiming decide. A wait answer simply returns, and the next tick asks
// again with a new position and reading. Any other answer logs the conditions, triggers the
// transition and clears the timing state.
void DJEngine::attemptIntelligentTransition() {
    if (m_isTransitioning) {
        logLine(QStringLiteral("⚠️ Intelligent transition skipped - already transitioning"));
        return;
    }
    if (!m_currentTrack) return;
    const TrackPtr incoming = m_activeDeckNumber == 1 ? m_deck2Track : m_deck1Track;
    if (!incoming) return;
    const Track& current = *m_currentTrack;
    const planning::TrackFacts out = trackFacts(current), in = trackFacts(*incoming);
    planning::TimingContext ctx = timingContext();
    QPointer<DJEngine> weak(this);
    // Passed as a function, so the pair calculation and its log lines run only if the evaluation
    // asks for the length. It keeps its own handles to both tracks and yields 0 if the engine no
    // longer exists.
    ctx.transitionLength = [weak, current = m_currentTrack, incoming] {
        return weak ? weak->transitionLength(*current, *incoming, [](const QString& l) { logLine(l); }).seconds : 0.0;
    };
    // m_timingState is a member, so what it holds lasts across the repeated attempts until
    // resetTransitionTiming clears it.
    const planning::TimingAnswer answer = planning::evaluateTransitionTiming(out, in, ctx, m_timingState, [](const QString& l) { logLine(l); });
    if (answer.wait) {
        // The check comes about ten times a second; this limits the waiting message to one in two
        // seconds. Reasons other than "drop" get the vocal message.
        if (ctx.now - m_timing.lastTimingCheckTime > 2.0) {
            logLine(answer.reason == QLatin1String("drop") ? QStringLiteral("⏳ INTELLIGENT TIMING: Waiting for drop to complete")
                                                           : QStringLiteral("🎤 INTELLIGENT TIMING: Waiting for vocal-free section (Patent Claim 7)"));
            m_timing.lastTimingCheckTime = ctx.now;
        }
        return;
    }
    const QString rule = QStringLiteral("═").repeated(62);
    logLine(QStringLiteral("╔") + rule);
    logLine(QStringLiteral("║ 🎯 TRANSITION TRIGGER — Audio Conditions at ") + f1(m_position) + QStringLiteral("s"));
    logLine(QStringLiteral("╠") + rule);
    // The decision has already been made here; the live reading affects only what is logged. A
    // missing reading does not hold the transition back.
    if (ctx.live) {
        const planning::LiveReading& r = *ctx.live;
        // An energy of 0.5 gives 10 full and 10 light cells. The clamp keeps the bar 20 cells wide
        // when the energy falls outside 0 to 1.
        const int cells = std::clamp(int(planning::whole(double(r.overallEnergy) * 20)), 0, 20);
        logLine(QStringLiteral("║ Energy:  [") + QStringLiteral("█").repeated(cells) + QStringLiteral("░").repeated(20 - cells) + QStringLiteral("] ") +
                planning::pct(r.overallEnergy));
        logLine(QStringLiteral("║ Bass:    ") + f2(r.bassEnergy) + QStringLiteral("  Mid: ") + f2(r.midEnergy) + QStringLiteral("  High: ") + f2(r.highEnergy));
        const bool v = planning::isVocalActive(out, m_position, ctx.live, [](const QString& l) { logLine(l); });
        logLine(QStringLiteral("║ Vocals:  ") + (v ? QStringLiteral("🎤 ACTIVE") : QStringLiteral("✅ Clear")) + QStringLiteral(" (FFT: ") +
                planning::pct(r.vocalPresence) + QStringLiteral(", timeline-checked)"));
        logLine(QStringLiteral("║ Beat:    ") + f2(r.beatStrength) + QStringLiteral(" strength"));
        if (r.overallEnergy < 0.3f) logLine(QStringLiteral("║ ⚠️ LOW ENERGY at trigger — transition may sound weak"));
        if (v) logLine(QStringLiteral("║ ⚠️ VOCALS ACTIVE at trigger — crossfade may clash"));
    } else {
        logLine(QStringLiteral("║ ⚠️ No real-time analysis available"));
    }
    logLine(QStringLiteral("║ Reason allowed: ") + answer.reason);
    logLine(QStringLiteral("║ Track: ") + current.title());
    logLine(QStringLiteral("║ Position: ") + f1(m_position) + QStringLiteral("s / ") + f1(current.duration()) + QStringLiteral("s"));
    logLine(QStringLiteral("╚") + rule);
    logLine(QStringLiteral("✅ INTELLIGENT TIMING: Optimal moment found! Proceeding with transition"));
    triggerTransition(false);
    // Also when the transition could not start: the next tick re-enters the minimum-time path.
    resetTransitionTiming();
    m_timing.hasReachedMinimumTime = false;
    // Clearing the id is enough to retire the cached point, because checkAutoTransition accepts
    // the point only with a matching id.
    m_timing.cachedTransitionPointForTrack.reset();
    m_timing.preScanBestPoint.reset();
    m_timing.preScanBestScore = 0;
    m_timing.preScanStarted = false;
}

// Clears m_timingState alone. The fields of m_timing, such as the minimum-time flag and the
// pre-scan values, have to be cleared by the caller.
void DJEngine::resetTransitionTiming() { m_timingState.reset(); }

// Starts from the track's own data; cue points and structure found in the engine's caches then
// replace the values from the track.
planning::TrackFacts DJEngine::trackFacts(const Track& track) const {
    planning::TrackFacts f = planning::TrackFacts::of(track);
    // QUuid::toString writes lower-case digits, while these caches are looked up by the upper-case
    // form without braces. musicalEnd builds the same key, so both must change together.
    const QString key = track.id().toString(QUuid::WithoutBraces).toUpper();
    if (const auto it = m_intelligentCuePointsCache.constFind(key); it != m_intelligentCuePointsCache.constEnd()) f.cues = *it;
    if (const auto it = m_structureAnalysisCache.constFind(key); it != m_structureAnalysisCache.constEnd()) f.structure = *it;
    return f;
}

// Copies the analyzer's current result into the planning type. With no result yet it returns an
// empty value, which callers must test before reading.
planning::Live DJEngine::liveReading() const {
    const auto& r = m_audioAnalyzer.currentAnalysisResult();
    if (!r) return std::nullopt;
    planning::LiveReading l;
    l.overallEnergy = r->overallEnergy;
    l.bassEnergy = r->bassEnergy;
    l.midEnergy = r->midEnergy;
    l.highEnergy = r->highEnergy;
    l.vocalPresence = r->vocalPresence;
    l.beatStrength = r->beatStrength;
    l.isVocalSection = r->isVocalSection;
    return l;
}

planning::TimingContext DJEngine::timingContext() const {
    planning::TimingContext ctx;
    // Taken from the deck and not from the published position, which can lag by up to about 0.3 s
    // outside a transition.
    ctx.position = deck(m_activeDeckNumber).position;
    ctx.now = now();
    ctx.timing = m_transitionTiming;
    ctx.vocalDetectionEnabled = m_vocalDetectionEnabled;
    ctx.live = liveReading();
    ctx.cueCacheEntries = int(m_intelligentCuePointsCache.size());
    // The minimum-time flag counts only if the cached point belongs to the current track. A flag
    // left over from an earlier track therefore reads as false.
    ctx.minimumTimeReachedForTrack =
        m_currentTrack && m_timing.cachedTransitionPointForTrack == m_currentTrack->id() && m_timing.hasReachedMinimumTime;
    return ctx;
}

// Gathers the clash risk, the energies and the facts of both tracks, adds the chosen timing and
// the last clash severity from the transition state, and leaves the calculation to the planning
// code.
planning::TransitionLength DJEngine::transitionLength(const Track& out, const Track& in, const planning::Logger& log) const {
    planning::PairProfile profile;
    profile.vocalClashRisk = m_intelligenceEngine.vocalClashRisk(out, in);
    profile.energyOut = m_intelligenceEngine.trackEnergy(out);
    profile.energyIn = m_intelligenceEngine.trackEnergy(in);
    const planning::TrackFacts o = trackFacts(out), i = trackFacts(in);
    return planning::calculateTransitionDuration(&o, i, m_transitionTiming, profile, m_transition.lastVocalClashSeverity, log);
}

// Rates a moment from 0 to 1 for the pre-scan. It starts at 0.5 and adds or subtracts for vocals,
// song section, a near section end and live level; a source without data leaves the score as it
// is.
double DJEngine::preScanScore(const Track& track, double t) const {
    double score = 0.5;
    if (const auto timeline = track.vocalTimeline(); timeline && !timeline->isEmpty() && track.duration() > 0) {
        const int n = int(timeline->size());
        // The time in seconds serves directly as the index, so one entry stands for one second.
        // Clamping comes before the conversion because turning an out-of-range or non-finite
        // double into an int is undefined.
        const int i = std::isfinite(t) ? int(std::clamp(t, 0.0, double(n - 1))) : 0;
        double sum = 0;
        int count = 0;
        // Averages up to nine entries around the moment. Near an edge the window shrinks, for
        // example to entries 0 to 6 when i is 2, and dividing by count keeps that average correct.
        for (int k = std::max(i - 4, 0); k <= std::min(i + 4, n - 1); ++k, ++count) sum += (*timeline)[k];
        const double mean = count > 0 ? sum / count : 0;
        // Fewer vocals score higher: a mean of 0 gives 0.8 and a mean of 0.5 gives 0.65. Above 0.7
        // a further 0.2 comes off, so a mean of 1 ends at 0.3.
        score = 0.5 + (1 - mean) * 0.3;
        if (mean > 0.7) score -= 0.2;
    }
    // Where the moment falls in the song: breaks and outros welcome a mix, choruses do not.
    if (const auto section = sectionAt(track, t)) {
        switch (section->type) {
        case TrackSectionType::intro: score += 0.1; break;
        case TrackSectionType::verse: break;
        case TrackSectionType::chorus: score -= 0.15; break;
        case TrackSectionType::buildup: score += 0.15; break;
        case TrackSectionType::drop: score -= 0.1; break;
        case TrackSectionType::breakdown: score += 0.25; break;
        case TrackSectionType::bridge: score += 0.1; break;
        case TrackSectionType::outro: score += 0.2; break;
        case TrackSectionType::instrumental: score += 0.25; break;
        case TrackSectionType::unknown: break;
        }
        // A bonus for the last three seconds of a section, where a change in the music is about to
        // come anyway.
        const double left = section->endTime - t;
        if (left > 0 && left < 3) score += 0.15;
    }
    // A moderate live level (neither a breakdown's hush nor a drop's peak).
    if (const auto& live = m_audioAnalyzer.currentAnalysisResult();
        live && live->overallEnergy >= 0.3f && live->overallEnergy <= 0.7f)
        score += 0.1;
    // The bonuses can add up to more than 1: no vocals (0.8), a breakdown (0.25), its last seconds
    // (0.15) and a moderate level (0.1) make 1.3, which becomes 1.
    return std::clamp(score, 0.0, 1.0);
}

// ---- transition points ----

double DJEngine::autoTransitionPoint(const Track& track) {
    // Works out the DJ Mix trigger point: a base position from the timing mode, shifted by the
    // energy and vocal relation of the two tracks, then held between a lower and an upper limit.
    const Deck& active = activeDeck();
    const TrackPtr& incoming = active.number == 1 ? m_deck2Track : m_deck1Track;
    if (!incoming) {
        logLine(QStringLiteral("⚠️ No next track available for transition calculation"));
        return m_duration - 30;
    }
    const double D = m_duration;
    // The fraction applies to the part after the cue-in. With D = 240, a cue-in of 10 and a
    // fraction of 0.5, playable is 230 and the base is 125.
    const double playable = D - track.cueIn();
    const double base = track.cueIn() + playable * timingFraction(m_transitionTiming);
    // The plan is only logged here; the point is calculated from the separate queries below.
    if (const auto plan = m_intelligenceEngine.transitionPlan(track, *incoming)) {
        auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
        logLine(QStringLiteral("🧠 iOS Ryvo Intelligence:"));
        logLine(QStringLiteral("   Frequency crossfade: ") + b(plan->useFrequencyCrossfade));
        logLine(QStringLiteral("   Bass handoff: ") + b(plan->useBassHandoff));
        logLine(QStringLiteral("   High freq management: ") + b(plan->useHighFrequencyManagement));
        logLine(QStringLiteral("   Duration: ") + f1(plan->crossfadeDuration) + QStringLiteral("s"));
    }
    const double C = m_intelligenceEngine.optimalCrossfadeDuration(track, *incoming);
    const double R = m_intelligenceEngine.vocalClashRisk(track, *incoming);
    double energyAdjust = 0;
    const auto eOut = m_intelligenceEngine.trackEnergy(track);
    const auto eIn = m_intelligenceEngine.trackEnergy(*incoming);
    if (eOut && eIn) {
        // With an outgoing energy of 0.5, an incoming one above 0.6 moves the point 10 s earlier
        // and one below 0.4 moves it 5 s later. In between, or when either energy is unknown, it
        // stays.
        if (*eIn > 1.2 * *eOut) {
            energyAdjust = -10;
            logLine(QStringLiteral("⚡ Energy boost detected: Transitioning earlier"));
        } else if (*eIn < 0.8 * *eOut) {
            energyAdjust = 5;
            logLine(QStringLiteral("💤 Energy drop detected: Transitioning later"));
        }
    }
    double vocalAdjust = 0;
    // A risk from 0.3 to 0.7 inclusive changes nothing.
    if (R > 0.7) {
        vocalAdjust = -15;
        logLine(QStringLiteral("🎤 High vocal clash risk (") + f1(R * 100) + QStringLiteral("%): Transitioning earlier"));
    } else if (R < 0.3) {
        vocalAdjust = 10;
        logLine(QStringLiteral("🎤 Low vocal clash risk (") + f1(R * 100) + QStringLiteral("%): Can extend play time"));
    }
    const double intelligent = base + energyAdjust + vocalAdjust;
    // The lower limit is 40% of the track, but at most 45 s, a cap that applies from 112.5 s of
    // length. The upper limit leaves room for the crossfade plus 5 s.
    const double lower = std::min(0.4 * D, 45.0);
    const double upper = D - C - 5;
    // The lower limit wins if the two cross: D = 40 and C = 20 give limits of 16 and 15, and the
    // result is 16. std::clamp would not allow crossed limits.
    const double P = std::max(lower, std::min(upper, intelligent));
    logLine(QStringLiteral("🎯 iOS Ryvo Auto-transition point:"));
    logLine(QStringLiteral("   Track duration: ") + f1(D) + QStringLiteral("s, cueIn: ") + f1(track.cueIn()) + QStringLiteral("s"));
    logLine(QStringLiteral("   Playable content: ") + f1(playable) + QStringLiteral("s"));
    logLine(QStringLiteral("   Timing mode: ") + timingLabel(m_transitionTiming) + QStringLiteral(" → Base: ") + f0(base) + QStringLiteral("s"));
    logLine(QStringLiteral("   Crossfade duration: ") + f1(C) + QStringLiteral("s"));
    logLine(QStringLiteral("   Vocal clash risk: ") + f1(R * 100) + QStringLiteral("%"));
    logLine(QStringLiteral("   Energy adjustment: ") + signed1(energyAdjust) + QStringLiteral("s"));
    logLine(QStringLiteral("   Vocal adjustment: ") + signed1(vocalAdjust) + QStringLiteral("s"));
    logLine(QStringLiteral("   Intelligent point: ") + f1(intelligent) + QStringLiteral("s"));
    logLine(QStringLiteral("   Final point (min ") + f0(lower) + QStringLiteral("s, max ") + f0(upper) + QStringLiteral("s): ") + f1(P) +
            QStringLiteral("s"));
    return P;
}

// Estimates where the music really ends, before any silent or fading tail. It uses the first
// source that gives an answer: the energy curve, the cached exit point, the track's cue-out, and
// finally a fixed distance from the end.
double DJEngine::musicalEnd(const Track& track) const {
    const double D = track.duration();
    if (D <= 30) return D - 2;
    if (const auto& curve = track.energyCurve(); curve && curve->size() > 10) {
        const int n = int(curve->size());
        const double peak = *std::max_element(curve->begin(), curve->end());
        // Sound counts as music above 15% of the curve's peak. The loop below searches backwards
        // for the last such entry; in an all-zero curve none qualifies, so i stays at the last
        // entry.
        const double threshold = 0.15 * peak;
        int i = n - 1;
        for (int k = n - 1; k >= 0; --k) {
            if ((*curve)[k] > threshold) {
                i = k;
                break;
            }
        }
        // Converts the entry back to seconds and adds 2 s. With D = 240 and 120 entries, a last
        // loud entry of 110 gives 220 + 2 = 222. The result stays at least 1 s before the end.
        return std::min(D - 1, i * D / n + 2);
    }
    const QString key = track.id().toString(QUuid::WithoutBraces).toUpper();
    if (const auto it = m_intelligentCuePointsCache.constFind(key); it != m_intelligentCuePointsCache.constEnd()) {
        const double exit = it->exitPoint;
        if (exit > 0 && exit < D) return exit;
    }
    // A cue-out in the first half is ignored, since it would cut off most of the track. Without a
    // usable one, a 200 s track is taken to end at 185.
    if (track.cueOut() > 0 && track.cueOut() < D && track.cueOut() > 0.5 * D) return track.cueOut();
    return std::max(0.5 * D, D - 15);
}

double DJEngine::intelligentCrossfadePoint(const Track& track) {
    const double D = track.duration();
    const double M = musicalEnd(track);
    const double fade = m_mixingIntensity == MixingIntensity::djMix ? 0.0 : 5.0;
    // Starts the fade 5 s before the musical end, but not before 30% of the track or 20 s. D = 200
    // with M = 190 gives 185; D = 25 with M = 23 would give 18 and is raised to 20.
    const double P = std::max(M - fade, std::max(0.3 * D, 20.0));
    logLine(QStringLiteral("🌊 Intelligent Crossfade auto-transition point:"));
    logLine(QStringLiteral("   Track duration: ") + f1(D) + QStringLiteral("s"));
    logLine(QStringLiteral("   Musical end: ") + f1(M) + QStringLiteral("s (tail trimmed: ") + f1(D - M) + QStringLiteral("s)"));
    logLine(QStringLiteral("   Crossfade: ") + f1(fade) + QStringLiteral("s"));
    logLine(QStringLiteral("   Transition at: ") + f1(P) + QStringLiteral("s"));
    return P;
}

// ---- mode setters ----

void DJEngine::setTransitionSpeed(TransitionTiming speed) {
    setTransitionTiming(speed);
    // The DJ Mix point depends on the timing fraction, so the old one is dropped and the next
    // check that needs a point works it out again.
    m_timing.cachedTransitionPoint.reset();
    m_timing.cachedTransitionPointForTrack.reset();
    logLine(QStringLiteral("⏱️ Transition speed set to: ") + timingCaseName(speed));
}

void DJEngine::setMixingIntensity(ryvo::engine::MixingIntensity value) {
    publish(m_mixingIntensity, std::move(value), &DJEngine::mixingIntensityChanged);
    // The two modes calculate their points in different ways, so a point from the old mode must
    // not survive the switch. Clearing the minimum-time flag lets the new mode begin its own
    // approach.
    m_timing.cachedTransitionPoint.reset();
    m_timing.cachedTransitionPointForTrack.reset();
    m_timing.hasReachedMinimumTime = false;
    if (m_mixingIntensity == MixingIntensity::djMix) {
        logLine(QStringLiteral("🎛️ Mixing intensity set to: DJ Mix"));
        logLine(QStringLiteral("   🎛️ DJ Mix: Full beat sync, EQ, vocal dodge, 9 strategies"));
        logLine(QStringLiteral("   🎛️ Crossfade duration: dynamic (4-48 bars)"));
    } else {
        logLine(QStringLiteral("🎛️ Mixing intensity set to: Intelligent Crossfade"));
        logLine(QStringLiteral("   🌊 Intelligent Crossfade: Short crossfades, tail trimming, no beat sync"));
        // The 5.0 repeats the fade length set in intelligentCrossfadePoint; change both together
        // or the log will be wrong.
        logLine(QStringLiteral("   🌊 Crossfade duration: ") + f0(5.0) + QStringLiteral("s (fixed)"));
    }
}

} // namespace ryvo
