// The automatic mix end to end, offline: five generated dance tracks of different tempi, the
// engine started on the first in Intelligent Crossfade mode. Each track carries a marker blip of
// its own pitch on every beat, so the render shows which tracks sound when, and each track's beat
// period even while another one plays.
#include "engine/DJEngine.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"
#include "tools/render/AutoMix.h"
#include "tools/trackgen/TrackGen.h"

#include "support/VoicePeer.h"

#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

using namespace ryvo;
using namespace ryvo::test;

namespace {

constexpr double kRate = 22050;

struct Generated {
    double bpm;
    double markerHz;
};

// Marker blips (25 ms, Hann-shaped) on every beat at the track's own frequency.
void addMarkers(DecodedAudio& audio, const std::vector<double>& beats, double hz) {
    const int len = int(0.025 * kRate);
    for (double b : beats) {
        const int64_t at = int64_t(std::llround(b * kRate));
        for (int i = 0; i < len; ++i) {
            const int64_t k = at + i;
            if (k >= audio.frames()) break;
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / len);
            const float v = float(0.35 * w * std::sin(2 * std::numbers::pi * hz * i / kRate));
            for (auto& ch : audio.channelData) ch[size_t(k)] = ch[size_t(k)] * 0.7f + v;
        }
    }
}

// Goertzel power of a marker frequency on 10 ms windows every 2.5 ms over [from, to).
std::vector<std::pair<double, double>> markerPower(const std::vector<float>& mono, double hz, double from, double to);

double markerPeak(const std::vector<float>& mono, double hz, double from, double to) {
    double peak = 0;
    for (auto& p : markerPower(mono, hz, from, to)) peak = std::max(peak, p.second);
    return peak;
}

// Onset times (seconds) of a marker frequency in [from, to): the power rising through a third of
// the loudest window's power in the span, 0.2 s apart at least.
std::vector<double> markerOnsets(const std::vector<float>& mono, double hz, double from, double to) {
    const auto power = markerPower(mono, hz, from, to);
    double peak = 0;
    for (auto& p : power) peak = std::max(peak, p.second);
    std::vector<double> onsets;
    bool above = false;
    for (auto& [t, p] : power) {
        const bool now = p > peak / 3;
        if (now && !above && (onsets.empty() || t - onsets.back() > 0.2)) onsets.push_back(t);
        above = now;
    }
    return onsets;
}

std::vector<std::pair<double, double>> markerPower(const std::vector<float>& mono, double hz, double from, double to) {
    const int win = int(0.010 * kRate), hop = int(0.0025 * kRate);
    const int64_t a = std::max<int64_t>(0, int64_t(from * kRate)), b = std::min<int64_t>(int64_t(mono.size()) - win, int64_t(to * kRate));
    std::vector<std::pair<double, double>> power;
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
    for (int64_t s = a; s < b; s += hop) {
        double q1 = 0, q2 = 0;
        for (int i = 0; i < win; ++i) {
            const double q0 = coeff * q1 - q2 + mono[size_t(s + i)];
            q2 = q1;
            q1 = q0;
        }
        power.push_back({double(s) / kRate, q1 * q1 + q2 * q2 - coeff * q1 * q2});
    }
    return power;
}

// Least-squares beat period of onsets that fall one period apart (index = rounded distance).
std::optional<double> beatPeriod(const std::vector<double>& onsets, double guess) {
    if (onsets.size() < 4) return std::nullopt;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (double t : onsets) {
        const double k = std::round((t - onsets.front()) / guess);
        sx += k, sy += t, sxx += k * k, sxy += k * t;
    }
    const double n = double(onsets.size());
    const double den = n * sxx - sx * sx;
    if (den <= 0) return std::nullopt;
    return (n * sxy - sx * sy) / den;
}

