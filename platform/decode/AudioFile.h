// Reading audio files: FFmpeg decodes a local file (mp3, m4a with AAC or ALAC, wav, flac, raw aac,
// ogg, aiff) to 32-bit float per channel at the file's own sample rate.
// decodeAudioFile() reads a whole file at once (the offline analysis: one decode shared by every
// analyser); AudioFileReader streams a file with an exact length and frame-accurate seeks (decks).
// Both run on any thread except the real-time audio callback; one reader is used by one thread at a time.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ryvo {

class CancellationToken;
class SampleBufferPool;

// A decoded frame reaching more than this far above full scale is damaged (music reaches a few dB
// over at most): both readers deliver it as silence.
constexpr double kDamagedSampleDB = 24.0;

struct DecodedAudio {
    double sampleRate = 0;
    int channels = 0;
    std::vector<std::vector<float>> channelData;   // one vector per channel, all of frames() samples
    float damagedPeak = 0;   // the largest |sample| of the frames silenced as damaged; 0 for none

    int64_t frames() const { return channelData.empty() ? 0 : int64_t(channelData.front().size()); }
};

// The most samples (frames × channels) one whole-file decode holds: two hours of 48 kHz stereo,
// 2.6 GiB of float, so recorded DJ sets and long mixes are still analysed. A few kilobytes of a
// compressed file can claim hours of 8-channel 384 kHz audio, so the bound is on what is held, not
// on what the file claims.
constexpr int64_t kMaxDecodedSamples = int64_t(2) * 60 * 60 * 48000 * 2;

// Decodes the whole file. Fails (nullopt, with a reason in `error`) for a missing, unreadable,
// non-audio or empty file, when `cancel` is set meanwhile, or when the audio holds more than
// `maxSamples` samples ("too long"): then it stops as the count passes the bound, before holding more.
// The samples are decoded into the vectors it returns, set aside at the length the stream states
// (believed up to the bound and what the file's size can hold); what a stream holds past that, or
// all of it when no length is stated, is gathered once behind them.
// `onSamples`, when given, sees every run of frames as it is decoded, in order, while the run is
// still in the cache: a pass a caller would otherwise make over the whole track afterwards.
// With a `pool`, the channels are decoded into buffers it kept (hand them back when done).
struct DecodedRun {
    const float* const* channels;   // `channelCount` pointers to `frames` samples each
    int channelCount;
    int64_t frames;
    double sampleRate;
};
// True for the error decodeAudioFile gives when the audio holds more than its bound.
bool isTooLongError(const QString& error);

std::optional<DecodedAudio> decodeAudioFile(const QString& path, QString* error = nullptr,
                                            const CancellationToken* cancel = nullptr,
                                            int64_t maxSamples = kMaxDecodedSamples,
                                            const std::function<void(const DecodedRun&)>& onSamples = {},
                                            SampleBufferPool* pool = nullptr);

// Decodes the whole file into at most `maxSamples` samples: as it is when it fits (decodeAudioFile),
// else as the mean of its channels at the highest whole rate in Hz, at most the file's, at which
// the length the stream states (or estimates) fits. Fails as too long (isTooLongError) when that
// rate would be under `minRate`, or when a stream of no believable length passes the bound.
// `onSamples` sees the runs as they are held (mono and resampled when reduced).
std::optional<DecodedAudio> decodeAudioFileToFit(const QString& path, QString* error, const CancellationToken* cancel,
                                                 int64_t maxSamples, double minRate,
                                                 const std::function<void(const DecodedRun&)>& onSamples = {},
                                                 SampleBufferPool* pool = nullptr);

// How many times a file was opened for decoding in this process, by either reader: how often
// tracks are decoded, for tests and benchmarks.
int64_t audioFileOpenCount();

class AudioFileReader {
public:
    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // Opens a local file (only the file protocol, only audio containers). Works out the exact
    // length, which for containers that only estimate it means one decoding pass.
    bool open(const QString& path, QString* error = nullptr);
    void close();
    bool isOpen() const;

    double sampleRate() const;
    int channels() const;
    int64_t length() const;     // frames
    int64_t position() const;   // next frame read() delivers

    // Moves to `frame` (clamped to 0..length()); the next read starts exactly there.
    bool seek(int64_t frame);
    // Reads up to `frames` frames into `channels()` buffers; returns the number read, 0 at the end,
    // -1 on a decoding error.
    int64_t read(float* const* destination, int64_t frames);

    QString errorString() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ryvo
