// The bass swap follows the bass that is heard. A strategy's curves cut the outgoing bass at their
// own moment; where the incoming deck carries no bass then (its track in a break of its own, as the
// crossfade monitor hears the deck's audio against the track's body), the cut would leave the mix
// without bass for seconds. So the outgoing bass is held (and the incoming bass kept shut, so the
// two never boom together) until the incoming deck carries bass; the basses then cross over one
// beat, from the beat nearest the moment it is heard (the next one where it came late in a beat),
// and the strategy's curves rule again. Where the incoming deck carries bass but the strategy keeps
// its bass shut while it turns the outgoing one down, the outgoing bass is kept up by the
// difference until the strategy opens the incoming one. Where the incoming bass never comes within the run, the
// outgoing bass stays to the end and the log says so. Once crossed it stays crossed: a later break
// of the incoming track is its own. Pure: reads the frame's monitor state, sets the two bass units.
#pragma once

#include "engine/transitions/Strategy.h"

namespace ryvo::transitions {

class BassFollow {
public:
    // A strategy's curves count as cutting the outgoing bass below this.
    static constexpr float kCutDb = -1.0f;
    // Until the swap, the basses the decks carry add up to at least this power of one full bass
    // (-3 dB): a strategy that turns the outgoing bass down while it keeps the incoming one shut
    // has the outgoing one kept up to make the difference.
    static constexpr double kLeastBassPower = 0.5;

    // Before a run of `runSeconds` whose beat is `beatSeconds` long (none: a tenth of the run).
    void reset(double runSeconds, std::optional<double> beatSeconds);
    // After the strategy's step at `progress`, with the gains it set: holds, crosses or leaves them.
    // `last`: the run's final step.
    void apply(Frame& frame, double progress, bool last);

    bool holding() const { return m_state == State::holding; }
    bool crossed() const { return m_state == State::crossed; }

private:
    void keepHalfTheBass(Frame& frame, const CrossfadeMonitorState& state, float wantOut, float wantIn);

    enum class State { following, holding, crossing, crossed };
    State m_state = State::following;
    double m_runSeconds = 0, m_beatSeconds = 1;
    double m_crossStart = 0;
    float m_heldOut = 0;   // the outgoing bass's gain where the hold began
    float m_lastOut = 0;
};

// For a strategy that waits for the incoming bass itself: the outgoing bass full and the incoming
// one shut, a line the first time `logHold` is true, and one at the run's end (`progress` 1)
// saying the outgoing bass stayed.
void holdOutgoingBass(Frame& frame, const CrossfadeMonitorState& state, double progress, bool logHold, bool& holdLogged);

// "outgoing −2.1 dB, incoming −31.0 dB": each deck's bass as heard (its track's bass against its
// body, plus its equaliser's gain); "?" where a body is not known.
QString heardBassText(const CrossfadeMonitorState& state, const EqUnits& eq);

} // namespace ryvo::transitions
