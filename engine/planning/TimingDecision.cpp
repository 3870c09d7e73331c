/*
 * Answers, tick by tick, whether the outgoing track should keep playing or may start its
 * transition. evaluateTransitionTiming is the way in: it lets a track near its end go at once,
 * then asks findOptimalTransitionPoint for a drop or cue point worth waiting for, and only then
 * weighs vocals. Limits on position and waiting time keep either kind of wait from going on
 * without end. Drop counts, the tracked drop, the vocal wait and the log throttle live in
 * TimingState, so one track's ticks must share the same state object.
 */
#include "engine/planning/TimingDecision.h"

#include <algorithm>
#include <cmath>

namespace ryvo::planning {

namespace {

QString cacheKey(const TrackFacts& t) { return t.id.toString(QUuid::WithoutBraces).toUpper(); }

double mean(const QVector<double>& v, int from, int to) {
    if (from > to) return 0;
    double sum = 0;
    for (int k = from; k <= to; ++k) sum += v[k];
    return sum / (to - from + 1);
}

// Index of time t on a timeline of n entries spread over the duration; clamped.
int proportionalIndex(double t, double duration, int n) {
    const double raw = double(n) * t / duration;
    if (!std::isfinite(raw)) return raw > 0 ? n - 1 : 0;
    return int(std::clamp(std::trunc(raw), 0.0, double(n - 1)));
}

QString intensityName(DropIntensity i) {
    switch (i) {
    case DropIntensity::short_: return QStringLiteral("SHORT");
    case DropIntensity::standard: return QStringLiteral("STANDARD");
    case DropIntensity::extended: return QStringLiteral("EXTENDED");
    }
    return QStringLiteral("STANDARD");
}

} // namespace

// Counts entries strictly above 0.5. Nothing, not 0, comes back without a timeline, so callers can
// tell an unknown track from an instrumental one.
std::optional<double> vocalShare(const TrackFacts& track) {
    if (!track.hasTimeline()) return std::nullopt;
    const auto& v = *track.vocalTimeline;
    const auto above = std::count_if(v.begin(), v.end(), [](double x) { return x > 0.5; });
    return double(above) / double(v.size());
}

// Without a timeline, or when the span covers fewer than two entries, the drop counts as not vocal
// and so stays one worth waiting for.
bool isVocalDrop(const TrackFacts& track, double start, double end) {
    if (!track.hasTimeline() || !(track.duration > 0)) return false;
    const auto& v = *track.vocalTimeline;
    const int n = int(v.size());
    const double a = start / track.duration * n, b = end / track.duration * n;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    const int first = std::max(int(std::clamp(std::trunc(a), -1.0, double(n))), 0);
    const int last = std::min(int(std::clamp(std::trunc(b), -1.0, double(n))), n - 1);
    if (first >= last) return false;
    const double m = mean(v, first, last);
    int above = 0;
    for (int k = first; k <= last; ++k) above += v[k] > 0.5 ? 1 : 0;
    // Either test is enough. Seven entries at 0.6 and three at 0 average only 0.42, yet 70% of
    // them are above 0.5, so the drop is vocal.
    return m > 0.55 || double(above) / (last - first + 1) > 0.6;
}

// Asks three sources in turn: a drop without real vocals overrules the live reading, the live
// reading must then report vocals strongly, and the timeline, where there is one, must agree. The
// last step ties the reading to this track, as the analyser hears the whole output.
bool isVocalActive(const TrackFacts& track, double t, const Live& live, const Logger& log, bool* warned) {
    if (track.cues) {
        for (const DropPoint& d : track.cues->dropPoints) {
            if (d.startTime <= t && t <= d.endTime) {
                if (!isVocalDrop(track, d.startTime, d.endTime)) return false;
                break;
            }
        }
    }
    if (!live) {
        // With a flag to remember it, the warning is logged once until a live reading returns;
        // with a null pointer it is logged on each such call.
        if (!warned || !*warned) log(QStringLiteral("⚠️ No real-time analysis - using fallback heuristic"));
        if (warned) *warned = true;
        return false;
    }
    if (warned) *warned = false;
    if (live->isVocalSection && live->vocalPresence > 0.7f) {
        if (!track.hasTimeline() || !(track.duration > 0)) return true;
        const auto& v = *track.vocalTimeline;
        const int n = int(v.size());
        const int i = proportionalIndex(t, track.duration, n);
        return mean(v, std::max(i - 2, 0), std::min(i + 2, n - 1)) >= 0.5;
    }
    return false;
}

// Looks for the next dip in the vocals and returns its time in track seconds. Nothing comes back
// when the vocals around `t` are not dense enough to measure a dip against, when the window holds
// no later entry, or when no dip is found.
std::optional<double> vocalValleyScan(const TrackFacts& track, double t, double lookAhead, const Logger& log) {
    if (!track.hasTimeline() || !(track.duration > 0)) return std::nullopt;
    const auto& v = *track.vocalTimeline;
    const int n = int(v.size());
    const double D = track.duration;
    const double cRaw = t / D * n, eRaw = (t + lookAhead) / D * n;
    if (!std::isfinite(cRaw) || !std::isfinite(eRaw) || cRaw < 0 || cRaw >= n) return std::nullopt;
    const int c = int(cRaw);
    const int e = int(std::min(double(n - 1), std::trunc(eRaw)));
    if (!(c < e)) return std::nullopt;
    const double current = mean(v, std::max(c - 4, 0), std::min(c + 4, n - 1));
    if (current <= 0.6) return std::nullopt;
    const double coverage = *vocalShare(track);
    // The more vocal the track, the smaller the dip that counts. With a current mean of 0.90,
    // coverage 0.9 asks for 0.82, coverage 0.75 for 0.80 and coverage 0.5 for 0.75.
    const double threshold = coverage > 0.85 ? current - 0.08 : coverage > 0.7 ? current - 0.10 : current - 0.15;
    double lowest = 1.0;
    // Steps of two leave no gap between the three-entry windows, since neighbouring ones share an
    // entry.
    for (int k = c + 2; k <= e; k += 2) {
        const double a = mean(v, std::max(k - 1, 0), std::min(k + 1, n - 1));
        lowest = std::min(lowest, a);
        if (a <= threshold) return double(k) / n * D;
    }
    log(QStringLiteral("🎵 Valley scan: currentAvg=") + pct(current) + QStringLiteral(", threshold=") + pct(threshold) +
        QStringLiteral(", lowestAhead=") + pct(lowest) + QStringLiteral(", coverage=") + pct(coverage) +
        QStringLiteral(" — no valley found"));
    return std::nullopt;
}

// Returns the track time to wait for, or nothing when the transition may go ahead, which includes
// a track without cue points. The limits near the track end and past the planned mark come first,
// then drops, then buildup, breakdown and peak. It updates `state` on the way, so a second call in
// the same tick is not a plain repeat.
std::optional<double> findOptimalTransitionPoint(const TrackFacts& track, double p, double lookAhead, const TimingContext& ctx,
                                                 TimingState& state, const Logger& log) {
    const bool reportTick = ctx.now - state.lastOptimalPointLogTime > 2.0;
    auto report = [&](const QString& line) {
        if (reportTick) log(line);
    };
    if (reportTick) {
        log(QStringLiteral("🔍 findOptimalTransitionPoint for '") + track.title + QStringLiteral("' at ") + f1(p) + QStringLiteral("s"));
        state.lastOptimalPointLogTime = ctx.now;
    }
    if (!track.cues) {
        if (!state.warnedNoCuePoints) {
            log(QStringLiteral("⚠️ No cached cue points for ") + track.title + QStringLiteral(" (ID: ") + cacheKey(track) + QStringLiteral(")"));
            log(QStringLiteral("   📊 Cache has ") + QString::number(ctx.cueCacheEntries) + QStringLiteral(" entries"));
            state.warnedNoCuePoints = true;
        }
        return std::nullopt;
    }
    state.warnedNoCuePoints = false;
    const OptimalCuePoints& cues = *track.cues;
    if (reportTick && !ctx.minimumTimeReachedForTrack) {
        if (!cues.dropPoints.isEmpty()) {
            QStringList drops;
            for (const DropPoint& d : cues.dropPoints) drops << f0(d.startTime) + QStringLiteral("s-") + f0(d.endTime) + QStringLiteral("s");
            log(QStringLiteral("📊 Cached drops for '") + track.title + QStringLiteral("': [") + drops.join(QStringLiteral(", ")) +
                QStringLiteral("]"));
            if (!cues.buildupPoints.isEmpty()) {
                QStringList b;
                for (double x : cues.buildupPoints) b << f0(x);
                log(QStringLiteral("📊 Cached buildups: [") + b.join(QStringLiteral(", ")) + QStringLiteral("]s"));
            }
        }
    }
    const double planned = transitionMark(track, ctx.timing);
    const int maxDrops = ctx.timing == TransitionTiming::extended ? 2 : 1;
    const double B = track.tempoOr(120);
    const double beat = 60.0 / B;
    const double windowEnd = p + lookAhead;

    // At 128 BPM, 96 beats last 45 s. An unknown duration of 0 also ends in this branch for any
    // position from 0 on, as the count is then 0 or negative, so such a track is not held.
    const double beatsLeft = track.duration / beat - p / beat;
    if (beatsLeft <= 96) {
        log(QStringLiteral("🚨 ENDING GUARDRAIL: Only ") + QString::number(whole(beatsLeft)) + QStringLiteral(" beats remaining (need 96 for ending)"));
        log(QStringLiteral("   ✅ Allowing transition NOW - too close to track end"));
        state.isTrackingDrop = false;
        return std::nullopt;
    }
    // A mark at 60 s stops all waiting for drops and cue points from 120 s on. Tracking is cleared
    // so that no later tick resumes the old wait.
    if (p >= planned + 60) {
        log(QStringLiteral("🚨 EMERGENCY TIME BYPASS: Track at ") + f1(p) + QStringLiteral("s (past ") + QString::number(whole(planned + 60)) +
            QStringLiteral("s limit)"));
        log(QStringLiteral("   ⚠️ Forcing transition despite drops - track has played too long"));
        state.isTrackingDrop = false;
        return std::nullopt;
    }

    // This local flag ends the current call without a wait, while state.gracePeriodActive lives on
    // to make evaluateTransitionTiming skip its vocal check.
    bool graceGranted = false;
    const auto share = vocalShare(track);
    // Only the drop rules are skipped; buildup, breakdown and peak below are still asked.
    if (share && *share > 0.8) {
        report(QStringLiteral("🎤 VOCAL-HEAVY TRACK (") + pct(*share) +
               QStringLiteral(" vocal): Skipping all drop waits — drops are vocal hooks, not EDM drops"));
    } else {
        const QString plannedText = QString::number(whole(planned));
        auto countLine = [&] {
            log(QStringLiteral("   📊 Drop count: ") + QString::number(state.dropsWaitedFor) + QStringLiteral(" of ") +
                QString::number(maxDrops) + QStringLiteral(" allowed (after ") + plannedText + QStringLiteral("s mark)"));
        };
        auto notCounted = [&] {
            report(QStringLiteral("   ⏩ Drop before planned transition time (") + plannedText + QStringLiteral("s) - not counted"));
        };
        // The start time doubles as the drop's identity: later ticks compare it exactly with the
        // cached value, so the drop on record is not counted again and stays exempt from the
        // limit.
        auto track_ = [&](double s, double E) {
            state.isTrackingDrop = true;
            state.lastDropDetectedTime = s;
            state.lastDropEndTime = E;
            state.lastDropDetectedBeat = s / 60.0 * B;
        };
        for (const DropPoint& d : cues.dropPoints) {
            const double s = d.startTime, e = d.endTime;
            if (isVocalDrop(track, s, e)) {
                if (p <= s && s <= windowEnd)
                    report(QStringLiteral("🎤 Skipping vocal drop at ") + f1(s) + QStringLiteral("s-") + f1(e) + QStringLiteral("s (has real vocals)"));
                continue;
            }
            double E = e;
            if (d.duration > 20) {
                E = s + 20;
                if (s <= p && p < e)
                    report(QStringLiteral("⚠️ Drop duration capped: ") + f1(d.duration) + QStringLiteral("s → ") + f1(20) +
                           QStringLiteral("s (unrealistically long)"));
            }
            // A drop not yet counted that would go past the limit is not waited for: the limit
            // below lets the transition go instead.
            const bool overLimit = s != state.lastDropDetectedTime && s >= planned && p >= planned && state.dropsWaitedFor >= maxDrops;
            if (s <= p && p < E) {
                // Skips instead of returning, so that a later drop less than 5 s away can still be
                // held; otherwise the limit check after the loop lets the transition go.
                if (overLimit) continue;
                // Drops that began before the planned mark are waited for as well but do not use
                // up the limit.
                if (s != state.lastDropDetectedTime && s >= planned) {
                    state.dropsWaitedFor += 1;
                    countLine();
                } else if (s < planned) {
                    notCounted();
                }
                track_(s, E);
                report(QStringLiteral("🔥 DROP IN PROGRESS: ") + f0(d.durationBeats) + QStringLiteral("-beat ") + intensityName(d.intensity) +
                       QStringLiteral(" drop (started at ") + f1(s) + QStringLiteral("s)"));
                report(QStringLiteral("   ⏳ Current: ") + f1(p) + QStringLiteral("s → Will wait until ") + f1(E) + QStringLiteral("s (") +
                       f0(B * (E - p) / 60) + QStringLiteral(" beats remaining)"));
                return E;
            }
            if (p <= s && s <= windowEnd) {
                const double ahead = s - p;
                // A short gap between two drops is taken as the moment to leave. With a drop ended
                // at 120 s and the next at 133 s, position 123 is 3 s past the first and 10 s
                // before the second, so the second is not waited for.
                if (state.lastDropEndTime > 0 && p - state.lastDropEndTime >= 0 && p - state.lastDropEndTime < 10 && ahead > 5 &&
                    ahead < 16) {
                    log(QStringLiteral("✅ GRACE PERIOD: Allowing transition (next drop in ") + f1(ahead) + QStringLiteral("s)"));
                    state.gracePeriodActive = true;
                    graceGranted = true;
                    continue;
                }
                if (ahead < 16) {
                    // Under 5 s away the limit does not apply. The drop is not counted, but track_
                    // stores its start, so overLimit is false for it on the next ticks and it
                    // stays held to its end.
                    if (overLimit && ahead >= 5) continue;
                    if (s != state.lastDropDetectedTime && s >= planned) {
                        if (ahead < 5) {
                            log(QStringLiteral("   🛡️ IMMINENT DROP: Not counted (< 5s away - must protect)"));
                        } else {
                            state.dropsWaitedFor += 1;
                            countLine();
                        }
                    } else if (s < planned) {
                        notCounted();
                    }
                    track_(s, E);
                    report(QStringLiteral("🔥 DROP IMMINENT: ") + f0(d.durationBeats) + QStringLiteral("-beat ") + intensityName(d.intensity) +
                           QStringLiteral(" drop at ") + f1(s) + QStringLiteral("s"));
                    report(QStringLiteral("   ⏳ Will wait until ") + f1(E) + QStringLiteral("s (duration: ") + f1(E - s) + QStringLiteral("s)"));
                    return E;
                }
            }
        }
        // Tested after the loop, since a drop already being held must return its end first, even
        // when it was the one that filled the count.
        if (p >= planned && state.dropsWaitedFor >= maxDrops) {
            log(QStringLiteral("⏭️ DROP LIMIT REACHED: Already waited for ") + QString::number(state.dropsWaitedFor) +
                QStringLiteral(" drop(s) after ") + plannedText + QStringLiteral("s mark"));
            log(QStringLiteral("   (Limit: ") + QString::number(maxDrops) + QStringLiteral(" for ") + timingCaseName(ctx.timing) +
                QStringLiteral(" timing)"));
            log(QStringLiteral("   ✅ Allowing transition now - no more drop waits"));
            return std::nullopt;
        }
        // Reached when the loop held nothing though a drop is on record. Its end can still be
        // ahead if the position moved back: a recorded drop from 100 to 120 s seen from 80 s
        // starts 20 s ahead, beyond the loop's 16 s, yet is held here. From 50 s, 70 s would be
        // left, over the 60 s accepted, and the record is given up.
        if (state.isTrackingDrop) {
            if (p < state.lastDropEndTime) {
                const double left = state.lastDropEndTime - p;
                if (left > 60) {
                    log(QStringLiteral("🚨 DROP DETECTION ERROR: Drop would last ") + f1(left) + QStringLiteral("s (impossible!)"));
                    log(QStringLiteral("   ⚠️ Aborting drop protection - allowing transition"));
                    state.isTrackingDrop = false;
                    return std::nullopt;
                }
                const double done = std::max(p / 60 * B - state.lastDropDetectedBeat, 0.0);
                const double total = std::max((state.lastDropEndTime - state.lastDropDetectedTime) / 60 * B, 1.0);
                const qint64 progress = std::min<qint64>(whole(done / total * 100), 100);
                report(QStringLiteral("🎹️ DROP IN PROGRESS: ") + f1(left) + QStringLiteral("s remaining (") + QString::number(progress) +
                       QStringLiteral("% complete)"));
                return state.lastDropEndTime;
            }
            log(QStringLiteral("🎹️ DROP COMPLETED at ") + f1(state.lastDropEndTime) + QStringLiteral("s - safe to transition"));
            state.isTrackingDrop = false;
        }
        if (graceGranted) {
            log(QStringLiteral("✅ GRACE PERIOD ACTIVE: Transitioning now (ignoring buildups/peaks)"));
            return std::nullopt;
        }
    }

    // Only the first listed buildup in the window counts: within 8 s it is waited for, further off
    // it ends this loop, and the breakdown and peak are still asked. A point exactly at `p` is
    // returned too, but the caller's *t > p test treats it as reached.
    for (double b : cues.buildupPoints) {
        if (p <= b && b <= windowEnd) {
            if (b - p <= 8) {
                report(QStringLiteral("🎵 BUILDUP IMMINENT: ") + f1(b - p) + QStringLiteral("s until buildup at ") + f1(b) +
                       QStringLiteral("s — waiting to transition there"));
                return b;
            }
            report(QStringLiteral("🎵 BUILDUP ahead at ") + f1(b) + QStringLiteral("s (") + f0(b - p) + QStringLiteral("s away) — too far, transitioning now"));
            break;
        }
    }
    const double breakdown = cues.breakdownPoint;
    if (p <= breakdown && breakdown <= windowEnd) {
        if (breakdown - p <= 8) {
            report(QStringLiteral("🔽 BREAKDOWN IMMINENT: ") + f1(breakdown - p) + QStringLiteral("s until breakdown at ") + f1(breakdown) +
                   QStringLiteral("s — waiting for it"));
            return breakdown;
        }
        report(QStringLiteral("🔽 BREAKDOWN ahead at ") + f1(breakdown) + QStringLiteral("s (") + f0(breakdown - p) +
               QStringLiteral("s away) — too far, transitioning now"));
    }
    const double peak = cues.peakEnergyPoint;
    if (p <= peak && peak <= windowEnd) {
        if (peak - p <= 8) {
            report(QStringLiteral("🎯 PEAK IMMINENT: ") + f1(peak - p) + QStringLiteral("s until peak at ") + f1(peak) + QStringLiteral("s — waiting for it"));
            return peak;
        }
        report(QStringLiteral("🎯 PEAK ahead at ") + f1(peak) + QStringLiteral("s (") + f0(peak - p) + QStringLiteral("s away) — too far, transitioning now"));
    }
    report(QStringLiteral("✅ No imminent cue points in window — allowing transition"));
    return std::nullopt;
}

// The first field of the answer is true while the track should keep playing; the text names the
// deciding rule. The order matters: the track's end overrules drops, drops overrule vocals, and
// the limits past the mark come before the ordinary vocal wait.
TimingAnswer evaluateTransitionTiming(const TrackFacts& out, const TrackFacts& in, const TimingContext& ctx, TimingState& state,
                                      const Logger& log) {
    const double p = ctx.position;
    // Nothing here clears this flag, so until the caller does, each later call with this state
    // answers at once.
    if (state.isEmergencyTransition) {
        log(QStringLiteral("🚨 EMERGENCY BYPASS: Skipping intelligent timing check"));
        return {false, QStringLiteral("emergency")};
    }
    const double beat = 60.0 / out.tempoOr(120);
    const double remaining = out.duration - p;
    const double beats = remaining / beat;
    // At 128 BPM, 80 beats last 37.5 s. Between 80 and 96 beats the drop wait is already off, but
    // vocals can still hold the transition. Zero or negative counts, as with an unknown duration,
    // do not raise the emergency.
    if (beats > 0 && beats <= 80) {
        log(QStringLiteral("🚨 DURATION EMERGENCY: Only ") + QString::number(whole(beats)) + QStringLiteral(" beats remaining (") + f1(remaining) +
            QStringLiteral("s)"));
        log(QStringLiteral("   ⚠️ Track ending soon - forcing transition to prevent track end"));
        state.isEmergencyTransition = true;
        return {false, QStringLiteral("duration_emergency")};
    }
    if (const auto t = findOptimalTransitionPoint(out, p, 32, ctx, state, log); t && *t > p) {
        if (ctx.now - state.lastOptimalPointLogTime < 0.1)
            log(QStringLiteral("🎯 OPTIMAL POINT AHEAD: Waiting ") + f1(*t - p) + QStringLiteral("s for DROP/PEAK (Patent Claim 4)..."));
        // Seconds spent waiting for a drop must not count toward the vocal wait, so that wait
        // starts anew afterwards.
        state.vocalWaitStartTime.reset();
        return {true, QStringLiteral("drop")};
    }
    if (!ctx.vocalDetectionEnabled) return {false, QStringLiteral("vocal_disabled")};
    const auto share = vocalShare(out);
    if (share && *share > 0.85) {
        log(QStringLiteral("🎵 VOCAL-HEAVY BYPASS: Track is ") + pct(*share) + QStringLiteral(" vocal — skipping gap search"));
        log(QStringLiteral("   ✅ Crossfade strategy will handle vocal overlap"));
        return {false, QStringLiteral("vocal_heavy_bypass")};
    }
    if (state.gracePeriodActive) {
        log(QStringLiteral("✅ GRACE PERIOD OVERRIDE: Skipping vocal check (drop grace period active)"));
        state.gracePeriodActive = false;
        state.vocalWaitStartTime.reset();
        return {false, QStringLiteral("grace_period")};
    }
    const double mark = transitionMark(out, ctx.timing);
    // Asked once per tick: the live reading is the same for every question of this tick.
    const bool vocalsNow = isVocalActive(out, p, ctx.live, log, &state.warnedNoLiveAnalysis);
    if (p >= mark + 30 && vocalsNow) {
        // With the mark at 60 s, vocals stop holding the transition from 90 s on; from 105 s the
        // reason changes to the ultimate timeout. The later limit is tested first, because
        // positions past it also meet the earlier one.
        if (p >= mark + 45) {
            log(QStringLiteral("🚨 ULTIMATE TIMEOUT: Past ") + QString::number(whole(mark + 45)) +
                QStringLiteral("s mark - FORCING TRANSITION REGARDLESS"));
            log(QStringLiteral("   ⚠️ Track ending soon - must transition even if incoming isn't perfect"));
            return {false, QStringLiteral("ultimate_timeout")};
        }
        const double L = ctx.transitionLength ? ctx.transitionLength() : 0.0;
        // The incoming track's position after a blend of this length from its cue-in; an unset
        // length function counts as 0. It feeds only the log lines, not the decision.
        const double landing = in.cueIn + L;
        if (in.cues) {
            for (const DropPoint& d : in.cues->dropPoints) {
                if (d.startTime <= landing && landing <= d.endTime) {
                    log(QStringLiteral("⚠️ INCOMING DROP WARNING: Next track lands in DROP at ") + f1(landing) +
                        QStringLiteral("s (cannot avoid by waiting)"));
                    log(QStringLiteral("   ✅ Proceeding anyway — Vocal Dodge strategy will handle crossfade"));
                    break;
                }
            }
        }
        log(QStringLiteral("⏭️ VOCAL WAIT LIMIT: Past ") + QString::number(whole(mark + 30)) + QStringLiteral("s mark (") +
            QString::number(whole(mark)) + QStringLiteral("s + 30s grace)"));
        log(QStringLiteral("   ✅ Forcing transition at ") + f1(landing) + QStringLiteral("s — Vocal Dodge handles any clash"));
        return {false, QStringLiteral("vocal_timeout")};
    }
    if (!vocalsNow) {
        state.vocalWaitStartTime.reset();
        return {false, QStringLiteral("clear")};
    }
    // The wait is measured in track position, not by the clock, and starts at the first tick that
    // finds vocals.
    if (!state.vocalWaitStartTime) state.vocalWaitStartTime = p;
    const double waited = p - *state.vocalWaitStartTime;
    // The more vocal the track, the shorter the wait: share 0.75 gives 3 s, 0.6 gives 5 s, 0.4 or
    // an unknown share 8 s. Shares above 0.85 have already left.
    const int limit = !share ? 8 : *share > 0.7 ? 3 : *share > 0.5 ? 5 : 8;
    if (waited < limit) {
        if (waited < 0.5 || std::fmod(waited, 2.0) < 0.15)
            log(QStringLiteral("🎤 VOCAL DETECTED: Waiting ") + f1(waited) + QStringLiteral("s/") + QString::number(limit) +
                QStringLiteral("s for vocal gap"));
        return {true, QStringLiteral("vocal")};
    }
    // Past its limit a wait may go on to 15 s in all, but only while a valley lies within what is
    // left: after 8 s the scan looks 7 s ahead.
    if (waited < 15) {
        const auto v = vocalValleyScan(out, p, 15 - waited, log);
        if (v && *v - p > 0) {
            if (std::fmod(waited, 2.0) < 0.15 || waited < limit + 0.5)
                log(QStringLiteral("🎵 CHORUS AVOIDANCE: Valley (verse) in ") + f1(*v - p) + QStringLiteral("s — extending wait (") + f1(waited) +
                    QStringLiteral("s/15s)"));
            return {true, QStringLiteral("vocal")};
        }
    }
    log(QStringLiteral("⏭️ VOCAL PER-WAIT TIMEOUT: Waited ") + f1(waited) + QStringLiteral("s (max ") + QString::number(limit) +
        QStringLiteral("s) — proceeding"));
    if (limit < 8) log(QStringLiteral("   📊 Scaled down from 8s (track is vocal-heavy)"));
    if (waited >= 15) log(QStringLiteral("   🎵 Chorus avoidance cap reached (15s)"));
    log(QStringLiteral("   ✅ Vocal Dodge strategy will handle vocals during crossfade"));
    state.vocalWaitStartTime.reset();
    return {false, QStringLiteral("vocal_per_wait_timeout")};
}

} // namespace ryvo::planning
