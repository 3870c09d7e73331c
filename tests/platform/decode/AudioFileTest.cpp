// Audio file reading: every supported format decodes to the samples and length of the WAV it was
// made from (tools/fixtures/make-audio-fixtures.sh); seeks land on the exact frame; damaged or
// non-audio files fail cleanly.
#include "platform/decode/AudioFile.h"
#include "platform/decode/SampleBufferPool.h"
#include "platform/decode/VorbisFile.h"

#include "platform/MainThread.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

using namespace ryvo;

namespace {

QString audio(const char* name) { return test::fixturePath(QStringLiteral("audio/") + QString::fromLatin1(name)); }

const DecodedAudio& reference() {
    static const DecodedAudio ref = *decodeAudioFile(audio("reference.wav"));
    return ref;
}

// RMS of (a − b) over frames [from, to) of every channel, relative to the RMS of b.
double relativeError(const DecodedAudio& a, int64_t offset, const DecodedAudio& b, int64_t from, int64_t to) {
    double err = 0, ref = 0;
    for (int c = 0; c < b.channels; ++c)
        for (int64_t i = from; i < to; ++i) {
            const double x = a.channelData[size_t(c)][size_t(i + offset)], y = b.channelData[size_t(c)][size_t(i)];
            err += (x - y) * (x - y);
            ref += y * y;
        }
    return std::sqrt(err / ref);
}

// The frequency of a pure tone from its rising zero crossings over samples [from, to).
double toneFrequency(const float* samples, int64_t from, int64_t to, double rate) {
    int64_t first = -1, last = -1, crossings = 0;
    for (int64_t i = from + 1; i < to; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (first < 0) first = i;
            else ++crossings;
            last = i;
        }
    return crossings > 0 ? double(crossings) * rate / double(last - first) : 0.0;
}

struct FormatCase {
    const char* file;
    bool exactLength;      // the decoded length equals the WAV's
    double tolerance;      // relative RMS error against the WAV
};

const FormatCase kFormats[] = {
    {"reference.wav", true, 0.0},
    {"reference.aiff", true, 0.0},
    {"reference.flac", true, 0.0},
    {"reference-alac.m4a", true, 0.0},
    {"reference.mp3", true, 0.05},
    {"reference.m4a", true, 0.02},
    {"reference.ogg", true, 0.02},
    // Raw ADTS carries no priming or length information: the decoder's own count, with the
    // encoder delay at the front.
    {"reference.aac", false, 0.02},
};

} // namespace

TEST(AudioFile, EveryFormatDecodesToTheReferenceSamplesAndLength) {
    const DecodedAudio& ref = reference();
    ASSERT_EQ(ref.frames(), 44100);
    ASSERT_EQ(ref.channels, 2);
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.file);
        QString error;
        const auto decoded = decodeAudioFile(audio(f.file), &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(decoded->sampleRate, 44100.0);
        EXPECT_EQ(decoded->channels, 2);
        ASSERT_EQ(decoded->channelData.size(), 2u);
        EXPECT_EQ(decoded->channelData[0].size(), decoded->channelData[1].size());

        int64_t offset = 0;
        if (f.exactLength) {
            EXPECT_EQ(decoded->frames(), ref.frames());
        } else {
            ASSERT_GE(decoded->frames(), ref.frames());
            // Find the encoder delay: the offset with the smallest error.
            double best = 1e9;
            for (int64_t o = 0; o <= decoded->frames() - ref.frames(); ++o) {
                const double e = relativeError(*decoded, o, ref, 4096, 8192);
                if (e < best) best = e, offset = o;
            }
        }
        // Lossy codecs smear the first and last few milliseconds; compare the body.
        const int64_t margin = f.tolerance == 0.0 ? 0 : 2048;
        const double err = relativeError(*decoded, offset, ref, margin, ref.frames() - margin);
        if (f.tolerance == 0.0)
            EXPECT_EQ(err, 0.0);
        else
            EXPECT_LT(err, f.tolerance);

        // The streaming reader agrees on length and samples, whatever the chunk size.
        AudioFileReader reader;
        ASSERT_TRUE(reader.open(audio(f.file), &error)) << error.toStdString();
        EXPECT_EQ(reader.length(), decoded->frames());
        EXPECT_EQ(reader.sampleRate(), 44100.0);
        std::vector<float> l(size_t(reader.length()) + 1000), r(l.size());
        int64_t total = 0;
        for (int64_t chunk : {1, 7, 333, 4096, 100000}) {
            float* dst[2] = {l.data() + total, r.data() + total};
            const int64_t got = reader.read(dst, std::min<int64_t>(chunk, int64_t(l.size()) - total));
            ASSERT_GE(got, 0);
            total += got;
        }
        EXPECT_EQ(total, decoded->frames());
        EXPECT_EQ(reader.position(), total);
        for (int64_t i = 0; i < total; ++i) {
            ASSERT_EQ(l[size_t(i)], decoded->channelData[0][size_t(i)]) << "frame " << i;
            ASSERT_EQ(r[size_t(i)], decoded->channelData[1][size_t(i)]) << "frame " << i;
        }
        float* dst[2] = {l.data(), r.data()};
        EXPECT_EQ(reader.read(dst, 10), 0);   // at the end
    }
}

