// Helpers for tests that feed damaged or hostile files: writers for hand-made WAV, RF64 and AIFF
// headers whose declared figures need not match their data, and an address-space limit under
// which a case runs, so code that believes a header and reserves gigabytes fails the test with
// an allocation failure instead of slowing the machine down.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ryvo::test {

// Sanitizer builds map terabytes of shadow memory up front: a limit cannot apply there.
inline bool canLimitAddressSpace() {
#if defined(RYVO_ASAN_RUNTIME)
    return false;
#else
    return true;
#endif
}

// Limits this process's address space to what it maps now plus `extraBytes`. Call it in a child
// (a death-test statement), never in the test process itself.
inline void limitAddressSpace(uint64_t extraBytes) {
    if (!canLimitAddressSpace()) return;
    uint64_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", reinterpret_cast<unsigned long*>(&pages)) != 1) pages = 0;
        std::fclose(f);
    }
    const uint64_t now = pages * 4096;
    const rlimit limit{rlim_t(now + extraBytes), rlim_t(now + extraBytes)};
    setrlimit(RLIMIT_AS, &limit);
}

class ByteWriter {
public:
    void tag(const char* fourCC) { m_data.append(fourCC, 4); }
    void le16(uint32_t v) { for (int i = 0; i < 2; ++i) m_data.append(char((v >> (8 * i)) & 0xff)); }
    void le32(uint32_t v) { for (int i = 0; i < 4; ++i) m_data.append(char((v >> (8 * i)) & 0xff)); }
    void le64(uint64_t v) { for (int i = 0; i < 8; ++i) m_data.append(char((v >> (8 * i)) & 0xff)); }
    void be16(uint32_t v) { for (int i = 1; i >= 0; --i) m_data.append(char((v >> (8 * i)) & 0xff)); }
    void be32(uint32_t v) { for (int i = 3; i >= 0; --i) m_data.append(char((v >> (8 * i)) & 0xff)); }
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        le32(bits);
    }
    void bytes(const QByteArray& b) { m_data.append(b); }
    // An 80-bit extended float (AIFF sample rates), for positive integers.
    void extended(uint32_t value) {
        int exponent = 16383 + 31;
        uint64_t mantissa = uint64_t(value) << 32;
        while (mantissa && !(mantissa & (uint64_t(1) << 63))) {
            mantissa <<= 1;
            --exponent;
        }
        be16(uint32_t(exponent));
        be32(uint32_t(mantissa >> 32));
        be32(uint32_t(mantissa));
    }
    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// 16-bit PCM samples of a quiet sine, interleaved, little-endian.
inline QByteArray pcm16Sine(int frames, int channels, int rate, bool bigEndian = false) {
    QByteArray out;
    out.reserve(frames * channels * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(8000.0 * __builtin_sin(6.283185307179586 * 440.0 * i / rate));
        for (int c = 0; c < channels; ++c) {
            const auto u = uint16_t(v);
            if (bigEndian) {
                out.append(char(u >> 8));
                out.append(char(u & 0xff));
            } else {
                out.append(char(u & 0xff));
                out.append(char(u >> 8));
            }
        }
    }
    return out;
}

// A WAV file: `format` 1 (PCM) or 3 (IEEE float); `declaredDataBytes` < 0 writes the real size.
inline QByteArray wavFile(int format, int channels, uint32_t rate, int bits, const QByteArray& samples,
                          int64_t declaredDataBytes = -1) {
    ByteWriter w;
    w.tag("RIFF");
    w.le32(uint32_t(36 + samples.size()));
    w.tag("WAVE");
    w.tag("fmt ");
    w.le32(16);
    w.le16(uint32_t(format));
    w.le16(uint32_t(channels));
    w.le32(rate);
    w.le32(rate * uint32_t(channels * bits / 8));
    w.le16(uint32_t(channels * bits / 8));
    w.le16(uint32_t(bits));
    w.tag("data");
    w.le32(declaredDataBytes < 0 ? uint32_t(samples.size()) : uint32_t(declaredDataBytes));
    w.bytes(samples);
    return w.data();
}

inline QByteArray floatWav(int channels, uint32_t rate, const std::vector<float>& interleaved) {
    ByteWriter s;
    for (float v : interleaved) s.f32(v);
    return wavFile(3, channels, rate, 32, s.data());
}

