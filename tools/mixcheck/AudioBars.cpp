// Each deck's bar 1 read from its own audio (see AudioBars.h).
#include "tools/mixcheck/AudioBars.h"

#include "analysis/BarPhase.h"

#include <algorithm>
#include <cmath>

namespace ryvo::mixcheck {

namespace {

// The deck's track position at mix second `at`, from the trace's first row (`beforeTrace`) or its
// last, at the pace of the trace's two seconds at that end: a deck plays on at the pace it
// entered or left the trace with.
std::optional<double> extrapolated(const std::vector<TraceRow>& trace, int deck, double at, bool beforeTrace) {
    if (trace.size() < 2) return std::nullopt;
    const TraceRow& anchor = beforeTrace ? trace.front() : trace.back();
    const double edge = beforeTrace ? anchor.mixSeconds + 2.0 : anchor.mixSeconds - 2.0;
    auto other = std::min_element(trace.begin(), trace.end(), [&](const TraceRow& a, const TraceRow& b) {
        return std::abs(a.mixSeconds - edge) < std::abs(b.mixSeconds - edge);
    });
    const double dt = other->mixSeconds - anchor.mixSeconds, dp = other->position[deck] - anchor.position[deck];
    if (!(std::abs(dt) > 0.5) || !(dp / dt > 0.25 && dp / dt < 4)) return std::nullopt;
    return anchor.position[deck] + (at - anchor.mixSeconds) * dp / dt;
}

QString signedMs(double v) { return QString::asprintf("%.1f", v); }

} // namespace

DeckBars deckBars(const std::vector<float>& mono, double sampleRate, const TrackGrid& track,
                  const std::vector<TraceRow>& trace, int deck, double from, double to, bool endsAtTo) {
    DeckBars bars;
    const int n = track.beatsPerBar;
    if (trace.size() < 2 || track.beatGrid.size() < 2 || n < 2 || !(to > from)) return bars;
    // Where the deck's track stood, [mix second, position]: the trace's rows, and beyond the trace
    // the line from its nearer end.
    std::vector<std::pair<double, double>> path;
    if (from < trace.front().mixSeconds)
        if (const auto p = extrapolated(trace, deck, from, true)) path.push_back({from, *p});
    for (const TraceRow& row : trace)
        if (row.mixSeconds >= from && row.mixSeconds <= to) path.push_back({row.mixSeconds, row.position[deck]});
    if (to > trace.back().mixSeconds)
        if (const auto p = extrapolated(trace, deck, to, false)) path.push_back({to, *p});
    // Only the stretch the deck plays straight through next to `to` (or `from`): before it the
    // deck may have stood still or jumped, after it stopped.
    const auto straight = [&](size_t a, size_t b) {
        const double dt = path[b].first - path[a].first, dp = path[b].second - path[a].second;
        return dt > 0 && dp > 0.25 * dt && dp < 4 * dt;
    };
    size_t lo = 0, hi = path.size();
    if (path.size() < 2) return bars;
    if (endsAtTo) {
        lo = path.size() - 1;
        while (lo > 0 && straight(lo - 1, lo)) --lo;
    } else {
        hi = 1;
        while (hi < path.size() && straight(hi - 1, hi)) ++hi;
    }
    if (hi - lo < 2) return bars;
    std::vector<double> times;
    size_t first = 0;
    for (size_t i = 0; i < track.beatGrid.size(); ++i) {
        const double position = track.beatGrid[i];
        if (position < path[lo].second || position >= path[hi - 1].second) continue;
        const auto at = std::lower_bound(path.begin() + std::ptrdiff_t(lo), path.begin() + std::ptrdiff_t(hi), position,
                                         [](const std::pair<double, double>& x, double p) { return x.second < p; });
        const auto& b = *at;
        const auto& a = at == path.begin() + std::ptrdiff_t(lo) ? *at : *(at - 1);
        const double mix = b.second > a.second ? a.first + (position - a.second) * (b.first - a.first) / (b.second - a.second) : b.first;
        if (times.empty()) first = i;
        times.push_back(mix);
    }
    bars.beats = int(times.size());
    const BarPhase::Choice choice =
        BarPhase::choose(BarPhase::measure({mono.data()}, int64_t(mono.size()), sampleRate, times), n);
    bars.evidence = choice.summary();
    if (!choice.clear) return bars;
    const double gridFirst = track.barPositions.empty() ? 0.0 : std::round(beatIndex(track.beatGrid, track.barPositions.front()));
    const long long after = (long long)(first) + choice.phase - (long long)(gridFirst);
    bars.beatsAfterGrid = int(((after % n) + n) % n);
    return bars;
}

AudioDownbeat audioDownbeat(const Transition& t, const Report& r, const std::vector<float>& deck1Mono,
                            const std::vector<float>& deck2Mono, double sampleRate, double previousEnd, double nextStart) {
    AudioDownbeat a;
    const int outDeck = t.fromDeck == 2 ? 1 : 0, inDeck = 1 - outDeck;
    const std::vector<float>& out = outDeck == 0 ? deck1Mono : deck2Mono;
    const std::vector<float>& in = inDeck == 0 ? deck1Mono : deck2Mono;
    const double blend = r.blendStart > 0 ? r.blendStart : t.start;
    a.out = deckBars(out, sampleRate, t.fromTrack, t.trace, outDeck, std::max({0.0, previousEnd, blend - kSoloSeconds}), blend, true);
    const double end = std::min({t.end + kSoloSeconds, nextStart, double(in.size()) / sampleRate});
    a.in = deckBars(in, sampleRate, t.toTrack, t.trace, inDeck, t.end, end, false);
    const int n = t.fromTrack.beatsPerBar;
    if (!a.out.beatsAfterGrid || !a.in.beatsAfterGrid || !r.downbeatBeats || n != t.toTrack.beatsPerBar || n < 2) return a;
    // A beat p of the grid's bar is beat p - c of the audio's bar when the audio's bar 1 lies c
    // beats after the grid's bar line.
    int k = *r.downbeatBeats - *a.in.beatsAfterGrid + *a.out.beatsAfterGrid;
    k = ((k % n) + n) % n;
    if (k > n / 2) k -= n;
    a.beats = k;
    if (r.downbeatMs && r.playedBpm > 0) a.ms = *r.downbeatMs - (k - *r.downbeatBeats) * 60000.0 / r.playedBpm;
    return a;
}

QString audioDownbeatHeader() { return QStringLiteral("%1").arg(QStringLiteral("audio downbeat ms/beats"), 24); }

QString audioDownbeatCell(const AudioDownbeat& a) {
    const QString ms = a.ms ? signedMs(*a.ms) + QStringLiteral("a") : QStringLiteral("-");
    const QString beats = a.beats ? QString::number(*a.beats) : QStringLiteral("-");
    return QStringLiteral("%1").arg(ms + QLatin1Char('/') + beats, 24);
}

QJsonObject toJson(const AudioDownbeat& a) {
    QJsonObject o;
    const auto deck = [](const DeckBars& d) {
        QJsonObject j;
        if (d.beatsAfterGrid) j["barOneBeatsAfterGrid"] = *d.beatsAfterGrid;
        j["beatsRead"] = d.beats;
        j["evidence"] = d.evidence;
        return j;
    };
    o["outgoing"] = deck(a.out);
    o["incoming"] = deck(a.in);
    if (a.beats) o["beats"] = *a.beats;
    if (a.ms) o["ms"] = *a.ms;
    return o;
}

} // namespace ryvo::mixcheck
