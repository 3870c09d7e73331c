// The least of the engine's neighbouring components that construction and the deck graph need:
// the mix recorder, level meter, beat clock, transition band monitor and effects manager, the
// planning profile service, the live output analyser, the session analyser and the stem engine
// client. Each holds the state and operations the engine calls today; later work fills in their
// processing. All run on the GUI thread; the tap readers they hold are fed by the audio thread.
#pragma once

#include "analysis/vocal/DorluneStemClient.h"
#include "engine/AudioLevelMonitor.h"
#include "engine/MasterBeatClock.h"
#include "engine/MixRecorder.h"
#include "engine/RealTimeAudioAnalyzer.h"
#include "engine/SessionAnalyzer.h"
#include "platform/audio/EffectNodes.h"
#include "platform/audio/EqNode.h"
#include "platform/audio/Tap.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

namespace ryvo {

// Band energies of both decks during transitions, from 1024-frame taps on the time-pitch units.
class CrossfadeAudioMonitor {
public:
    ~CrossfadeAudioMonitor() { removeTaps(); }
    void installTaps(audio::TapPoint& deck1, audio::TapPoint& deck2, double sampleRate);
    void removeTaps();
    bool tapsInstalled() const { return m_installed; }

private:
    bool m_installed = false;
    audio::TapPoint* m_points[2] = {nullptr, nullptr};
    std::shared_ptr<audio::TapReader> m_readers[2];
    double m_sampleRate = 0;
};

// Owner of the transition effects of both decks (the nodes live in the engine's graph).
class TransitionDSPManager {
public:
    audio::ReverbNode* deck1Reverb = nullptr;
    audio::ReverbNode* deck2Reverb = nullptr;
    audio::DelayNode* deck1Delay = nullptr;
    audio::DelayNode* deck2Delay = nullptr;
    audio::EqNode* deck1ResonantFilter = nullptr;
    audio::EqNode* deck2ResonantFilter = nullptr;
    bool isInstalled = false;

    // Neutral: bypassed, low-pass at 20 kHz, 2.5 octaves, 0 dB.
    static void resetResonantFilter(audio::EqNode& eq);
};

} // namespace ryvo