// An RF64 file whose 64-bit sizes claim `declaredFrames` frames of 16-bit stereo (and as many
// bytes of data, so a claim of 2^62 frames does not wrap round to a size of 0).
inline QByteArray rf64File(uint32_t rate, const QByteArray& samples, uint64_t declaredFrames) {
    ByteWriter w;
    w.tag("RF64");
    w.le32(0xffffffffu);
    w.tag("WAVE");
    w.tag("ds64");
    w.le32(28);
    w.le64(declaredFrames + 36);       // RIFF size
    w.le64(declaredFrames);            // data size
    w.le64(declaredFrames);            // sample count
    w.le32(0);                         // no table
    w.tag("fmt ");
    w.le32(16);
    w.le16(1);
    w.le16(2);
    w.le32(rate);
    w.le32(rate * 4);
    w.le16(4);
    w.le16(16);
    w.tag("data");
    w.le32(0xffffffffu);
    w.bytes(samples);
    return w.data();
}

// An AIFF file of 16-bit stereo whose COMM chunk claims `declaredFrames`.
inline QByteArray aiffFile(uint32_t rate, const QByteArray& bigEndianSamples, uint32_t declaredFrames) {
    ByteWriter w;
    w.tag("FORM");
    w.be32(uint32_t(4 + 26 + 16 + bigEndianSamples.size()));
    w.tag("AIFF");
    w.tag("COMM");
    w.be32(18);
    w.be16(2);
    w.be32(declaredFrames);
    w.be16(16);
    w.extended(rate);
    w.tag("SSND");
    w.be32(uint32_t(8 + bigEndianSamples.size()));
    w.be32(0);
    w.be32(0);
    w.bytes(bigEndianSamples);
    return w.data();
}

// A FLAC file of `frames` frames of 16-bit samples whose stream info declares `declared` frames
// (0: unknown). Without `sampleAt` every subframe is a constant 0 in blocks of 65,535 frames, a
// few bytes per block, so ten minutes of 8-channel 384 kHz audio take 140 KB; with it, every
// subframe holds sampleAt(frame, channel) verbatim, in blocks of 4,096 frames.
using SampleAt = int16_t (*)(uint64_t frame, int channel);
inline QByteArray flacFile(uint32_t rate, int channels, uint64_t frames, uint64_t declared, SampleAt sampleAt = nullptr) {
    auto crc8 = [](const QByteArray& b) {
        uint8_t crc = 0;
        for (char c : b) {
            crc ^= uint8_t(c);
            for (int i = 0; i < 8; ++i) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    };
    auto crc16 = [](const QByteArray& b) {
        uint16_t crc = 0;
        for (char c : b) {
            crc ^= uint16_t(uint8_t(c)) << 8;
            for (int i = 0; i < 8; ++i) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        return crc;
    };
    const uint32_t block = sampleAt ? 4096 : 65535;
    QByteArray out("fLaC");
    out.append("\x80\x00\x00\x22", 4);   // the last metadata block: stream info, 34 bytes
    auto put16 = [](QByteArray& b, uint32_t v) { b.append(char(v >> 8)).append(char(v)); };
    put16(out, block);
    put16(out, block);
    out.append(6, '\0');   // frame sizes unknown
    const uint64_t packed = uint64_t(rate) << 44 | uint64_t(channels - 1) << 41 | uint64_t(15) << 36 | declared;
    for (int i = 7; i >= 0; --i) out.append(char(packed >> (8 * i)));
    out.append(16, '\0');  // no checksum
    for (uint64_t n = 0, start = 0; start < frames; ++n, start += block) {
        const uint32_t size = uint32_t(std::min<uint64_t>(block, frames - start));
        QByteArray f("\xff\xf8", 2);
        f.append(char(0x70));                          // 16-bit block size at the end; rate from stream info
        f.append(char((channels - 1) << 4));           // independent channels; sample size from stream info
        if (n < 0x80) f.append(char(n));                // the frame number, UTF-8 coded
        else if (n < 0x800) f.append(char(0xc0 | n >> 6)).append(char(0x80 | (n & 0x3f)));
        else f.append(char(0xe0 | n >> 12)).append(char(0x80 | (n >> 6 & 0x3f))).append(char(0x80 | (n & 0x3f)));
        put16(f, size - 1);
        f.append(char(crc8(f)));
        for (int c = 0; c < channels; ++c) {
            if (!sampleAt) {
                f.append("\0\0\0", 3);   // a constant subframe of 0
                continue;
            }
            f.append(char(0x02));   // a verbatim subframe
            for (uint32_t i = 0; i < size; ++i) put16(f, uint16_t(sampleAt(start + i, c)));
        }
        put16(f, crc16(f));
        out.append(f);
    }
    return out;
}

} // namespace ryvo::test
