// Damaged and hostile headers: a declared length, rate or channel count is never believed beyond
// what the file holds, decoding ends within a time bounded by the file's size, and samples that
// are not numbers reach no one. The files are written here, byte by byte, so each shows one lie.
#include "platform/decode/AudioFile.h"

#include "support/HostileFiles.h"
#include "support/TestEnv.h"

#include <QFile>

#include <QTemporaryDir>
#include <gtest/gtest.h>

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
    samples[size_t(2 * 400)] = 1.0e30f;   // loud but a number: passed on as it is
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
