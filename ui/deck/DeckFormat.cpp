#include "ui/deck/DeckFormat.h"

#include <algorithm>
#include <cmath>

namespace ryvo::deck {

QString formatMinutesSeconds(double seconds) {
    // Beyond this an integer conversion would overflow; a track is never that long.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) return QStringLiteral("0:00");
    const long long t = static_cast<long long>(seconds);
    return QString::asprintf("%lld:%02lld", t / 60, t % 60);
}

QString tempoText(double bpm) {
    if (!std::isfinite(bpm) || std::fabs(bpm) > 1e15) return QStringLiteral("—");
    // Rounded, not cut: a measured 99.99 BPM is the 100 BPM the track has.
    const long long whole = std::llround(bpm);
    return whole < 0 ? QStringLiteral("—") : QString::asprintf("%lld", whole);
}

QString percentText(double fraction) {
    if (!std::isfinite(fraction) || std::fabs(fraction) > 1e13) return QStringLiteral("—");
    return QString::asprintf("%.0f%%", fraction * 100.0);
}

FilterBand filterBand(double amount) {
    if (amount < 0.45) return FilterBand::lowPass;
    if (amount > 0.55) return FilterBand::highPass;
    return FilterBand::neutral;
}

QString filterStatusText(bool engaged, bool highPass) {
    if (!engaged) return QStringLiteral("OFF");
    return highPass ? QStringLiteral("HIGH PASS") : QStringLiteral("LOW PASS");
}

QString cutoffText(bool engaged, double frequency) {
    if (!engaged || !std::isfinite(frequency)) return QStringLiteral("NEUTRAL");
    return QString::asprintf("%.0f Hz", frequency);
}

double filterValueForDrag(double x, double y, double width, double height) {
    // The pad's 2-pixel outline is its edge: a pointer on it stands at the end of the range, so the
    // rows and columns a pointer can reach at the border give 0 and 1 (the filter's curve is
    // steepest there: 1 % of the pad above the bottom is already a 6 kHz low-pass). Inside, the
    // fraction runs evenly between the edges, the centre staying exactly 0.5.
    //
    // The centre cross is drawn as one-pixel lines: a pointer on a line (or a pixel either side of
    // it, where a press aimed at it lands) stands on the middle, neutral, where one pixel off it was
    // already a 0.5 % step, which the high-pass side's steep start makes a 770 Hz high-pass.
    constexpr double kEdge = 2.0;
    constexpr double kCrossHalfWidth = 1.5;
    auto fraction = [](double at, double size) {
        if (std::abs(at - size / 2.0) <= kCrossHalfWidth && size > 4.0 * kEdge) return 0.5;
        const double inner = size - 2.0 * kEdge;
        const double r = inner > 0.0 ? 0.5 + (at - size / 2.0) / inner : at / size;
        if (std::isnan(r) || r >= 1.0) return 1.0;
        return r < 0.0 ? 0.0 : r;
    };
    const double nx = fraction(x, width);
    const double ny = fraction(y, height);
    const double value = (1.0 - ny) + (nx - 0.5) * 0.3;
    return std::max(std::min(value, 1.0), 0.0);
}

QString volumeSymbol(float v) {
    if (v < 0.001f) return QStringLiteral("speaker.slash.fill");
    if (v < 0.4f) return QStringLiteral("speaker.wave.1.fill");
    if (v < 0.7f) return QStringLiteral("speaker.wave.2.fill");
    return QStringLiteral("speaker.wave.3.fill");
}

float muteButtonTarget(float volume, float volumeBeforeMute, bool* remember) {
    if (volume > 0.001f) {
        *remember = true;
        return 0.0f;
    }
    *remember = false;
    return volumeBeforeMute > 0.01f ? volumeBeforeMute : 0.75f;
}

} // namespace ryvo::deck
