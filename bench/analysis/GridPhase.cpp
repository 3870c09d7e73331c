// ryvo_grid_phase: how far each analysed beat grid sits from the track's own kicks. The kicks are
// found in the signal by an implementation of its own: the mono signal low-passed at 150 Hz
// without phase shift (a Butterworth filter run forwards and backwards at the full rate), its
// level over a centred 10 ms, each kick placed where its level's rise crosses half way. Per track:
// tempo, first beat, kicks found; the phase of the beat where most of the kicks' level falls
// ("mode"), the level-weighted median and the 90th percentile of the signed offset (grid minus
// kick, ms; negative: the grid is early) of the kicks within an eighth of a beat of that phase,
// and their share of the kicks; the same median for the kicks within an eighth of a beat of the
// grid itself ("on-grid") with their share; and the analysis' own confidence in the grid.
// With --generated, generated tracks of every drum pattern in place of files, with the grid's
// median offset from their true beats (which calibrates the kick measure).
// With --profile, also the low band's and the hi-hat band's rises folded over a bar of the grid
// (between the seconds RYVO_PROFILE_FROM and RYVO_PROFILE_TO when set), and per 16 beats where the
// low band rises most. RYVO_GRID_SCALE=R lays the grid at R times the analysed tempo from the same
// first beat (to look at the track at another metrical level).
// With --rises, per track how fast the low band rises at the kicks the analysis' own kick check
// reads within a sixteenth of a beat of the analysed grid: milliseconds from a tenth of the way
// up to half way, quartiles and the median by level (a kick's attack takes a few, a bass
// swelling in behind a hit tens).
// With --sections, per track the grid's confidence and, per 64 beats from the first, the share
// of the low band's hits (by level) within a sixteenth of a beat of the grid: a beat that jumps
// part way through shows as a run of sections with few of them on it.
// Usage: ryvo_grid_phase [--profile | --rises | --sections] FILE... | ryvo_grid_phase --generated
#include "analysis/AccurateBPMDetector.h"
#include "analysis/KickAlignment.h"
#include "platform/Log.h"
#include "tools/trackgen/TrackGen.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace ryvo;

namespace {

struct Biquad {
    double b0, b1, b2, a1, a2;
    void run(std::vector<double>& x) const {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = y, v = y;
        }
    }
};

