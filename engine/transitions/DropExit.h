// The outgoing track leaves at the end of the section it is playing while the incoming one builds
// underneath: the incoming deck starts with its bass killed and its mids and highs lowered, the
// two decks swap their bass inside a window placed on the section's end (on a phrase line where
// one is near), and the outgoing deck then fades out as a thinned tail.
#pragma once

#include "engine/transitions/Strategy.h"

#include <QStringList>

namespace ryvo::transitions {

// Where the bass swap starts and the incoming deck takes over, as progress of the run.
struct SwapWindow {
    double start = 0.4, end = 0.7;
    // Whether `start` is the outgoing section's end (or the phrase line by it), not a default or a
    // start clamped into the run.
    bool onSectionEnd = false;
    double span() const { return end - start; }
    double midPoint() const { return (start + end) * 0.5; }
};

// The window for a run of `duration` seconds: on the outgoing section's end (moved onto the
// nearest phrase line within 4 s) when that lies inside 80 % of the run, else the defaults. The
// lines to log go into `lines`.
SwapWindow placeSwapWindow(const OutgoingStructure& outgoing, double duration, QStringList* lines);

class DropExit final : public SteppedExecutor {
public:
    void setUp(Frame& frame) override;
    Volumes step(Frame& frame, int step, double progress) override;
    // The incoming drop comes with the bass swap (on the bar line before it at most), which the
    // window places on the outgoing section's end: much before it the drop would play with its
    // bass cut, after it the outgoing bass would leave over the incoming build.
    std::optional<double> incomingDropSeconds(const Frame& frame, double duration) const override {
        return placeSwapWindow(frame.outgoingStructure(), duration, nullptr).start * duration;
    }
    const SwapWindow& window() const { return m_window; }
    bool bassSwapped() const { return m_bassSwapped; }

private:
    SwapWindow m_window;
    // Where the basses start to cross and over what share of the run: one beat from the step
    // nearest the section end where the window lies on one and the plan's bar is known, else the
    // whole swap window.
    double m_crossStart = 0.4;
    double m_crossing = 0.3;
    bool m_bassSwapped = false;
};

} // namespace ryvo::transitions
