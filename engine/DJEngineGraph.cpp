// The deck graph, built once during construction, the output backend and the taps. GUI thread.
//
// Each deck's path holds every node in series, so each is audible and each is transparent at its
// neutral setting: player → time-pitch → bass → mid → high → reverb → delay → resonant filter →
// filter → deck mixer → master mixer → master limiter → output mixer → output.
//
// The master limiter keeps the sum of the decks under full scale (two decks at full level, or a
// deck raised by auto gain) and is transparent below its ceiling. Its look-ahead is a latency of
// the output: deck positions, the beat clock and the transition timeline count frames the decks
// rendered, and the output plays them outputLatencyFrames() later.
#include "engine/DJEngine.h"

#include "platform/Log.h"

namespace ryvo {

using namespace audio;

void DJEngine::configureEQBand(EqNode& eq, float frequency) {
    eq.setType(EqType::Parametric);
    eq.setFrequency(frequency);
    eq.setBandwidth(2.0f);
    eq.setGain(0.0f);
    eq.setBypass(false);
}

void DJEngine::configureFilterEQ(EqNode& eq) {
    eq.setType(EqType::LowPass);
    eq.setFrequency(20000.0f);
    eq.setBypass(true);
}

void DJEngine::setupAudioEngine() {
    // Equaliser bands and filters.
    for (Deck& d : m_decks) {
        const QString n = QStringLiteral("deck%1").arg(d.number);
        d.bassEQ = &m_graph.add<EqNode>(n + QStringLiteral("BassEQ"));
        d.midEQ = &m_graph.add<EqNode>(n + QStringLiteral("MidEQ"));
        d.highEQ = &m_graph.add<EqNode>(n + QStringLiteral("HighEQ"));
    }
    for (Deck& d : m_decks) d.filterEQ = &m_graph.add<EqNode>(QStringLiteral("deck%1FilterEQ").arg(d.number));
    for (Deck& d : m_decks) {
        configureEQBand(*d.bassEQ, 80.0f);
        configureEQBand(*d.midEQ, 1000.0f);
        configureEQBand(*d.highEQ, 8000.0f);
    }
    for (Deck& d : m_decks) configureFilterEQ(*d.filterEQ);
    for (Deck& d : m_decks) {
        d.timePitch->setPitch(0.0f);
        d.timePitch->setRate(1.0f);
    }
    m_mainMixerNode = &m_graph.add<MixerNode>(QStringLiteral("mainMixerNode"));
    m_masterLimiter = &m_graph.add<PeakLimiterNode>(QStringLiteral("masterLimiter"));
    m_outputMixer = &m_graph.add<MixerNode>(QStringLiteral("outputMixer"));

    // Transition effects, owned by the effects manager's role.
    auto& dsp = m_transitionDSP;
    dsp.deck1Reverb = &m_graph.add<ReverbNode>(QStringLiteral("deck1Reverb"));
    dsp.deck2Reverb = &m_graph.add<ReverbNode>(QStringLiteral("deck2Reverb"));
    dsp.deck1Delay = &m_graph.add<DelayNode>(QStringLiteral("deck1Delay"));
    dsp.deck2Delay = &m_graph.add<DelayNode>(QStringLiteral("deck2Delay"));
    dsp.deck1ResonantFilter = &m_graph.add<EqNode>(QStringLiteral("deck1ResonantFilter"));
    dsp.deck2ResonantFilter = &m_graph.add<EqNode>(QStringLiteral("deck2ResonantFilter"));
    for (ReverbNode* r : {dsp.deck1Reverb, dsp.deck2Reverb}) {
        r->loadPreset(ReverbPreset::Cathedral);
        r->setWetDryMix(0.0f);
    }
    for (DelayNode* dl : {dsp.deck1Delay, dsp.deck2Delay}) {
        dl->setDelayTime(0.375f);
        dl->setFeedback(0.0f);
        dl->setWetDryMix(0.0f);
        dl->setLowPassCutoff(12000.0f);
    }
    TransitionDSPManager::resetResonantFilter(*dsp.deck1ResonantFilter);
    TransitionDSPManager::resetResonantFilter(*dsp.deck2ResonantFilter);
    dsp.isInstalled = true;
    logLine(QStringLiteral("🎛️ TransitionDSP: FX nodes created and attached (reverb + delay + resonant filter per deck)"));

    // Connections.
    for (Deck& d : m_decks) {
        const bool one = d.number == 1;
        AudioNode* chain[] = {d.node,
                              d.timePitch,
                              d.bassEQ,
                              d.midEQ,
                              d.highEQ,
                              one ? dsp.deck1Reverb : dsp.deck2Reverb,
                              one ? dsp.deck1Delay : dsp.deck2Delay,
                              one ? dsp.deck1ResonantFilter : dsp.deck2ResonantFilter,
                              d.filterEQ,
                              d.mixer,
                              m_mainMixerNode};
        for (size_t i = 0; i + 1 < std::size(chain); ++i) m_graph.connect(*chain[i], *chain[i + 1]);
    }
    m_graph.connect(*m_mainMixerNode, *m_masterLimiter);
    m_graph.connect(*m_masterLimiter, *m_outputMixer);
    m_graph.setOutput(*m_outputMixer);

    m_decks[0].mixer->setOutputVolume(1.0f);
    m_decks[1].mixer->setOutputVolume(0.0f);
    m_mainMixerNode->setOutputVolume(m_masterVolume);

    if (!startOutput()) return;

    logLine(QStringLiteral("✅ Professional DJ engine initialized with iOS Ryvo frequency-based crossfading"));
    QPointer<DJEngine> weak(this);
    Clock::shared().after(0.1, [weak] {
        if (weak) weak->startRealTimeAnalysis();
    });
    m_crossfadeMonitor.installTaps(m_decks[0].timePitch->tap(), m_decks[1].timePitch->tap(), m_graph.sampleRate());
    mainthread::post(
        [weak] {
            if (!weak) return;
            weak->m_levelMonitor.startMonitoring(weak->m_mainMixerNode->tap());
            logLine(QStringLiteral("🎚️ Master volume control and level monitoring initialized"));
        },
        this);
}

bool DJEngine::startOutput() {
    if (!m_output) m_output = std::make_unique<PortAudioOutput>(512);
    QString error;
    bool ok = m_output->open(&error);
    if (ok) {
        m_graph.prepare(m_output->sampleRate(), std::max(m_output->blockSize(), 1024));
        ok = m_output->start(m_graph, &error);
    }
    if (!ok) {
        logLine(QStringLiteral("❌ Failed to start audio engine: ") + error);
        // No device: the graph still runs, clocked in real time, so the engine stays usable.
        const double rate = m_output->sampleRate() > 0 ? m_output->sampleRate() : 44100.0;
        m_output = std::make_unique<NullOutput>(rate, 512);
        logLine(QStringLiteral("🔇 No audio output device - playing to the null output at %1 Hz").arg(rate));
        m_graph.prepare(rate, 1024);
        ok = m_output->start(m_graph, &error);
    }
    m_audioRunning = ok;
    return ok;
}

void DJEngine::startRealTimeAnalysis() {
    if (!m_audioRunning) {
        logLine(QStringLiteral("❌ Audio engine not running - cannot install analysis tap"));
        return;
    }
    m_audioAnalyzer.attach(m_outputMixer->tap(), m_graph.sampleRate());
    logLine(QStringLiteral("🎵 RealTimeAudioAnalyzer: Starting analysis"));
    logLine(QStringLiteral("✅ iOS Ryvo real-time analysis tap installed successfully"));
    configureAnalyzerCallbacks();
}

void DJEngine::configureAnalyzerCallbacks() {
    m_audioAnalyzer.onVocalDetection = [](bool, float) {};
    m_audioAnalyzer.onEnergyChange = [](float) {};
    logLine(QStringLiteral("✅ iOS Ryvo analysis callbacks configured"));
}

} // namespace ryvo