TEST(AudioFile, DecodeHandsOverEveryRunOfSamplesInOrder) {
    // What a caller sees run by run, put together, is the decoded track: every frame once, in
    // order, with the stream's rate and channels; with and without a length the stream states.
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.file);
        std::vector<std::vector<float>> seen;
        double rate = 0;
        const auto decoded = decodeAudioFile(audio(f.file), nullptr, nullptr, kMaxDecodedSamples, [&](const DecodedRun& run) {
            seen.resize(size_t(run.channelCount));
            rate = run.sampleRate;
            for (int c = 0; c < run.channelCount; ++c)
                seen[size_t(c)].insert(seen[size_t(c)].end(), run.channels[c], run.channels[c] + run.frames);
        });
        ASSERT_TRUE(decoded);
        EXPECT_EQ(rate, decoded->sampleRate);
        EXPECT_TRUE(seen == decoded->channelData);
    }
}

TEST(AudioFile, DecodeIntoKeptBuffersWritesEveryFrameItHandsOver) {
    // Kept buffers hold whatever an earlier track left (here NaN); every frame of a decode into
    // them is written, the silence the decode makes up too (the block an Ogg stream's decoder
    // leaves out at the end), so the track equals a decode into fresh memory in every format.
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.file);
        const auto fresh = decodeAudioFile(audio(f.file));
        ASSERT_TRUE(fresh);
        SampleBufferPool pool;
        SampleBufferPool::Keep keep(pool);
        for (int c = 0; c < 2; ++c) pool.giveBack(std::vector<float>(size_t(fresh->frames()) * 2, std::nanf("")));
        auto decoded = decodeAudioFile(audio(f.file), nullptr, nullptr, kMaxDecodedSamples, {}, &pool);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->channelData == fresh->channelData);
    }
}

TEST(AudioFile, SeekLandsOnTheExactFrame) {
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.file);
        const auto decoded = decodeAudioFile(audio(f.file));
        ASSERT_TRUE(decoded);
        AudioFileReader reader;
        ASSERT_TRUE(reader.open(audio(f.file)));
        const int64_t n = reader.length();
        // Forward, backward, within the current block, near the end and past it.
        for (int64_t target : {int64_t(30000), int64_t(1), int64_t(12345), int64_t(12346), int64_t(40000),
                               int64_t(0), n - 100, n, n + 50}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(reader.seek(target));
            const int64_t expectedPos = std::min(target, n);
            EXPECT_EQ(reader.position(), expectedPos);
            std::vector<float> l(512), r(512);
            float* dst[2] = {l.data(), r.data()};
            const int64_t got = reader.read(dst, 512);
            EXPECT_EQ(got, std::min<int64_t>(512, n - expectedPos));
            for (int64_t i = 0; i < got; ++i) {
                // Lossy decoders restart from a preroll; their state converges to float precision.
                ASSERT_NEAR(l[size_t(i)], decoded->channelData[0][size_t(expectedPos + i)], 1e-4) << "frame " << i;
                ASSERT_NEAR(r[size_t(i)], decoded->channelData[1][size_t(expectedPos + i)], 1e-4) << "frame " << i;
            }
        }
    }
}

TEST(AudioFile, KeepsTheFileRateAndChannelCount) {
    const auto mono = decodeAudioFile(audio("mono-48k.flac"));
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->sampleRate, 48000.0);
    EXPECT_EQ(mono->channels, 1);
    EXPECT_EQ(mono->frames(), 24000);
}

