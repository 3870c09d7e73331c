// A voice for vocal-detection tests: speech from the espeak-ng synthesiser, resampled to the
// music's rate and laid over a span of a generated track.
#pragma once

#include "platform/decode/AudioFile.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ryvo::test {

// Drawn-out vowels, the way a sung line holds them, and a vocal-forward level over music that
// peaks at 0.9.
inline const QString kSungLine =
    QStringLiteral("Ooooh, laaa laaa laaa, yeeeah, I looove youuu, ooooh, maaaaa, naaaa, moooore");
constexpr float kVoiceGain = 1.5f;

// The spoken text at `sampleRate` (mono), or nothing when the synthesiser is missing.
inline std::vector<float> synthesiseSpeech(const QString& text, double sampleRate) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("voice.wav"));
    QProcess p;
    p.start(QStringLiteral("espeak-ng"), {QStringLiteral("-s"), QStringLiteral("130"), QStringLiteral("-w"), path, text});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    const auto voice = decodeAudioFile(path);
    if (!voice || voice->channelData.empty()) return {};
    const std::vector<float>& in = voice->channelData.front();
    const double ratio = voice->sampleRate / sampleRate;
    std::vector<float> out(size_t(double(in.size()) / ratio));
    for (size_t i = 0; i < out.size(); ++i) {
        const double x = double(i) * ratio;
        const size_t k = size_t(x);
        const double f = x - double(k);
        const float a = in[k], b = k + 1 < in.size() ? in[k + 1] : 0.0f;
        out[i] = float(a + (b - a) * f);
    }
    return out;
}

// Repeats `voice` (peak-normalised, times `gain`) over [from, to) seconds of every channel.
inline void layVoice(DecodedAudio& audio, const std::vector<float>& voice, double from, double to, float gain) {
    if (voice.empty()) return;
    float peak = 0;
    for (float v : voice) peak = std::max(peak, std::abs(v));
    const float scale = peak > 0 ? gain / peak : 0.0f;
    const int64_t start = int64_t(from * audio.sampleRate);
    const int64_t end = std::min<int64_t>(int64_t(to * audio.sampleRate), audio.frames());
    for (auto& channel : audio.channelData)
        for (int64_t i = start; i < end; ++i) channel[size_t(i)] += scale * voice[size_t(i - start) % voice.size()];
}

} // namespace ryvo::test
