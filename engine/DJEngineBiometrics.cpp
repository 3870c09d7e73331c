// Heart-rate mode: a watch's heart rate (or a group class's average) becomes a target tempo,
// smoothed over 45 s; the Up Next queue follows it and, when the target has moved far from what
// is playing and held steady, a transition to a matching track is forced 12 s later. The rules
// are in RemoteControl.h; this file gathers the engine's state and applies them. GUI thread.
#include "engine/DJEngine.h"
#include "engine/RemoteControl.h"

#include "library/FeatureFlags.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "remote/HeartRate.h"

#include <cmath>

namespace ryvo {

void DJEngine::handleWatchBiometrics(int heartRate, const QString&, const std::optional<QString>&, bool) {
    if (FeatureFlags::shared().ryvoMode() != RyvoMode::hartu) return;
    if (!heartrate::isPlausible(heartRate)) return;
    const heartrate::Zone zone = heartrate::zoneFor(heartRate);
    const QVariantMap data{{"target_bpm", zone.targetTempo}, {"hr_zone", zone.name}, {"source", "apple_watch_direct"}};
    if (m_wemboBridge->onCommand) m_wemboBridge->onCommand(QStringLiteral("set_bpm"), data);
}

int DJEngine::recordBiometricBPM(int bpm) {
    return remote::recordBPM(m_biometrics.bpmHistory, bpm, Clock::shared().currentDateTime());
}

bool DJEngine::isBiometricTargetStable() const {
    return remote::isTargetStable(m_biometrics.bpmHistory, Clock::shared().currentDateTime());
}

std::pair<bool, QString> DJEngine::biometricTransitionEligibility(int target) const {
    remote::EligibilityInput in;
    if (m_biometrics.lastForcedTransitionTime)
        in.secondsSinceLastForced = double(m_biometrics.lastForcedTransitionTime->msecsTo(Clock::shared().currentDateTime())) / 1000.0;
    in.activeDeckPosition = deck(m_activeDeckNumber).position;
    if (m_currentTrack) in.currentTempo = m_currentTrack->smartBPM();
    in.stable = isBiometricTargetStable();
    const remote::Eligibility e = remote::transitionEligibility(in, target);
    return {e.allowed, e.reason};
}

void DJEngine::cancelBiometricTransitionTask() {
    if (m_biometrics.delayTimer && m_biometrics.delayTimer->isValid() && !m_biometrics.transitionTask.isCancelled())
        logLine(QStringLiteral("💓⏱️ Biometric forced transition cancelled (superseded)"));
    m_biometrics.transitionTask.cancel();
    m_biometrics.transitionTask = TaskHandle();
    m_biometrics.delayTimer.reset();
}

void DJEngine::handleBiometricBPM(const QVariantMap& data) {
    const RyvoMode mode = FeatureFlags::shared().ryvoMode();
    if (mode != RyvoMode::hartu) {
        logLine(QStringLiteral("💓 Biometric BPM ignored — Ryvo mode is ") + ryvomode::rawValue(mode) + QStringLiteral(", not Hartu"));
        return;
    }
    const auto value = remote::number(data, QStringLiteral("target_bpm"));
    if (value && (!std::isfinite(*value) || (*value >= 1 && !remote::isSaneTempo(*value)))) {
        logLine(QStringLiteral("💓 Biometric BPM ignored — target %1 is not a tempo").arg(*value));
        return;
    }
    if (!value || *value < 1) {
        setBiometricTargetBPM(QVariant());
        cancelBiometricTransitionTask();
        if (!m_biometricExpandedFromPlaylist) return;
        if (m_biometrics.preBiometricMixingMode) publish(m_mixingMode, *m_biometrics.preBiometricMixingMode, &DJEngine::mixingModeChanged);
        if (m_biometrics.preBiometricPlaylist) setCurrentPlaylist(m_biometrics.preBiometricPlaylist);
        logLine(QStringLiteral("💓 Biometric expansion reverted — restored playlist '") +
                (m_currentPlaylist ? m_currentPlaylist->name() : QStringLiteral("All")) + QStringLiteral("' mode"));
        setBiometricExpandedFromPlaylist(false);
        setBiometricExpandedMessage(QVariant());
        m_biometrics.preBiometricPlaylist = nullptr;
        m_biometrics.preBiometricMixingMode.reset();
        generateQueue();
        return;
    }
    const int raw = int(*value);
    const auto zone = remote::text(data, QStringLiteral("hr_zone"));
    if (zone) setBiometricHRZone(*zone);
    const int smoothed = recordBiometricBPM(raw);
    const std::optional<int> previous = m_biometricTargetBPM.isValid() ? std::optional<int>(m_biometricTargetBPM.toInt()) : std::nullopt;
    logLine(QStringLiteral("💓 Biometric BPM raw=%1, smoothed=%2 (zone: %3, history: %4 readings)")
                .arg(raw)
                .arg(smoothed)
                .arg(zone.value_or(QStringLiteral("?")))
                .arg(m_biometrics.bpmHistory.size()));
    if (previous && *previous == smoothed) {
        logLine(QStringLiteral("💓 Smoothed target unchanged at %1 BPM — no action needed").arg(smoothed));
        return;
    }
    setBiometricTargetBPM(smoothed);
    generateQueue();
    logLine(QStringLiteral("💓 Queue regenerated with biometric target %1 BPM (smoothed from raw %2)").arg(smoothed).arg(raw));

    const std::optional<double> playing = m_currentTrack ? std::optional<double>(m_currentTrack->smartBPM()) : std::nullopt;
    if (!remote::targetCallsForTransition(smoothed, playing) || !m_isPlaying || m_isTransitioning) return;
    const qint64 delta = std::llabs(qint64(*playing) - smoothed);
    const auto [allowed, reason] = biometricTransitionEligibility(smoothed);
    if (!allowed) {
        logLine(QStringLiteral("💓⏱️ Biometric forced transition skipped — ") + reason);
        return;
    }
    cancelBiometricTransitionTask();
    logLine(QStringLiteral("💓⏱️ Significant BPM shift (%1 BPM, smoothed) — scheduling forced transition in %2s")
                .arg(delta)
                .arg(qint64(m_biometrics.transitionDelay)));
    CancellationToken token;
    m_biometrics.transitionTask = TaskHandle(token);
    QPointer<DJEngine> weak(this);
    m_biometrics.delayTimer = Clock::shared().scheduleTimer(m_biometrics.transitionDelay, false, [weak, token, smoothed] {
        if (!weak) return;
        DJEngine& e = *weak;
        if (token.isCancelled()) {
            logLine(QStringLiteral("💓⏱️ Biometric forced transition cancelled (superseded)"));
            return;
        }
        const int target = e.m_biometricTargetBPM.isValid() ? e.m_biometricTargetBPM.toInt() : smoothed;
        const auto [ok, why] = e.biometricTransitionEligibility(target);
        if (ok) e.forceBiometricTransition();
        else logLine(QStringLiteral("💓⏱️ Biometric forced transition blocked after delay — ") + why);
    });
}

void DJEngine::handleBiometricEnergy(const QVariantMap& data) {
    const auto level = remote::text(data, QStringLiteral("level"));
    if (data.isEmpty() || !level) return;
    setBiometricEnergyLevel(*level);
    const auto zone = remote::text(data, QStringLiteral("hr_zone"));
    if (zone) setBiometricHRZone(*zone);
    logLine(QStringLiteral("💓 Biometric energy: ") + *level + QStringLiteral(" (zone: ") + zone.value_or(QStringLiteral("?")) +
            QStringLiteral(") — track selection will prefer ") + *level + QStringLiteral(" energy tracks"));
}

void DJEngine::forceBiometricTransition() {
    if (!m_isPlaying) return logLine(QStringLiteral("💓⏱️ Biometric transition skipped — not playing"));
    if (m_isTransitioning) return logLine(QStringLiteral("💓⏱️ Biometric transition skipped — transition already in progress"));
    if (!m_biometricTargetBPM.isValid()) return logLine(QStringLiteral("💓⏱️ Biometric transition skipped — target cleared"));
    const int target = m_biometricTargetBPM.toInt();
    if (const auto [allowed, reason] = biometricTransitionEligibility(target); !allowed)
        return logLine(QStringLiteral("💓⏱️ Biometric transition blocked at execution — ") + reason);
    const int active = m_activeDeckNumber, idle = active == 1 ? 2 : 1;
    const TrackPtr onIdle = idle == 1 ? m_deck1Track : m_deck2Track;
    auto tempo = [](const TrackPtr& t) { return qint64(std::isfinite(t->smartBPM()) ? t->smartBPM() : 0); };
    auto start = [this, active, idle](const TrackPtr& incoming) {
        logLine(QStringLiteral("💓⏱️ FORCING BIOMETRIC TRANSITION: '%1' → '%2' (%3 BPM toward target %4)")
                    .arg(m_currentTrack ? m_currentTrack->title() : QStringLiteral("?"), incoming->title())
                    .arg(qint64(incoming->smartBPM()))
                    .arg(m_biometricTargetBPM.isValid() ? m_biometricTargetBPM.toInt() : 0));
        m_biometrics.lastForcedTransitionTime = Clock::shared().currentDateTime();
        startTransition(active, idle, incoming, false);
        m_biometrics.transitionTask = TaskHandle();
    };
    if (onIdle) {
        if (std::llabs(tempo(onIdle) - target) <= remote::kTimePitchTolerance) {
            logLine(QStringLiteral("💓⏱️ Deck %1 already has '%2' (%3 BPM) — close to target %4, using it")
                        .arg(idle).arg(onIdle->title()).arg(tempo(onIdle)).arg(target));
            return start(onIdle);
        }
        logLine(QStringLiteral("💓⏱️ Deck %1 has '%2' (%3 BPM) — too far from target %4, replacing")
                    .arg(idle).arg(onIdle->title()).arg(tempo(onIdle)).arg(target));
    }
    TrackPtr candidate;
    for (const TrackPtr& t : m_upcomingTracks)
        if (t && (!onIdle || t->id() != onIdle->id())) {
            candidate = t;
            break;
        }
    if (!candidate) return logLine(QStringLiteral("💓⏱️ Biometric transition skipped — no suitable track in queue"));
    QVector<TrackPtr> queue = m_upcomingTracks;
    removeTracksWithSameID(queue, candidate);
    setUpcomingTracks(queue);
    logLine(QStringLiteral("💓⏱️ Loading biometric-matched track: '%1' (%2 BPM) to Deck %3").arg(candidate->title()).arg(tempo(candidate)).arg(idle));
    const TaskHandle task = m_biometrics.transitionTask;
    QPointer<DJEngine> weak(this);
    loadTrack(candidate, idle, false, [weak, idle, task, start](bool) {
        if (!weak) return;
        Clock::shared().after(0.2, [weak, idle, task, start] {
            if (!weak || task.isCancelled()) return;
            DJEngine& e = *weak;
            if (e.m_isTransitioning || !e.m_isPlaying)
                return logLine(QStringLiteral("💓⏱️ Biometric transition aborted — state changed during load"));
            const TrackPtr loaded = idle == 1 ? e.m_deck1Track : e.m_deck2Track;
            if (!loaded) return logLine(QStringLiteral("💓⏱️ Biometric transition failed — no track on Deck %1").arg(idle));
            start(loaded);
        });
    });
}

} // namespace ryvo
