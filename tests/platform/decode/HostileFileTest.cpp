// Damaged and hostile headers: a declared length, rate or channel count is never believed beyond
// what the file holds, decoding ends within a time bounded by the file's size, and samples that
// are not numbers reach no one. The files are written here, byte by byte, so each shows one lie.
#include "platform/decode/AudioFile.h"
#include "platform/decode/SampleBufferPool.h"

#include "support/HostileFiles.h"
#include "support/TestEnv.h"

#include <QFile>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ryvo;

namespace {

// Whole demuxer packets (1024 frames), so the partial last packet a demuxer may drop from a
// stream that claims more data than it has plays no part here.
constexpr int kFrames = 4096;

struct Outcome {
    int64_t decodedFrames = -1;   // decodeAudioFile's count, -1 when it failed
    int64_t readerLength = -1;    // the streaming reader's length, -1 when it failed
    int64_t readerDelivered = -1; // what reading to the end delivered
    bool readerEnded = false;     // reading ended within the bound
};

// Decodes `path` both ways. Reading stops after far more chunks than the file can fill, so a
// reader padding to a declared length cannot keep the test busy.
Outcome decodeBothWays(const QString& path) {
    Outcome o;
    if (const auto d = decodeAudioFile(path)) o.decodedFrames = d->frames();
    AudioFileReader reader;
    if (!reader.open(path)) return o;
    o.readerLength = reader.length();
    std::vector<float> buf(size_t(reader.channels()) * 4096);
    std::vector<float*> dst;
    for (int c = 0; c < reader.channels(); ++c) dst.push_back(buf.data() + size_t(c) * 4096);
    int64_t total = 0;
    for (int i = 0; i < 256; ++i) {
        const int64_t got = reader.read(dst.data(), 4096);
        if (got <= 0) {
            o.readerEnded = true;
            break;
        }
        total += got;
    }
    o.readerDelivered = total;
    return o;
}

} // namespace