TEST(AutoMix, FiveTracksPlayInTurnWithTempoMatchedCrossfadesReportedToTheBackend) {
    TempHome home;
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());

    const Generated specs[] = {{120, 2000}, {124, 2600}, {128, 3200}, {122, 3800}, {126, 4400}};
    QVector<TrackPtr> tracks;
    QHash<QString, Generated> byTitle;
    for (int i = 0; i < 5; ++i) {
        trackgen::TrackSpec spec;
        spec.bpm = specs[i].bpm;
        spec.seconds = 26;
        spec.sampleRate = kRate;
        spec.seed = uint32_t(i + 1);
        spec.arrangement = false;
        auto g = trackgen::generateTrack(spec);
        addMarkers(g.audio, g.beats, specs[i].markerHz);
        const QString title = QStringLiteral("track%1").arg(i + 1);
        const QString path = home.file(title + ".wav");
        ASSERT_TRUE(wav::writePlanar(path, g.audio.channelData, int(kRate)));
        auto t = tools::trackForFile(path, specs[i].bpm);
        ASSERT_TRUE(t);
        t->setCamelotKey(QStringList{"8A", "9A", "8B", "3A", "8A"}[i]);
        tracks << t;
        byTitle.insert(title, specs[i]);
    }

    tools::AutoMixOptions options;
    options.sampleRate = kRate;
    options.maxSeconds = 200;
    options.maxTracks = 5;
    const tools::AutoMixResult r = tools::runAutoMix(tracks, options);
    const std::vector<float> mono = [&] {
        std::vector<float> m(r.audio.size() / 2);
        for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (r.audio[2 * i] + r.audio[2 * i + 1]);
        return m;
    }();

    // All five in turn, each once, through four completed crossfades.
    ASSERT_EQ(r.playOrder.size(), 5) << r.playOrder.join(", ").toStdString();
    EXPECT_EQ(QSet<QString>(r.playOrder.begin(), r.playOrder.end()).size(), 5);
    EXPECT_EQ(r.playOrder.first(), "track1");
    ASSERT_EQ(r.transitions.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const auto& t = r.transitions[i];
        EXPECT_TRUE(t.completed) << i;
        EXPECT_EQ(t.from, r.playOrder[i]);
        EXPECT_EQ(t.to, r.playOrder[i + 1]);
        EXPECT_NEAR(t.crossfadeSeconds, 5.0, 0.05) << i;
    }
    EXPECT_EQ(r.log.filter("✅ Transition complete! Active deck:").size(), 4);

    // Which tracks sound, from their markers: each one's beats run from its start to its
    // hand-over, and the next one's begin inside the crossfade.
    for (int i = 0; i < 4; ++i) {
        const auto& t = r.transitions[i];
        const double start = double(t.startFrame) / kRate, end = double(t.endFrame) / kRate;
        const auto out = byTitle.value(t.from), in = byTitle.value(t.to);
        const auto outBeats = markerOnsets(mono, out.markerHz, start - 3, start);
        EXPECT_GE(outBeats.size(), 4u) << "outgoing audible before crossfade " << i;
        EXPECT_LT(markerPeak(mono, in.markerHz, start - 3, start - 0.05), 0.01 * markerPeak(mono, in.markerHz, end, end + 2))
            << "incoming silent before crossfade " << i;
        EXPECT_LT(markerPeak(mono, out.markerHz, end + 0.05, end + 2), 0.01 * markerPeak(mono, out.markerHz, start - 3, start))
            << "outgoing silent after crossfade " << i;

        // Tempo: the fade matches none, so during it the incoming beat period is its own, not the
        // outgoing one.
        const auto inBeats = markerOnsets(mono, in.markerHz, start + 0.8, end);
        const auto period = beatPeriod(inBeats, 60.0 / in.bpm);
        ASSERT_TRUE(period) << "incoming beats in crossfade " << i << ": " << inBeats.size();
        const double outPeriod = 60.0 / out.bpm, natural = 60.0 / in.bpm;
        EXPECT_NEAR(*period / natural, 1.0, 0.004) << "crossfade " << i << " " << t.from.toStdString() << "→" << t.to.toStdString();
        EXPECT_LT(std::abs(*period - natural), std::abs(*period - outPeriod)) << i;
    }

    // No gap: from the first sound to the last track's end, no more than one silent block.
    const size_t block = 512;
    size_t first = 0, last = 0, longestRun = 0, run = 0;
    std::vector<bool> silent;
    for (size_t b = 0; b + block <= mono.size(); b += block) {
        double s = 0;
        for (size_t i = b; i < b + block; ++i) s += double(mono[i]) * mono[i];
        silent.push_back(std::sqrt(s / block) < 1e-4);
    }
    while (first < silent.size() && silent[first]) ++first;
    last = silent.size();
    while (last > first && silent[last - 1]) --last;
    for (size_t b = first; b < last; ++b) {
        run = silent[b] ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_LE(longestRun, 1u);
    EXPECT_GT(double(last - first) * block / kRate, 100.0) << "the mix plays about four times 20 s plus one track";

    // Each transition reached the local backend as an automatic one.
    const auto ends = backend.events("transition_end");
    ASSERT_EQ(ends.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QJsonObject tr = ends[i].value("data").toObject().value("transition").toObject();
        EXPECT_EQ(ends[i].value("instance_id").toString(), "test-peer");
        EXPECT_EQ(tr.value("strategy").toString(), "auto");
        EXPECT_EQ(tr.value("outgoing_track").toObject().value("title").toString(), r.transitions[i].from);
        EXPECT_EQ(tr.value("incoming_track").toObject().value("title").toString(), r.transitions[i].to);
        EXPECT_EQ(tr.value("bpm_diff"), QJsonValue(0.0));
        EXPECT_NEAR(tr.value("duration_seconds").toDouble(), 5.0, 0.05);
        EXPECT_EQ(tr.value("key_compatible"), QJsonValue(true));
    }
}

