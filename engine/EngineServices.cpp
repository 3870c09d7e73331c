// GUI thread.
#include "engine/EngineServices.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace ryvo {

void CrossfadeAudioMonitor::installTaps(audio::TapPoint& deck1, audio::TapPoint& deck2, double sampleRate) {
    // A repeated call keeps the first decks, readers and sample rate, even if its arguments
    // differ; removeTaps must come first to change them.
    if (m_installed) {
        logLine(QStringLiteral("🔍 CrossfadeMonitor: Taps already installed"));
        return;
    }
    // Only addresses are kept, so both tap points must outlive the monitor's use of them, up to
    // removeTaps.
    m_points[0] = &deck1;
    m_points[1] = &deck2;
    m_readers[0] = deck1.addReader(1024 * 8);
    m_readers[1] = deck2.addReader(1024 * 8);
    m_sampleRate = sampleRate;
    m_installed = true;
    logLine(QStringLiteral("🔍 CrossfadeMonitor: Permanent taps installed on both decks (no graph reconfig during crossfades)"));
}

void CrossfadeAudioMonitor::removeTaps() {
    for (int i = 0; i < 2; ++i) {
        // The reader is detached from its tap point before the handle is dropped. Without
        // installed taps this does nothing.
        if (m_points[i] && m_readers[i]) m_points[i]->removeReader(m_readers[i]);
        m_readers[i].reset();
        m_points[i] = nullptr;
    }
    m_installed = false;
}

void TransitionDSPManager::resetResonantFilter(audio::EqNode& eq) {
    eq.setBypass(true);
    eq.setType(audio::EqType::LowPass);
    eq.setFrequency(20000.0f);
    eq.setBandwidth(2.5f);
    eq.setGain(0.0f);
}

} // namespace ryvo