Biquad highPass(double sr, double hz, double q) {
    const double w = 2 * M_PI * hz / sr, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

Biquad lowPass(double sr, double hz, double q) {
    const double w = 2 * M_PI * hz / sr, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

// Low-band level at every millisecond.
std::vector<double> lowLevel(const DecodedAudio& audio, bool high = false) {
    const double sr = audio.sampleRate;
    const size_t n = size_t(audio.frames());
    std::vector<double> x(n, 0.0);
    for (const auto& ch : audio.channelData)
        for (size_t i = 0; i < n; ++i) x[i] += ch[i] / audio.channels;
    const Biquad s1 = high ? highPass(sr, 5000, 0.5412) : lowPass(sr, 150, 0.5412);
    const Biquad s2 = high ? highPass(sr, 5000, 1.3066) : lowPass(sr, 150, 1.3066);
    s1.run(x), s2.run(x);
    std::reverse(x.begin(), x.end());
    s1.run(x), s2.run(x);
    std::reverse(x.begin(), x.end());
    // Level at every millisecond: RMS over a centred 10 ms window.
    std::vector<double> prefix(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + x[i] * x[i];
    const size_t half = size_t(0.005 * sr);
    const size_t ms = size_t(n / sr * 1000);
    std::vector<double> env(ms);
    for (size_t m = 0; m < ms; ++m) {
        const size_t c = size_t(m * sr / 1000), lo = c > half ? c - half : 0, hi = std::min(n, c + half);
        env[m] = std::sqrt((prefix[hi] - prefix[lo]) / double(std::max<size_t>(1, hi - lo)));
    }
    return env;
}

// Kick onsets in seconds, each with the level it peaks at.
struct Kick {
    double time, level;
};
std::vector<Kick> kickOnsets(const DecodedAudio& audio) {
    const std::vector<double> env = lowLevel(audio);
    const size_t ms = env.size();
    std::vector<Kick> onsets;
    for (size_t m = 60; m + 60 < ms; ++m) {
        // A peak: the largest level within 60 ms either side.
        bool peak = true;
        for (size_t k = m - 60; k <= m + 60 && peak; ++k) peak = env[k] <= env[m] && (k >= m || env[k] < env[m]);
        if (!peak) continue;
        // Loud against the track around it: at least 30 % of the loudest peak within two seconds.
        double local = 0;
        for (size_t k = m > 2000 ? m - 2000 : 0; k < std::min(ms, m + 2000); ++k) local = std::max(local, env[k]);
        if (env[m] < 0.3 * local) continue;
        // Risen from a low: the lowest level within 80 ms before is at most half the peak.
        size_t low = m;
        for (size_t k = m; k + 80 > m && k > 0; --k)
            if (env[k] < env[low]) low = k;
        if (env[low] > 0.5 * env[m]) continue;
        const double mid = 0.5 * (env[low] + env[m]);
        size_t k = low;
        while (k < m && env[k + 1] < mid) ++k;
        const double frac = env[k + 1] > env[k] ? (mid - env[k]) / (env[k + 1] - env[k]) : 0.0;
        onsets.push_back({(double(k) + frac) / 1000.0, env[m]});
    }
    return onsets;
}

// The offset below which half the kicks' level lies: loud kicks count more than the bass notes
// and rumbles that pass as hits.
double weightedMedian(std::vector<std::pair<double, double>> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    double total = 0, sum = 0;
    for (const auto& p : v) total += p.second;
    for (const auto& p : v)
        if ((sum += p.second) >= total / 2) return p.first;
    return v.back().first;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    const size_t at = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(at), v.end());
    return v[at];
}

struct Phase {
    double period = 0, modeMs = NAN, medianMs = NAN, p90Ms = NAN, share = 0;
    double onGridMs = NAN, onGridShare = 0;   // the kicks within an eighth of a beat of the grid
    int kicks = 0;
};

// Grid minus kick, per kick, against the nearest grid beat.
Phase measure(const std::vector<double>& grid, const std::vector<Kick>& kicks) {
    Phase p;
    p.kicks = int(kicks.size());
    if (grid.size() < 2 || kicks.empty()) return p;
    p.period = (grid.back() - grid.front()) / double(grid.size() - 1);
    std::vector<double> offsets, levels;
    for (const auto& [k, level] : kicks) {
        if (k < grid.front() - p.period / 2 || k > grid.back() + p.period / 2) continue;
        const auto it = std::lower_bound(grid.begin(), grid.end(), k);
        double best = 1e9;
        if (it != grid.end()) best = *it - k;
        if (it != grid.begin() && std::abs(*(it - 1) - k) < std::abs(best)) best = *(it - 1) - k;
        offsets.push_back(best);
        levels.push_back(level);
    }
    if (offsets.empty()) return p;
    constexpr int kBins = 64;
    double hist[kBins] = {};
    for (size_t i = 0; i < offsets.size(); ++i) hist[int(std::floor((offsets[i] / p.period + 0.5) * kBins)) % kBins] += levels[i];
    int bestBin = 0;
    double bestScore = -1;
    for (int b = 0; b < kBins; ++b) {
        const double s = hist[(b + kBins - 1) % kBins] + 2 * hist[b] + hist[(b + 1) % kBins];
        if (s > bestScore) bestScore = s, bestBin = b;
    }
    const double mode = ((bestBin + 0.5) / kBins - 0.5) * p.period;
    std::vector<std::pair<double, double>> near, onGrid;
    std::vector<double> abs;
    for (size_t i = 0; i < offsets.size(); ++i) {
        double d = offsets[i] - mode;
        d -= p.period * std::round(d / p.period);
        if (std::abs(d) <= p.period / 8) near.emplace_back(mode + d, levels[i]), abs.push_back(std::abs(mode + d));
        if (std::abs(offsets[i]) <= p.period / 8) onGrid.emplace_back(offsets[i], levels[i]);
    }
    p.onGridMs = weightedMedian(onGrid) * 1000;
    p.onGridShare = double(onGrid.size()) / double(offsets.size());
    p.modeMs = mode * 1000;
    p.medianMs = weightedMedian(near) * 1000;
    p.p90Ms = quantile(abs, 0.9) * 1000;
    p.share = double(near.size()) / double(offsets.size());
    return p;
}

// The low band's rises folded over a bar of four beats of the grid, in 16 steps a beat: where in
// the bar the kicks start.
void profile(const BeatGridAnalysis& g, const DecodedAudio& audio) {
    const std::vector<double> env = lowLevel(audio), hats = lowLevel(audio, true);
    if (g.beatGrid.size() < 8) return;
    constexpr int kSteps = 64;
    double sum[kSteps] = {}, hatSum[kSteps] = {};
    const double from = qEnvironmentVariableIsSet("RYVO_PROFILE_FROM") ? qEnvironmentVariable("RYVO_PROFILE_FROM").toDouble() : 0;
    const double to = qEnvironmentVariableIsSet("RYVO_PROFILE_TO") ? qEnvironmentVariable("RYVO_PROFILE_TO").toDouble() : 1e9;
    for (size_t b = 0; b + 4 < g.beatGrid.size(); b += 4) {
        const double t0 = g.beatGrid[b], span = g.beatGrid[b + 4] - t0;
        if (t0 < from || t0 > to) continue;
        for (size_t m = size_t(t0 * 1000); m < size_t((t0 + span) * 1000) && m + 1 < env.size(); ++m) {
            const int step = std::clamp(int((m / 1000.0 - t0) / span * kSteps + 0.5), 0, kSteps) % kSteps;
            sum[step] += std::max(0.0, env[m + 1] - env[m > 0 ? m - 1 : 0]);
            hatSum[step] += std::max(0.0, hats[m + 1] - hats[m > 0 ? m - 1 : 0]);
        }
    }
    // Per 16 beats: where within the beat the low band rises most (ms after the grid beat, in
    // 1/32-beat steps) and how clearly (that step's rise ÷ the mean step's).
    std::printf("per 16 beats, strongest low rise after the grid beat (ms) and its contrast:\n");
    for (size_t b = 0; b + 16 < g.beatGrid.size(); b += 16) {
        double fold[32] = {};
        for (size_t j = b; j < b + 16; ++j) {
            const double t0 = g.beatGrid[j], span = g.beatGrid[j + 1] - t0;
            for (size_t m = size_t(t0 * 1000); m < size_t((t0 + span) * 1000) && m + 1 < env.size(); ++m)
                fold[std::clamp(int((m / 1000.0 - t0) / span * 32 + 0.5), 0, 32) % 32] += std::max(0.0, env[m + 1] - env[m > 0 ? m - 1 : 0]);
        }
        const int at = int(std::max_element(fold, fold + 32) - fold);
        double mean = 0;
        for (double v : fold) mean += v / 32;
        const double span = g.beatGrid[b + 1] - g.beatGrid[b];
        std::printf("  %7.1fs %+7.1f %5.1f\n", g.beatGrid[b], (at < 16 ? at : at - 32) * span * 1000 / 32, mean > 0 ? fold[at] / mean : 0);
    }
    const double top = *std::max_element(sum, sum + kSteps), hatTop = *std::max_element(hatSum, hatSum + kSteps);
    std::printf("bar of the grid: low band's rises (#), hi-hat band's (*)\n");
    for (int i = 0; i < kSteps; ++i) {
        std::printf("%5.2f %7.1f ms %-40s %s\n", i / 16.0, (g.beatGrid[1] - g.beatGrid[0]) * 1000 * i / 16.0,
                    std::string(size_t(40 * sum[i] / top), '#').c_str(), std::string(size_t(40 * hatSum[i] / hatTop), '*').c_str());
    }
}

void row(const QString& name, const BeatGridAnalysis& g, const std::vector<Kick>& kicks, double truthMs) {
    const Phase p = measure(g.beatGrid, kicks);
    std::printf("%-28s %8.3f %7.3f %6d %8.1f %8.1f %8.1f %6.0f%% %8.1f %6.0f%%", name.left(28).toUtf8().constData(), g.bpm,
                g.beatGrid.empty() ? NAN : g.beatGrid.front(), p.kicks, p.modeMs, p.medianMs, p.p90Ms, 100 * p.share,
                p.onGridMs, 100 * p.onGridShare);
    std::printf(" %5.2f", g.gridConfidence);
    if (std::isfinite(truthMs)) std::printf(" %8.1f", truthMs);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

// Each file that decodes and has a tempo, with its analysed grid; the others are passed over.
template <typename Fn>
void forEachAnalysed(const AccurateBPMDetector& detector, const QStringList& files, Fn fn) {
    for (const QString& file : files) {
        const auto audio = decodeAudioFile(file);
        if (!audio) continue;
        BeatGridAnalysis g;
        try {
            g = detector.analyze(*audio);
        } catch (...) {
            continue;
        }
        fn(file, *audio, g);
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LogCapture quiet;
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: ryvo_grid_phase [--profile | --rises | --sections] FILE... | --generated\n");
        return 2;
    }
    AccurateBPMDetector detector;
    if (args.first() == QLatin1String("--rises")) {
        std::printf("%-28s %6s %8s %8s %8s %8s\n", "track", "kicks", "p25 ms", "median", "p75", "by level");
        forEachAnalysed(detector, args.mid(1), [](const QString& file, const DecodedAudio& audio, const BeatGridAnalysis& g) {
            std::vector<double> rises;
            std::vector<std::pair<double, double>> byLevel;
            for (const KickAlignment::Kick& k : KickAlignment::kickOnsets(audio)) {
                const double x = (k.time - g.beatGrid.front()) * g.bpm / 60.0;
                if (std::abs(x - std::round(x)) * 16 > 1) continue;
                rises.push_back(k.rise * 1000);
                byLevel.emplace_back(k.rise * 1000, k.level);
            }
            std::printf("%-28s %6zu %8.1f %8.1f %8.1f %8.1f\n", QFileInfo(file).completeBaseName().left(28).toUtf8().constData(),
                        rises.size(), quantile(rises, 0.25), quantile(rises, 0.5), quantile(rises, 0.75), weightedMedian(byLevel));
        });
        return 0;
    }
    if (args.first() == QLatin1String("--sections")) {
        forEachAnalysed(detector, args.mid(1), [](const QString& file, const DecodedAudio& audio, const BeatGridAnalysis& g) {
            std::printf("%-28s conf %.2f:", QFileInfo(file).completeBaseName().left(28).toUtf8().constData(), g.gridConfidence);
            const double first = g.beatGrid.front(), period = 60.0 / g.bpm;
            std::vector<double> on, all;
            for (const KickAlignment::Kick& k : KickAlignment::kickOnsets(audio)) {
                const double x = (k.time - first) / period;
                if (x < -0.5) continue;
                const size_t s = size_t((x + 0.5) / 64);
                if (s >= all.size()) on.resize(s + 1, 0.0), all.resize(s + 1, 0.0);
                all[s] += k.level;
                if (std::abs(x - std::round(x)) * 16 <= 1) on[s] += k.level;
            }
            for (size_t s = 0; s < all.size(); ++s) std::printf(" %3.0f", all[s] > 0 ? 100 * on[s] / all[s] : -1.0);
            std::printf("\n");
        });
        return 0;
    }
    std::printf("%-28s %8s %7s %6s %8s %8s %8s %7s %8s %7s %5s %s\n", "track", "bpm", "first", "kicks", "mode ms", "median",
                "p90|ms|", "share", "on-grid", "share", "conf", args.first() == QLatin1String("--generated") ? "grid-truth ms" : "");
    if (args.first() == QLatin1String("--generated")) {
        using trackgen::Style;
        const Style styles[] = {Style::FourOnTheFloor, Style::DottedRiff, Style::Breakbeat, Style::DrumAndBass,
                                Style::Dubstep,        Style::HipHop,     Style::Trap};
        uint32_t seed = 1;
        for (Style s : styles)
            for (double bpm : {92.0, 126.0, 135.0, 174.0}) {
                trackgen::TrackSpec spec;
                spec.style = s, spec.bpm = bpm, spec.seconds = 60, spec.seed = seed++;
                spec.firstBeat = 0.1 + 0.07 * (seed % 9);
                const trackgen::GeneratedTrack t = trackgen::generateTrack(spec);
                BeatGridAnalysis g;
                try {
                    g = detector.analyze(t.audio);
                } catch (...) {
                    continue;
                }
                std::vector<Kick> beats;
                for (double b : t.beats) beats.push_back({b, 1.0});
                const Phase truth = measure(g.beatGrid, beats);
                row(QStringLiteral("%1-%2").arg(QLatin1String(trackgen::styleName(s))).arg(bpm), g, kickOnsets(t.audio),
                    truth.medianMs);
            }
        return 0;
    }
    const bool showProfile = args.first() == QLatin1String("--profile");
    for (const QString& file : args.mid(showProfile ? 1 : 0)) {
        QString error;
        const auto audio = decodeAudioFile(file, &error);
        if (!audio) {
            std::printf("%-28s %s\n", QFileInfo(file).completeBaseName().left(28).toUtf8().constData(), error.toUtf8().constData());
            continue;
        }
        BeatGridAnalysis g;
        try {
            g = detector.analyze(*audio);
        } catch (...) {
            std::printf("%-28s no tempo\n", QFileInfo(file).completeBaseName().left(28).toUtf8().constData());
            continue;
        }
        if (qEnvironmentVariableIsSet("RYVO_GRID_SCALE")) {
            const double bpm = g.bpm * qEnvironmentVariable("RYVO_GRID_SCALE").toDouble();
            AccurateBPMDetector::layBeatGrid(g.beatGrid.front(), bpm, double(audio->frames()) / audio->sampleRate, audio->sampleRate, g);
            g.bpm = bpm;
        }
        row(QFileInfo(file).completeBaseName(), g, kickOnsets(*audio), NAN);
        if (showProfile) profile(g, *audio);
    }
    return 0;
}