// One NaN sample in the first of three float files, and a stretch far above full scale in the
// second: the mix plays through both, every channel carries sound from the NaN through the next
// track, and no output sample is non-finite or beyond full scale.
TEST(AutoMix, ANonFiniteSampleSilencesNoChannelAndTheOutputStaysWithinFullScale) {
    TempHome home;
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());
    QVector<TrackPtr> tracks;
    double nanAt = 0;
    for (int i = 0; i < 3; ++i) {
        trackgen::TrackSpec spec;
        spec.bpm = 124;
        spec.seconds = 20;
        spec.sampleRate = kRate;
        spec.seed = uint32_t(i + 7);
        spec.arrangement = false;
        auto g = trackgen::generateTrack(spec);
        if (i == 0) {
            nanAt = 6.0;
            g.audio.channelData[0][size_t(nanAt * kRate)] = std::numeric_limits<float>::quiet_NaN();
        }
        if (i == 1)
            for (size_t k = size_t(3 * kRate); k < size_t(3.5 * kRate); ++k)
                for (auto& ch : g.audio.channelData) ch[k] *= 40.0f;
        const QString path = home.file(QStringLiteral("track%1.wav").arg(i + 1));
        ASSERT_TRUE(wav::writePlanar(path, g.audio.channelData, int(kRate), wav::Sample::Float32));
        auto t = tools::trackForFile(path, spec.bpm);
        ASSERT_TRUE(t);
        tracks << t;
    }
    tools::AutoMixOptions options;
    options.sampleRate = kRate;
    options.maxSeconds = 120;
    options.maxTracks = 3;
    const tools::AutoMixResult r = tools::runAutoMix(tracks, options);
    ASSERT_EQ(r.playOrder, QStringList({"track1", "track2", "track3"}));
    ASSERT_GE(r.transitions.size(), 2);

    for (size_t i = 0; i < r.audio.size(); ++i)
        ASSERT_TRUE(std::isfinite(r.audio[i]) && std::abs(r.audio[i]) <= 1.0f) << "sample " << i << " is " << r.audio[i];
    // Quarter-second windows of each channel from the NaN to the end of the second hand-over.
    const size_t win = size_t(kRate / 4);
    const size_t from = size_t(nanAt * kRate), to = size_t(r.transitions[1].endFrame);
    ASSERT_GT(to, from + 10 * win);
    for (int c = 0; c < 2; ++c) {
        for (size_t at = from; at + win <= to; at += win) {
            double s = 0;
            for (size_t k = at; k < at + win; ++k) s += double(r.audio[2 * k + size_t(c)]) * r.audio[2 * k + size_t(c)];
            ASSERT_GT(std::sqrt(s / double(win)), 1e-3) << "channel " << c << " silent at " << double(at) / kRate << " s";
        }
    }
}

} // namespace
