// Mix recording control: starts and stops the recorder, publishes the state and reports it to the
// voice backend. GUI thread.
#include "engine/DJEngine.h"

#include "platform/Log.h"

namespace ryvo {

void DJEngine::startRecording() {
    if (m_isRecordingMix) {
        logLine(QStringLiteral("⚠️ Already recording"));
        return;
    }
    QPointer<DJEngine> weak(this);
    m_mixRecorder.onWriteFailure = [weak](const QString& message) {
        if (!weak || !weak->m_isRecordingMix) return;
        logLine(QStringLiteral("❌ Recording failed: ") + message);
        weak->setIsRecordingMix(false);
        weak->m_wemboBridge->reportRecordingState(false);
        Q_EMIT weak->recordingFailed(message);
    };
    QString error;
    if (!m_mixRecorder.startRecording(m_outputMixer->tap(), m_graph.sampleRate(), &error)) {
        logLine(QStringLiteral("❌ Failed to start recording: ") + error);
        return;
    }
    setIsRecordingMix(true);
    m_wemboBridge->reportRecordingState(true);
    // The tracks heard where the recording starts enter it there, each where its deck plays now:
    // the playing track, unless a transition has already faded it out, and the incoming track of
    // a transition whose fade has begun (its row then stands for the transition's).
    const int active = m_activeDeckNumber;
    const Deck& playing = deck(active);
    constexpr float kSilentFader = 1e-3f;   // -60 dB
    const bool playingHeard = !m_isTransitioning || (playing.isPlaying && playing.mixer->outputVolume() > kSilentFader);
    if (m_currentTrack && playingHeard)
        m_mixRecorder.logTrack(*m_currentTrack, QStringLiteral("Mix Start"), std::nullopt, std::nullopt, livePosition(active));
    if (m_isTransitioning && m_transition.incomingHeardFrame) {
        const int incoming = active == 1 ? 2 : 1;
        if (const TrackPtr& t = incoming == 1 ? m_deck1Track : m_deck2Track; t && (!m_currentTrack || t->id() != m_currentTrack->id())) {
            m_mixRecorder.logTrack(*t, QStringLiteral("Mix Start"), std::nullopt, std::nullopt, livePosition(incoming));
            m_transition.incomingListedFrame = m_transition.incomingHeardFrame;
        }
    }
}

void DJEngine::stopRecording(std::function<void(std::optional<QUrl>)> done) {
    if (!m_isRecordingMix) {
        logLine(QStringLiteral("⚠️ Not recording"));
        Q_EMIT recordingStopFailed(QStringLiteral("No recording is running."));
        if (done) done(std::nullopt);
        return;
    }
    // A track mixing in at the stop is heard in the recording (once its fade has begun): it gets
    // its row too.
    if (m_isTransitioning && m_transition.incomingHeardFrame && !incomingListedInRecording()) {
        const int incoming = m_activeDeckNumber == 1 ? 2 : 1;
        if (const TrackPtr& t = incoming == 1 ? m_deck1Track : m_deck2Track; t && (!m_currentTrack || t->id() != m_currentTrack->id()))
            m_mixRecorder.logTrack(*t, m_transition.isManualTransition ? QStringLiteral("Manual") : QStringLiteral("Auto Crossfade"),
                                   std::nullopt, std::nullopt, m_transition.incomingEntry, m_transition.incomingHeardFrame);
    }
    QPointer<DJEngine> weak(this);
    m_mixRecorder.stopRecording([weak, done = std::move(done)](const MixRecorder::StopResult& r) {
        if (!weak) return;
        weak->setIsRecordingMix(false);
        if (!r.ok) {
            logLine(QStringLiteral("❌ Failed to stop recording: ") + r.message);
            Q_EMIT weak->recordingStopFailed(QStringLiteral("The recording could not be saved: ") + r.message);
            if (done) done(std::nullopt);
            return;
        }
        weak->m_wemboBridge->reportRecordingState(false);
        if (done) done(r.recordingURL);
    });
}

} // namespace ryvo