// Each case runs in a child limited to what it maps now plus 1 GiB: believing a claim of 2^31
// frames would reserve 8 GiB per channel there and fail with an allocation error.
TEST(HostileAudioFile, DeclaredLengthsBeyondTheDataAreNotBelieved) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QByteArray le = test::pcm16Sine(kFrames, 2, 44100);
    const QByteArray be = test::pcm16Sine(kFrames, 2, 44100, true);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"huge.aiff", test::aiffFile(44100, be, 0x7fffffffu)},
        {"huge.rf64.wav", test::rf64File(44100, le, uint64_t(1) << 62)},
        {"huge-data.wav", test::wavFile(1, 2, 44100, 16, le, 0xfffffff0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(test::writeFile(path, c.bytes));
        EXPECT_EXIT(
            {
                test::limitAddressSpace(uint64_t(1) << 30);
                const Outcome o = decodeBothWays(path);
                const bool ok = o.decodedFrames == kFrames && o.readerLength == kFrames &&
                                o.readerDelivered == kFrames && o.readerEnded;
                if (!ok)
                    std::fprintf(stderr, "decoded %lld, length %lld, delivered %lld, ended %d\n",
                                 (long long)o.decodedFrames, (long long)o.readerLength,
                                 (long long)o.readerDelivered, int(o.readerEnded));
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Compressed files whose header was flipped to claim many hours: FLAC's stream info counting
// 2^36 - 1 frames, and an MP3 whose info frame counts 2^31 - 1 frames. Both decode to what the
// intact file decodes to, in a child that could not even hold the claim: FLAC exactly, the MP3
// give or take the encoder's padding, which a frame count it no longer believes cannot trim.
TEST(HostileAudioFile, CompressedFilesClaimingHoursDecodeWhatTheyHold) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    auto fixture = [](const char* name) {
        QFile f(test::fixturePath(QStringLiteral("audio/") + QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QByteArray flac = fixture("reference.flac"), mp3 = fixture("reference.mp3");
    ASSERT_TRUE(flac.startsWith("fLaC") && flac.size() > 26);
    // Stream info starts at byte 8; its total frame count is the low nibble of byte 21 and bytes 22-25.
    flac[21] = char(uchar(flac[21]) | 0x0f);
    for (int i = 22; i < 26; ++i) flac[i] = char(0xff);
    // The info frame: "Info" or "Xing", four flag bytes (bit 0: a frame count follows), the count.
    qsizetype tag = mp3.indexOf("Info");
    if (tag < 0) tag = mp3.indexOf("Xing");
    ASSERT_GE(tag, 0);
    ASSERT_TRUE(mp3[tag + 7] & 1);
    mp3[tag + 8] = char(0x7f);
    for (int i = 9; i < 12; ++i) mp3[tag + i] = char(0xff);

    struct Case {
        const char* name;
        const char* intact;
        QByteArray bytes;
        int64_t slack;
    };
    const Case cases[] = {{"claims.flac", "reference.flac", flac, 0}, {"claims.mp3", "reference.mp3", mp3, 2 * 1152}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto intact = decodeAudioFile(test::fixturePath(QStringLiteral("audio/") + QString::fromLatin1(c.intact)));
        ASSERT_TRUE(intact);
        const int64_t expected = intact->frames(), slack = c.slack;
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(test::writeFile(path, c.bytes));
        EXPECT_EXIT(
            {
                test::limitAddressSpace(uint64_t(1) << 30);
                const Outcome o = decodeBothWays(path);
                auto near = [&](int64_t n) { return n >= expected - slack && n <= expected + slack; };
                const bool ok = near(o.decodedFrames) && near(o.readerDelivered) && near(o.readerLength) &&
                                o.readerEnded;
                if (!ok)
                    std::fprintf(stderr, "expected %lld: decoded %lld, length %lld, delivered %lld, ended %d\n",
                                 (long long)expected, (long long)o.decodedFrames, (long long)o.readerLength,
                                 (long long)o.readerDelivered, int(o.readerEnded));
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(HostileAudioFile, SampleRatesAndChannelCountsOutsideTheReadRangeAreRefused) {
    QTemporaryDir dir;
    struct Case {
        uint32_t rate;
        int channels;
        bool accepted;
    };
    const Case cases[] = {
        {1, 2, false},      {7999, 2, false}, {8000, 2, true}, {384000, 2, true},
        {384001, 2, false}, {44100, 8, true}, {44100, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const QString path = dir.filePath(QStringLiteral("f-%1-%2.wav").arg(c.rate).arg(c.channels));
        ASSERT_TRUE(test::writeFile(path, test::wavFile(1, c.channels, c.rate, 16, test::pcm16Sine(800, c.channels, 8000))));
        QString error;
        const auto decoded = decodeAudioFile(path, &error);
        AudioFileReader reader;
        QString readerError;
        const bool opened = reader.open(path, &readerError);
        EXPECT_EQ(bool(decoded), c.accepted) << error.toStdString();
        EXPECT_EQ(opened, c.accepted) << readerError.toStdString();
        if (c.accepted) {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->sampleRate, double(c.rate));
            EXPECT_EQ(decoded->channels, c.channels);
            EXPECT_EQ(decoded->frames(), 800);
        } else {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_FALSE(readerError.isEmpty());
        }
    }
}

TEST(HostileAudioFile, SamplesThatAreNotFiniteBecomeSilence) {
    QTemporaryDir dir;
    constexpr int frames = 3000;
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        samples[size_t(2 * i)] = samples[size_t(2 * i + 1)] = 0.5f * std::sin(0.05f * float(i));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Bad {
        int frame, channel;
        float value;
    };
    const Bad bad[] = {{0, 0, nan}, {100, 0, nan}, {200, 1, inf}, {300, 0, -inf}, {frames - 1, 1, nan}};
    for (const Bad& b : bad) samples[size_t(2 * b.frame + b.channel)] = b.value;
    const QString path = dir.filePath("nan.wav");
    ASSERT_TRUE(test::writeFile(path, test::floatWav(2, 44100, samples)));

    auto expected = [&](int frame, int channel) {
        const float v = samples[size_t(2 * frame + channel)];
        return std::isfinite(v) ? v : 0.0f;
    };
    const auto decoded = decodeAudioFile(path);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames(), frames);
    AudioFileReader reader;
    ASSERT_TRUE(reader.open(path));
    std::vector<float> l(frames), r(frames);
    float* dst[2] = {l.data(), r.data()};
    ASSERT_EQ(reader.read(dst, frames), frames);
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(decoded->channelData[0][size_t(i)], expected(i, 0)) << "frame " << i;
        ASSERT_EQ(decoded->channelData[1][size_t(i)], expected(i, 1)) << "frame " << i;
        ASSERT_EQ(l[size_t(i)], expected(i, 0)) << "frame " << i;
        ASSERT_EQ(r[size_t(i)], expected(i, 1)) << "frame " << i;
    }
}

// A float WAV of music with 64 KiB of random bytes in it: the frames those bytes reach, far beyond
// full scale, reach no one (they are silence, and the whole-file decode tells their peak); the
// music around them, and a stream of music 20 dB over full scale, arrive as they are.
TEST(HostileAudioFile, FramesFarBeyondFullScaleAreDamageAndBecomeSilence) {
    QTemporaryDir dir;
    constexpr int rate = 44100, frames = 2 * rate;
    constexpr int damageFrom = rate, damageBytes = 64 * 1024, damageFrames = damageBytes / 8;
    const float damagedLevel = std::pow(10.0f, float(kDamagedSampleDB) / 20.0f);
    struct Case {
        const char* what;
        float amplitude;
        bool damaged;
    };
    const Case cases[] = {{"music with random bytes", 0.5f, true}, {"music at +20 dBFS", 10.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            samples[size_t(2 * i)] = c.amplitude * std::sin(0.05f * float(i));
            samples[size_t(2 * i + 1)] = c.amplitude * std::cos(0.031f * float(i));
        }
        QByteArray bytes = test::floatWav(2, rate, samples);
        if (c.damaged) {
            const int at = bytes.size() - frames * 8 + damageFrom * 8;
            uint32_t seed = 99;
            for (int i = 0; i < damageBytes; ++i) {
                seed = seed * 1664525u + 1013904223u;
                bytes[at + i] = char(seed >> 24);
            }
        }
        const QString path = dir.filePath(QStringLiteral("damaged.wav"));
        ASSERT_TRUE(test::writeFile(path, bytes));

        const auto decoded = decodeAudioFile(path);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->frames(), frames);
        EXPECT_EQ(decoded->damagedPeak > 1e6f, c.damaged) << decoded->damagedPeak;
        AudioFileReader reader;
        ASSERT_TRUE(reader.open(path));
        std::vector<float> l(frames), r(frames);
        float* dst[2] = {l.data(), r.data()};
        ASSERT_EQ(reader.read(dst, frames), frames);
        const std::vector<float>* got[] = {&decoded->channelData[0], &decoded->channelData[1], &l, &r};
        // Decoded frames hold up to 4 KiB of the file: those the damage reaches are silent whole.
        const int margin = 4096 / 8;
        int silent = 0;
        for (int i = 0; i < frames; ++i) {
            const bool nearDamage = c.damaged && i >= damageFrom - margin && i < damageFrom + damageFrames + margin;
            for (int k = 0; k < 4; ++k) {
                const float v = (*got[k])[size_t(i)];
                if (nearDamage) {
                    ASSERT_TRUE(v == 0.0f || v == samples[size_t(2 * i + k % 2)]) << "frame " << i << " is " << v;
                    silent += k == 0 && v == 0.0f;
                } else {
                    ASSERT_EQ(v, samples[size_t(2 * i + k % 2)]) << "frame " << i;
                }
                ASSERT_LE(std::abs(v), damagedLevel);
            }
        }
        if (c.damaged) EXPECT_GE(silent, damageFrames);
    }
}

// A whole-file decode holds at most its bound of samples, whatever the file claims: a file over
// it fails as too long, whether the container's length is exact (refused before decoding) or
// only known once counted; a file of exactly the bound decodes.
TEST(HostileAudioFile, DecodesOverTheSampleBoundFailAsTooLong) {
    struct Case {
        const char* file;
        bool exactLength;   // refused from the container's length, before a sample is decoded
    };
    const Case cases[] = {{"reference.flac", true}, {"reference.wav", true}, {"repeated-headers.ogg", true},
                          {"reference.mp3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = test::fixturePath(QStringLiteral("audio/") + QString::fromLatin1(c.file));
        const auto whole = decodeAudioFile(path);
        ASSERT_TRUE(whole);
        const int64_t samples = whole->frames() * whole->channels;
        QString error;
        int64_t handedOver = 0;
        EXPECT_FALSE(decodeAudioFile(path, &error, nullptr, samples - whole->channels,
                                     [&](const DecodedRun& run) { handedOver += run.frames; }));
        EXPECT_TRUE(isTooLongError(error)) << error.toStdString();
        if (c.exactLength) EXPECT_EQ(handedOver, 0);
        const auto atBound = decodeAudioFile(path, &error, nullptr, samples);
        ASSERT_TRUE(atBound) << error.toStdString();
        EXPECT_EQ(atBound->frames(), whole->frames());
    }
}

// The 140 KB file of ten minutes of 8-channel 384 kHz silence (7.4 GB decoded) fails as too long
// in a child that could not hold twice the bound.
TEST(HostileAudioFile, TinyFileOfLongMultichannelSilenceStopsAtTheBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("silence.flac"));
    const uint64_t frames = uint64_t(600) * 384000;
    const QByteArray bytes = test::flacFile(384000, 8, frames, frames);
    ASSERT_LT(bytes.size(), 200 * 1024);
    ASSERT_TRUE(test::writeFile(path, bytes));
    EXPECT_EXIT(
        {
            test::limitAddressSpace(uint64_t(kMaxDecodedSamples) * sizeof(float) * 2 + (uint64_t(256) << 20));
            QString error;
            const auto decoded = decodeAudioFile(path, &error);
            if (decoded || !error.contains(QStringLiteral("too long")))
                std::fprintf(stderr, "decoded %lld frames; error: %s\n",
                             (long long)(decoded ? decoded->frames() : -1), qPrintable(error));
            std::_Exit(!decoded && error.contains(QStringLiteral("too long")) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

int16_t patternSample(uint64_t frame, int channel) { return int16_t(uint16_t(frame * 7919 + uint64_t(channel) * 104729)); }

} // namespace

// A stream whose length nothing states decodes whole and in order: FLAC without a frame count, at
// lengths that end just before, on and just after multiples of 2^20 frames, where a decode that
// cannot size its storage up front moves on to more of it.
TEST(HostileAudioFile, StreamsOfUnknownLengthDecodeWholeAndInOrder) {
    QTemporaryDir dir;
    constexpr uint64_t step = uint64_t(1) << 20;
    for (const uint64_t frames : {uint64_t(1), uint64_t(65535), step - 1, step, step + 1, 2 * step + 70000}) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        const QString path = dir.filePath(QStringLiteral("unknown-%1.flac").arg(frames));
        ASSERT_TRUE(test::writeFile(path, test::flacFile(44100, 2, frames, 0, patternSample)));
        QString error;
        const auto decoded = decodeAudioFile(path, &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        ASSERT_EQ(decoded->frames(), int64_t(frames));
        for (int c = 0; c < 2; ++c)
            for (uint64_t i = 0; i < frames; ++i)
                ASSERT_EQ(decoded->channelData[size_t(c)][i], float(patternSample(i, c)) / 32768.0f)
                    << "channel " << c << ", frame " << i;
    }
}

// A decode into buffers an earlier one kept gives the same samples whatever those buffers hold and
// whatever their sizes (none, too small, each channel's different, just the track's, larger), with
// or without a length the stream states; when both have room for the track the track stays in
// them (no copy into fresh memory); its channels, handed back, are kept for the next.
TEST(HostileAudioFile, DecodesIntoKeptBuffersOfAnySize) {
    QTemporaryDir dir;
    constexpr uint64_t frames = (uint64_t(1) << 20) + 70000;
    const std::vector<std::vector<size_t>> keptSizes = {
        {}, {1000, 1000}, {frames / 2, frames / 2}, {frames + 5000, frames / 3}, {frames, frames}, {2 * frames, 2 * frames}};
    for (const uint64_t declared : {frames, uint64_t(0)}) {
        const QString path = dir.filePath(QStringLiteral("kept-%1.flac").arg(declared));
        ASSERT_TRUE(test::writeFile(path, test::flacFile(44100, 2, frames, declared, patternSample)));
        for (const auto& sizes : keptSizes) {
            SCOPED_TRACE(testing::Message() << "declared " << declared << ", kept " << sizes.size() << " of "
                                            << (sizes.empty() ? 0 : sizes.front()));
            SampleBufferPool pool;
            SampleBufferPool::Keep keep(pool);
            std::vector<const float*> kept;
            for (size_t n : sizes) {
                std::vector<float> stale(n, std::nanf(""));
                kept.push_back(stale.data());
                pool.giveBack(std::move(stale));
            }
            const bool roomInKept = sizes.size() == 2 && sizes[0] >= frames && sizes[1] >= frames;
            QString error;
            auto decoded = decodeAudioFile(path, &error, nullptr, kMaxDecodedSamples, {}, &pool);
            ASSERT_TRUE(decoded) << error.toStdString();
            ASSERT_EQ(decoded->frames(), int64_t(frames));
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(decoded->channelData[size_t(c)].size(), frames);
                if (roomInKept)
                    EXPECT_NE(std::find(kept.begin(), kept.end(), decoded->channelData[size_t(c)].data()), kept.end());
                for (uint64_t i = 0; i < frames; ++i)
                    ASSERT_EQ(decoded->channelData[size_t(c)][i], float(patternSample(i, c)) / 32768.0f)
                        << "channel " << c << ", frame " << i;
            }
            for (auto& channel : decoded->channelData) pool.giveBack(std::move(channel));
            EXPECT_GE(pool.heldBytes(), 2 * frames * sizeof(float));
            EXPECT_LE(pool.heldBytes(), pool.capBytes());
        }
    }
}

// An MP3 whose info frame counts a tenth or three times its frames decodes whole: the count only
// sizes what is set aside, and decoding goes on past a count too low, to the samples the streaming
// reader reads from the same file and about as many frames as the intact file holds.
TEST(HostileAudioFile, MP3LengthClaimsTooLowOrTooHighDecodeWhole) {
    QTemporaryDir dir;
    const QString intactPath = test::fixturePath(QStringLiteral("audio/reference.mp3"));
    const auto intact = decodeAudioFile(intactPath);
    ASSERT_TRUE(intact);
    QFile f(intactPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    qsizetype tag = bytes.indexOf("Info");
    if (tag < 0) tag = bytes.indexOf("Xing");
    ASSERT_GE(tag, 0);
    ASSERT_TRUE(bytes[tag + 7] & 1);
    const uint32_t count = uint32_t(uchar(bytes[tag + 8])) << 24 | uint32_t(uchar(bytes[tag + 9])) << 16 |
                           uint32_t(uchar(bytes[tag + 10])) << 8 | uint32_t(uchar(bytes[tag + 11]));
    for (const uint32_t claim : {count / 10, count * 3}) {
        SCOPED_TRACE(testing::Message() << "claims " << claim << " of " << count << " MP3 frames");
        QByteArray lying = bytes;
        for (int i = 0; i < 4; ++i) lying[tag + 8 + i] = char(claim >> (24 - 8 * i));
        const QString path = dir.filePath(QStringLiteral("claims-%1.mp3").arg(claim));
        ASSERT_TRUE(test::writeFile(path, lying));
        const auto decoded = decodeAudioFile(path);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->channels, intact->channels);
        // The count also places the end of the encoder's padding: a wrong one moves the end by
        // up to two MP3 frames.
        EXPECT_LE(std::abs(decoded->frames() - intact->frames()), 2 * 1152);
        AudioFileReader reader;
        ASSERT_TRUE(reader.open(path));
        ASSERT_EQ(reader.length(), decoded->frames());
        std::vector<std::vector<float>> read(size_t(reader.channels()), std::vector<float>(size_t(reader.length())));
        std::vector<float*> dst;
        for (auto& ch : read) dst.push_back(ch.data());
        ASSERT_EQ(reader.read(dst.data(), reader.length()), reader.length());
        for (int c = 0; c < decoded->channels; ++c)
            for (int64_t i = 0; i < decoded->frames(); ++i)
                ASSERT_EQ(decoded->channelData[size_t(c)][size_t(i)], read[size_t(c)][size_t(i)])
                    << "channel " << c << ", frame " << i;
    }
}
