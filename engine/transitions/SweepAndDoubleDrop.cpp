// GUI thread. See SweepAndDoubleDrop.h.
#include "engine/transitions/SweepAndDoubleDrop.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ryvo::transitions {

namespace {

// The basses under Filter Sweep. The incoming deck's high-pass (4 kHz down to 20 Hz over 60 % of
// the run, on a log scale) lets its bass through only from about 45 % (60 Hz at 47.5 %): the
// outgoing bass stays full until then and the two cross on the power curves to 60 %. Leaving from
// 26 %, the outgoing bass was 8-16 dB down while the high-pass still kept the incoming one out,
// seconds of a hole.
BassGains basses(double p) { return bassCrossing((p - 0.45) / 0.15); }
} // namespace

void FilterSweep::setUp(Frame& frame) {
    // The entry arms a low-pass sweep on the outgoing deck and a high-pass sweep that opens on the
    // incoming one; the line names them as they are.
    frame.log(QStringLiteral("   🌊 Filter Sweep: LPF on outgoing, HPF opens on incoming"));
    const EqUnits& eq = frame.eq();
    eq.inBass->setGain(-24.0f);
    eq.inMid->setGain(-12.0f);
    eq.inHigh->setGain(-24.0f);
}

Volumes FilterSweep::step(Frame& frame, int, double p) {
    const EqUnits& eq = frame.eq();
    // The incoming deck is still behind its high-pass and equalisers for the first third, so its
    // fader is full by the time they have opened (65 %) rather than at the end: on the plain
    // quarter-circle its loss met the outgoing deck's early bass cut in the middle and the mix fell
    // about 7 dB for a second or more. For the same reason the outgoing fader holds until 35 % and
    // then takes its quarter-circle over the rest, and the basses cross only where the high-pass
    // lets the incoming bass through (see basses()).
    const Volumes v{float(std::cos(std::max(p - 0.35, 0.0) / 0.65 * kHalfPi)), float(std::sin(std::min(p / 0.65, 1.0) * kHalfPi))};
    if (p < 0.35) {
        const float t = float(p / 0.35);
        eq.inBass->setGain(basses(p).incoming);
        eq.inMid->setGain(6 * t - 12);
        eq.inHigh->setGain(12 * t - 24);
        eq.outBass->setGain(basses(p).outgoing);
    } else if (p < 0.65) {
        const float t = float((p - 0.35) / 0.3);
        eq.inBass->setGain(basses(p).incoming);
        eq.inMid->setGain(6 * t - 6);
        eq.inHigh->setGain(12 * t - 12);
        eq.outBass->setGain(basses(p).outgoing);
        eq.outMid->setGain(-12 * t);
        eq.outHigh->setGain(-4 * t);
    } else {
        const float t = float((p - 0.65) / 0.35);
        eq.inBass->setGain(0.0f);
        eq.inMid->setGain(0.0f);
        eq.inHigh->setGain(0.0f);
        eq.outBass->setGain(-24.0f);
        eq.outMid->setGain(-12 * t - 12);
        eq.outHigh->setGain(-20 * t - 4);
    }
    return v;
}

double DoubleDrop::entryForDrop(double drop, double duration, double rate) {
    const double r = std::isfinite(rate) && rate > 0 ? rate : 1.0;
    const double lead = kPeakStart * std::max(duration, 0.0) * r;
    return std::max(drop - lead, 0.0);
}

void DoubleDrop::setUp(Frame& frame) {
    frame.log(QStringLiteral("   💥 Double Drop: Both tracks peak together, then incoming takes over"));
    const EqUnits& eq = frame.eq();
    eq.inBass->setGain(-12.0f);
    eq.inMid->setGain(-6.0f);
    eq.inHigh->setGain(-3.0f);
}

Volumes DoubleDrop::step(Frame& frame, int, double p) {
    const EqUnits& eq = frame.eq();
    if (p < 0.4) {
        const float t = float(p / 0.4);
        eq.inBass->setGain(6 * t - 12);
        eq.inMid->setGain(4 * t - 6);
        eq.inHigh->setGain(3 * t - 3);
        // The outgoing bass makes room over the build's last 30 %.
        if (t > 0.7f) eq.outBass->setGain(-6 * (t - 0.7f) / 0.3f);
        return {1 - 0.1f * t, 0.3f + 0.5f * t};
    }
    if (p < 0.55) {
        const float t = float((p - 0.4) / 0.15);
        eq.inBass->setGain(6 * t - 6);
        eq.inMid->setGain(0.0f);
        eq.inHigh->setGain(0.0f);
        // Both drops play at full level, but the basses are handed over instead of both rising to
        // full: two full basses together boom and clash for seconds. The outgoing bass sinks from
        // −6 to −24 dB while the incoming one rises to full, so they are never both within 3 dB
        // of full.
        eq.outBass->setGain(-6 - 18 * t);
        eq.outMid->setGain(0.0f);
        eq.outHigh->setGain(0.0f);
        return {0.9f + 0.1f * t, 1.0f};
    }
    const float t = float((p - 0.55) / 0.45);
    eq.inBass->setGain(0.0f);
    eq.inMid->setGain(0.0f);
    eq.inHigh->setGain(0.0f);
    eq.outBass->setGain(-24.0f);   // handed over in the peak
    eq.outMid->setGain(-12 * t);
    eq.outHigh->setGain(-8 * t);
    return {float(std::cos(double(t) * kHalfPi)), 1.0f};
}

} // namespace ryvo::transitions
