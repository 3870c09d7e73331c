// Writes WAV files for tests, benchmarks and developer tools (renders, generated fixtures).
// Header-only; not for the application itself.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ryvo::wav {

enum class Sample { Pcm16, Float32 };

namespace detail {
inline QByteArray le32(uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }
inline QByteArray le16(uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); }
} // namespace detail

// Interleaved samples in [-1, 1]. `extraChunks` (complete RIFF chunks, e.g. a LIST/INFO tag block)
// go between the format and the data chunk.
inline bool writeInterleaved(const QString& path, const std::vector<float>& interleaved, int channels, int rate,
                             Sample sample = Sample::Pcm16, const QByteArray& extraChunks = {}) {
    using detail::le16;
    using detail::le32;
    QByteArray data;
    if (sample == Sample::Float32) {
        data = QByteArray::fromRawData(reinterpret_cast<const char*>(interleaved.data()), qsizetype(interleaved.size() * sizeof(float)));
    } else {
        data.resize(qsizetype(interleaved.size() * 2));
        auto* out = reinterpret_cast<int16_t*>(data.data());
        for (size_t i = 0; i < interleaved.size(); ++i)
            out[i] = int16_t(std::lround(std::clamp(interleaved[i], -1.0f, 1.0f) * 32767.0f));
    }
    const uint16_t bytesPerSample = sample == Sample::Float32 ? 4 : 2;
    const uint16_t blockAlign = uint16_t(channels * bytesPerSample);
    const QByteArray fmt = le16(sample == Sample::Float32 ? 3 : 1) + le16(uint16_t(channels)) + le32(uint32_t(rate)) +
                           le32(uint32_t(rate) * blockAlign) + le16(blockAlign) + le16(uint16_t(bytesPerSample * 8));
    // Header and samples go out in turn: renders run to minutes, and joining them first would copy
    // the samples once for every chunk around them.
    const QByteArray head = "WAVE" + ("fmt " + le32(16) + fmt) + extraChunks + "data" + le32(uint32_t(data.size()));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write("RIFF" + le32(uint32_t(head.size() + data.size()))) == 8 && f.write(head) == head.size() &&
           f.write(data) == data.size();
}

// One vector per channel, all of the same length.
inline bool writePlanar(const QString& path, const std::vector<std::vector<float>>& channels, int rate,
                        Sample sample = Sample::Pcm16, const QByteArray& extraChunks = {}) {
    const size_t frames = channels.empty() ? 0 : channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
    return writeInterleaved(path, interleaved, int(channels.size()), rate, sample, extraChunks);
}

} // namespace ryvo::wav
