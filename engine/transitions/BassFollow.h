// The bass swap follows the bass that is heard. A strategy's curves cut the outgoing bass at their
// own moment; where the incoming deck carries no bass then (its track in a break of its own, as the
// crossfade monitor hears the deck's audio against the track's body), the cut would leave the mix
// without bass for seconds. So the outgoing bass is held (and the incoming bass kept shut, so the
// two never boom together) until the incoming deck carries bass; the basses then cross over one
// beat, from the beat nearest the moment it is heard (the next one where it came late in a beat),
// and the strategy's curves rule again (where the strategy still keeps the incoming bass shut then,
// the outgoing one stays at half power until it opens it). Where the incoming deck carries bass
// but the strategy keeps its bass shut while it turns the outgoing one down, the outgoing bass is
// kept up by the difference until the strategy opens the incoming one. Where the incoming bass
// never comes within the run, the outgoing bass stays to the end and the log says so. Once crossed
// it stays crossed: a later break of the incoming track is its own.
//
// The other way about: where the outgoing deck has carried no bass for two beats (its track in a
// bassless passage of its own; the monitor's reading takes most of a second to fall from a bass to
// silence, so a dip within a bar's groove does not count) while the strategy keeps the incoming
// bass shut, there is nothing to swap and the shut incoming bass is the mix's only hole. So the basses cross over a beat from the
// next beat (the outgoing one unheard, shut so that its return cannot boom with the incoming one)
// and stay crossed. Should the outgoing bass come back before the strategy's own swap, the bass
// stays the incoming deck's where that carries its own, and the strategy's gains return where it
// carries none.
//
// A held bass is heard only while its deck's fader is up: a strategy that fades the outgoing deck
// (a crossfade's curve, Echo Out's gated fade) would take the held bass down with it. So while the
// outgoing bass is held for want of an incoming one, the outgoing fader goes no lower than 3 dB
// under where the hold found it, and the rest of the strategy's fade acts on the outgoing mids and
// highs through their units instead (what is heard of them is the strategy's); a shallower fade is
// left as it is. Once the incoming bass is heard, or over the run's last beat
// where it never is, the fader glides to the strategy's over one beat. Pure: reads the frame's
// monitor state, sets the bass units (and the outgoing mid and high units while the fader is kept).
#pragma once

#include "engine/transitions/Strategy.h"

namespace ryvo::transitions {

class BassFollow {
public:
    // A strategy's curves count as cutting the outgoing bass below this.
    static constexpr float kCutDb = -1.0f;
    // A bass unit at or below this counts as shut.
    static constexpr float kShutDb = -23.0f;
    // The outgoing deck's bass, as the monitor hears it against its track's body: within this it is
    // bass worth holding (more generous than the incoming deck's test, which asks whether it can take
    // the mix's bass over)...
    static constexpr double kOutgoingHasBassDb = 10;
    // ...and beyond this the deck is in a bassless passage of its own (a dip within a bar's groove
    // reads 10-20 dB down through the monitor's smoothing; a passage without bass, 35-45).
    static constexpr double kOutgoingSilentDb = 20;
    // Until the swap, the basses the decks carry add up to at least this power of one full bass
    // (-3 dB): a strategy that turns the outgoing bass down while it keeps the incoming one shut
    // has the outgoing one kept up to make the difference.
    static constexpr double kLeastBassPower = 0.5;
    // While the outgoing bass is held, its mids and highs are cut no deeper than this: the bands are
    // wide bells, and a deeper cut takes the bass with it (a -96 dB mid and high cut is -43 dB at
    // 80 Hz, -30 dB only -1.7 dB).
    static constexpr float kDeepestCutWhileHeldDb = -30.0f;

    // Before a run of `runSeconds` whose beat is `beatSeconds` long (none: a tenth of the run).
    void reset(double runSeconds, std::optional<double> beatSeconds);
    // After the strategy's step at `progress`, with the gains it set and the volumes it asks for
    // (`wanted`): holds, crosses or leaves the basses, and returns the volumes to set. `last`: the
    // run's final step.
    Volumes apply(Frame& frame, double progress, bool last, Volumes wanted = {1.0f, 1.0f});

    bool holding() const { return m_state == State::holding; }
    bool crossed() const { return m_state == State::crossed; }

private:
    void applyBass(Frame& frame, const CrossfadeMonitorState& state, double progress, bool last);
    void keepHalfTheBass(Frame& frame, const CrossfadeMonitorState& state, float wantOut, float wantIn);
    void logCrossed(Frame& frame, double progress);
    // Whether the outgoing deck has carried no bass for two beats; tracks since when.
    bool outgoingSilentForTwoBeats(const CrossfadeMonitorState& state, double now);
    // The incoming bass opened while the outgoing deck has none, and the swap from there.
    void fill(Frame& frame, const CrossfadeMonitorState& state, double progress, float wantOut, float wantIn);
    // The outgoing fader kept while its bass is held, the difference taken on its mids and highs.
    Volumes keepTheHeldBassHeard(Frame& frame, const CrossfadeMonitorState& state, double now, Volumes wanted);

    enum class State { following, holding, crossing, crossed, filling, handingOver };
    std::optional<double> m_outSilentSince;
    State m_state = State::following;
    double m_runSeconds = 0, m_beatSeconds = 1;
    double m_crossStart = 0;
    float m_heldOut = 0;   // the outgoing bass's gain where the hold began
    float m_lastOut = 0;
    // The fader kept while the outgoing bass is held; where it began to glide back, and from what.
    std::optional<float> m_keptFader;
    std::optional<double> m_releaseFrom;
    float m_releaseLevel = 0;
    float m_lastFader = 1;
    // The outgoing mid and high gains as last set here, and what the strategy asked of them then: a
    // strategy that leaves a unit alone in a step still wants what it asked before.
    float m_setMid = 0, m_setHigh = 0, m_wantMid = 0, m_wantHigh = 0;
    bool m_bandsSet = false;
    // A crossing that ended while the strategy still kept the incoming bass shut: the swap is
    // told complete once the strategy opens it.
    bool m_crossingOwed = false;
};

// For a strategy that waits for the incoming bass itself: the outgoing bass full and the incoming
// one shut, a line the first time `logHold` is true, and one at the run's end (`progress` 1)
// saying the outgoing bass stayed.
void holdOutgoingBass(Frame& frame, const CrossfadeMonitorState& state, double progress, bool logHold, bool& holdLogged);

// "outgoing −2.1 dB, incoming −31.0 dB": each deck's bass as heard (its track's bass against its
// body, plus its equaliser's gain); "?" where a body is not known.
QString heardBassText(const CrossfadeMonitorState& state, const EqUnits& eq);

} // namespace ryvo::transitions