TEST(AudioFile, DamagedAndNonAudioFilesFailWithAReason) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.mp3");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // An Ogg file cut inside its Vorbis headers: neither FFmpeg nor the Vorbis library reads it.
    const QString cutOgg = dir.filePath("cut.ogg");
    {
        QFile in(audio("repeated-headers.ogg")), out(cutOgg);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.read(3000));
    }
    const QString cases[] = {audio("empty.mp3"), audio("not-audio.mp3"), audio("truncated.m4a"),
                             audio("truncated.flac"), audio("truncated.wav"), audio("missing.mp3"),
                             dir.path(), fifo, cutOgg,
                             // A colon must not select another protocol.
                             QStringLiteral("http://127.0.0.1:9/x.mp3")};
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_FALSE(decodeAudioFile(path, &error));
        EXPECT_FALSE(error.isEmpty());
        AudioFileReader reader;
        QString readerError;
        EXPECT_FALSE(reader.open(path, &readerError));
        EXPECT_FALSE(reader.isOpen());
        EXPECT_FALSE(readerError.isEmpty());
        float buf[4];
        float* dst[1] = {buf};
        EXPECT_EQ(reader.read(dst, 4), -1);
    }
}

// A second of a game soundtrack's Ogg Vorbis file whose header packets come again after the first
// set (FFmpeg refuses it: "Header processing failed"). It is read with the system's Vorbis library:
// its samples are those that library's own player gives (sox, 16-bit), both readers agree frame for
// frame and on seeks, and the whole-file bound holds for it as for any stream.
TEST(AudioFile, OggVorbisFFmpegRefusesIsReadWithTheVorbisLibrary) {
    const QString path = audio("repeated-headers.ogg");
    QProcess sox;
    sox.start(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-")});
    ASSERT_TRUE(sox.waitForFinished(60000));
    ASSERT_EQ(sox.exitCode(), 0);
    const QByteArray raw = sox.readAllStandardOutput();
    const auto* ref = reinterpret_cast<const float*>(raw.constData());
    const int64_t refFrames = raw.size() / int64_t(2 * sizeof(float));
    ASSERT_GT(refFrames, 44100);

    QString error;
    const auto decoded = decodeAudioFile(path, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(decoded->sampleRate, 44100.0);
    ASSERT_EQ(decoded->channels, 2);
    ASSERT_EQ(decoded->frames(), refFrames);
    float worst = 0, peak = 0;
    for (int64_t i = 0; i < refFrames; ++i)
        for (int c = 0; c < 2; ++c) {
            worst = std::max(worst, std::abs(decoded->channelData[size_t(c)][size_t(i)] - ref[2 * i + c]));
            peak = std::max(peak, std::abs(ref[2 * i + c]));
        }
    EXPECT_GT(peak, 0.5f);
    EXPECT_LT(worst, 2.0f / 32768.0f);   // the player's 16-bit rounding

    AudioFileReader reader;
    ASSERT_TRUE(reader.open(path, &error)) << error.toStdString();
    EXPECT_EQ(reader.length(), refFrames);
    std::vector<float> l(static_cast<size_t>(refFrames)), r(static_cast<size_t>(refFrames));
    for (int64_t done = 0, chunk = 1; done < refFrames; chunk = chunk * 3 + 1) {
        float* dst[2] = {l.data() + done, r.data() + done};
        const int64_t got = reader.read(dst, std::min(chunk, refFrames - done));
        ASSERT_GT(got, 0);
        done += got;
    }
    EXPECT_TRUE(l == decoded->channelData[0] && r == decoded->channelData[1]);
    for (int64_t target : {int64_t(30000), int64_t(1), int64_t(12345), int64_t(0), refFrames - 100}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(reader.seek(target));
        std::vector<float> sl(512), sr(512);
        float* dst[2] = {sl.data(), sr.data()};
        const int64_t got = reader.read(dst, 512);
        ASSERT_EQ(got, std::min<int64_t>(512, refFrames - target));
        for (int64_t i = 0; i < got; ++i) {
            ASSERT_EQ(sl[size_t(i)], decoded->channelData[0][size_t(target + i)]) << "frame " << i;
            ASSERT_EQ(sr[size_t(i)], decoded->channelData[1][size_t(target + i)]) << "frame " << i;
        }
    }

    EXPECT_FALSE(decodeAudioFile(path, &error, nullptr, 2 * (refFrames - 1)));
    EXPECT_TRUE(error.contains(QStringLiteral("too long"))) << error.toStdString();
}

TEST(AudioFile, CancelledDecodeReturnsNothing) {
    CancellationToken token;
    token.cancel();
    QString error;
    EXPECT_FALSE(decodeAudioFile(audio("reference.flac"), &error, &token));
    EXPECT_FALSE(error.isEmpty());
}

// Surround Ogg Vorbis files with a tone per channel (tools/fixtures/make-audio-fixtures.sh): FFmpeg's
// decoder gives the channels in its layout's order, and the Vorbis library's reader gives the same
// order, whose own stream order differs from 5.1 up.
TEST(AudioFile, SurroundVorbisChannelsComeInOneOrderFromBothReaders) {
    struct Case {
        const char* file;
        std::vector<double> tones;   // Hz, per channel in FFmpeg's order (FL FR FC LFE, then back and side)
    };
    const Case cases[] = {
        {"surround-5.1.ogg", {300, 400, 200, 100, 600, 700}},
        {"surround-6.1.ogg", {300, 400, 200, 100, 600, 700, 800}},
        {"surround-7.1.ogg", {300, 400, 200, 100, 600, 700, 800, 900}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        const int channels = int(k.tones.size());
        QString error;
        const auto ffmpeg = decodeAudioFile(audio(k.file), &error);
        ASSERT_TRUE(ffmpeg) << error.toStdString();
        ASSERT_EQ(ffmpeg->channels, channels);

        VorbisFile vorbis;
        ASSERT_TRUE(vorbis.open(audio(k.file), &error)) << error.toStdString();
        ASSERT_EQ(vorbis.channels(), channels);
        std::vector<std::vector<float>> read{size_t(channels)};
        const float* const* src = nullptr;
        for (int64_t n; (n = vorbis.read(src, 4096)) > 0;)
            for (int c = 0; c < channels; ++c) read[size_t(c)].insert(read[size_t(c)].end(), src[c], src[c] + n);
        ASSERT_GE(int64_t(read.front().size()), 8000);

        for (int c = 0; c < channels; ++c) {
            SCOPED_TRACE(c);
            EXPECT_NEAR(toneFrequency(ffmpeg->channelData[size_t(c)].data(), 2000, 8000, 44100), k.tones[size_t(c)], 10);
            EXPECT_NEAR(toneFrequency(read[size_t(c)].data(), 2000, 8000, 44100), k.tones[size_t(c)], 10);
        }
    }
}

// Two Ogg Vorbis files joined end to end: 1 s of 440 Hz at 44.1 kHz, then 0.75 s of 660 Hz at
// 22.05 kHz (its last granule position 16538). The whole chain is read at the first link's rate,
// the second link resampled to it, by the whole-file decode and the streaming reader alike.
TEST(AudioFile, ChainedOggIsReadWholeAtTheFirstLinksRate) {
    const QString path = audio("chained-rates.ogg");
    const int64_t expected = 44100 + 2 * 16538;
    QString error;
    const auto decoded = decodeAudioFile(path, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(decoded->sampleRate, 44100.0);
    ASSERT_EQ(decoded->channels, 1);
    ASSERT_EQ(decoded->frames(), expected);
    const float* samples = decoded->channelData[0].data();
    EXPECT_NEAR(toneFrequency(samples, 4410, 40000, 44100), 440, 2);
    EXPECT_NEAR(toneFrequency(samples, 48510, 72000, 44100), 660, 2);

    AudioFileReader reader;
    ASSERT_TRUE(reader.open(path, &error)) << error.toStdString();
    EXPECT_EQ(reader.sampleRate(), 44100.0);
    ASSERT_EQ(reader.length(), expected);
    std::vector<float> all(static_cast<size_t>(expected));
    for (int64_t done = 0, chunk = 1; done < expected; chunk = chunk * 3 + 1) {
        float* dst[1] = {all.data() + done};
        const int64_t got = reader.read(dst, std::min(chunk, expected - done));
        ASSERT_GT(got, 0);
        done += got;
    }
    EXPECT_TRUE(all == decoded->channelData[0]);

    // A seek within the first link lands exactly; one into the resampled link lands on its tone
    // where a linear read has it, once the restarted resampler has settled.
    for (int64_t target : {int64_t(1000), int64_t(30000), int64_t(50000), int64_t(60001)}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(reader.seek(target));
        EXPECT_EQ(reader.position(), target);
        std::vector<float> got(4096);
        float* dst[1] = {got.data()};
        ASSERT_EQ(reader.read(dst, 4096), 4096);
        const int64_t settle = target < 44100 ? 0 : 64;
        for (int64_t i = settle; i < 4096; ++i)
            ASSERT_NEAR(got[size_t(i)], samples[target + i], target < 44100 ? 0.0 : 0.05) << "frame " << i;
    }
}

namespace {

// The power of one frequency in samples [0, n), by Goertzel's recurrence, per sample.
double tonePower(const float* x, int64_t n, double frequency, double rate) {
    const double w = 2.0 * M_PI * frequency / rate, k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double s = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(n * n);
}

} // namespace

// A decode bounded to fewer samples than the file holds reads it as the mean of its channels, at
// the file's rate while that fits and else at the highest rate that does; under the lowest rate
// allowed it is refused as too long before anything is decoded. The reference holds 440 Hz left
// and 660 Hz right for 1 s at 44.1 kHz; the MP3 only estimates its length.
TEST(AudioFile, DecodeToFitReadsWhatIsOverTheBoundAsAMonoMixAtARateThatFits) {
    struct Case {
        const char* file;
        int64_t maxSamples;
        double minRate;
        int channels;       // 0: refused as too long
        double rate;        // the rate read at, ±1 Hz
    };
    const Case cases[] = {
        {"reference.wav", 88200, 8000, 2, 44100},    // fits as it is
        {"reference.wav", 44100, 8000, 1, 44100},    // fits as a mono mix
        {"reference.wav", 22050, 8000, 1, 22050},
        {"reference.flac", 16000, 8000, 1, 16000},
        {"reference.mp3", 30000, 8000, 1, 26000},    // its estimated length and the margin on it set the rate
        {"reference.wav", 7000, 8000, 0, 0},
    };
    const DecodedAudio& ref = reference();
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.file) + " within " + std::to_string(k.maxSamples));
        QString error;
        int64_t handedOver = 0;
        const auto decoded = decodeAudioFileToFit(audio(k.file), &error, nullptr, k.maxSamples, k.minRate,
                                                  [&](const DecodedRun& run) { handedOver += run.frames * run.channelCount; });
        if (k.channels == 0) {
            EXPECT_FALSE(decoded);
            EXPECT_TRUE(isTooLongError(error)) << error.toStdString();
            EXPECT_EQ(handedOver, 0);
            continue;
        }
        ASSERT_TRUE(decoded) << error.toStdString();
        ASSERT_EQ(decoded->channels, k.channels);
        EXPECT_NEAR(decoded->sampleRate, k.rate, k.rate * 0.02);
        EXPECT_LE(decoded->frames() * decoded->channels, k.maxSamples);
        EXPECT_EQ(handedOver, decoded->frames() * decoded->channels);
        // One second of audio whatever the rate.
        EXPECT_NEAR(double(decoded->frames()) / decoded->sampleRate, 1.0, 0.01);
        if (k.channels == 2) {
            EXPECT_TRUE(decoded->channelData == ref.channelData);
            continue;
        }
        // Both tones at half their level (the mean of the channels), at their own frequency.
        const float* mono = decoded->channelData[0].data();
        const int64_t body = decoded->frames() - 4096;
        const double rate = decoded->sampleRate;
        const double left = tonePower(ref.channelData[0].data() + 2048, body, 440, 44100);
        for (double f : {440.0, 660.0}) EXPECT_NEAR(tonePower(mono + 2048, body, f, rate) / (left / 4), 1.0, 0.1) << f;
        EXPECT_LT(tonePower(mono + 2048, body, 550, rate), left / 1000);
        if (decoded->sampleRate == 44100 && std::string(k.file) == "reference.wav")
            for (int64_t i = 0; i < decoded->frames(); ++i)
                ASSERT_EQ(mono[i], (ref.channelData[0][size_t(i)] + ref.channelData[1][size_t(i)]) * 0.5f) << i;
    }
}
