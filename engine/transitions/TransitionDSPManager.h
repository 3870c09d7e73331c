// The effects that colour a DJ-mix transition: per deck one reverb, one delay and one resonant
// filter, all already in the deck's path and transparent while idle (mix 0, filter bypassed).
// Each effect is a parameter ramp: an operation sets its unit's starting values, logs one line and
// schedules every step of the ramp at once on the clock; each step sets one value. resetAll puts
// every unit back to neutral and drops the steps still pending, so nothing a finished or stopped
// transition scheduled can touch the next track. GUI thread only (the nodes smooth each write over
// a few milliseconds on the audio thread).
#pragma once

#include "engine/planning/StrategySelection.h"
#include "platform/Clock.h"
#include "platform/audio/EffectNodes.h"
#include "platform/audio/EqNode.h"

#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ryvo {

// The effect one side of a transition uses.
enum class TransitionEffectKind { reverbTail = 0, delayThrow = 1, lowPassSweep = 2, highPassSweep = 3, reverbSwell = 4, none = 5 };
QString displayName(TransitionEffectKind kind);   // "Reverb Tail", "Delay Throw", "LPF Sweep", …

class TransitionDSPManager {
public:
    // Owned by the engine's graph, set when it is built.
    audio::ReverbNode* deck1Reverb = nullptr;
    audio::ReverbNode* deck2Reverb = nullptr;
    audio::DelayNode* deck1Delay = nullptr;
    audio::DelayNode* deck2Delay = nullptr;
    audio::EqNode* deck1ResonantFilter = nullptr;
    audio::EqNode* deck2ResonantFilter = nullptr;
    bool isInstalled = false;

    TransitionDSPManager();
    ~TransitionDSPManager();
    TransitionDSPManager(const TransitionDSPManager&) = delete;
    TransitionDSPManager& operator=(const TransitionDSPManager&) = delete;

    // Neutral: bypassed, low-pass at 20 kHz, 2.5 octaves, 0 dB.
    static void resetResonantFilter(audio::EqNode& eq);

    // (outgoing, incoming) effect of each strategy.
    static std::pair<TransitionEffectKind, TransitionEffectKind> effectsForStrategy(planning::TransitionStrategy strategy);

    // Deck 1 for 1, deck 2 for any other number. Each does nothing (and logs nothing) without its
    // unit, and refuses arguments that are not finite.
    void reverbTailOn(int deck, audio::ReverbPreset preset, float targetWet, double rampTime);
    void reverbRelease(int deck, double releaseTime);
    void delayRelease(int deck, bool immediate);
    void filterSweep(int deck, audio::EqType type, float from, float to, double duration, float bandwidth);
    void delayThrowOn(int deck, double tempo, double duration);
    void reverbWash(int deck, double duration);
    void resetAll();

    // Ramp steps and delayed releases scheduled and not yet run.
    int pendingSteps() const;

private:
    audio::ReverbNode* reverb(int deck) const { return deck == 1 ? deck1Reverb : deck2Reverb; }
    audio::DelayNode* delay(int deck) const { return deck == 1 ? deck1Delay : deck2Delay; }
    audio::EqNode* filter(int deck) const { return deck == 1 ? deck1ResonantFilter : deck2ResonantFilter; }
    void schedule(double delay, std::function<void()> step);

    std::vector<std::unique_ptr<Timer>> m_pending;
};

} // namespace ryvo
