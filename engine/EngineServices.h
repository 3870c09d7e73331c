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
#include "engine/transitions/CrossfadeAudioMonitor.h"
#include "engine/transitions/TransitionDSPManager.h"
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

} // namespace ryvo
