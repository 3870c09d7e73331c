// Small helpers shared by the analysers: reading a prefix of the decoded file the way one audio
// buffer would hold it, and the number formats of their log lines.
#pragma once

#include "platform/decode/AudioFile.h"

#include <QSemaphore>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace ryvo::analysis {

// The most samples (frames × channels) one track's analysis decodes and holds: 512 MiB of float,
// 25 minutes of 44.1 kHz stereo. With the analysers' working buffers an analysis then stays under
// 1 GB whatever a file claims. A longer file is analysed from the mean of its channels at the
// highest rate that fits (two hours at 18.6 kHz), down to kMinAnalysisRate: the analysers work
// at any rate, and what they listen to lies under its Nyquist frequency (the key's chroma up to
// 2.1 kHz, the vocal band up to 4 kHz, the beats' low and mid bands). Longer still (about 3 h 20 min),
// or a stream of no believable length whose samples pass the bound, is not analysed.
constexpr int64_t kMaxAnalysisSamples = int64_t(1) << 27;
constexpr double kMinAnalysisRate = 11025;

// The largest frame count one read buffer can hold.
constexpr int64_t kMaxBufferFrames = std::numeric_limits<uint32_t>::max();

// min(file length, Int(seconds × sampleRate)) frames.
inline int64_t prefixFrames(const DecodedAudio& audio, double seconds) {
    const double wanted = seconds * audio.sampleRate;
    const int64_t n = wanted >= double(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                             : int64_t(wanted);
    return std::min(audio.frames(), n);
}

// printf-style formatting of one number (locale-independent, "." as decimal point).
inline QString fmt(const char* format, double value) { return QString::asprintf(format, value); }

// Whole-file analyses allowed at once across the program (two): the import's analysis and the
// cue-point analysis both take a slot for as long as they read and hold a file's samples.
QSemaphore& fullFileAnalysisSlots();

// A slot of fullFileAnalysisSlots(), waited for while `cancel` allows; released when it goes.
class FullFileAnalysisSlot {
public:
    explicit FullFileAnalysisSlot(const CancellationToken* cancel = nullptr);
    ~FullFileAnalysisSlot();
    FullFileAnalysisSlot(const FullFileAnalysisSlot&) = delete;
    FullFileAnalysisSlot& operator=(const FullFileAnalysisSlot&) = delete;
    bool acquired() const { return m_acquired; }

private:
    bool m_acquired = false;
};

// Whole-buffer scans the analysers make over every sample of a track. Each keeps eight partial
// results so the compiler can run them on vector registers (the plain loop's one running sum or
// maximum holds every step up on the one before); the sum then differs from a strictly ordered
// one only in its last bits.
// The largest |sample| of `count` samples; 0 for none. NaN samples are passed over.
float peakMagnitude(const float* samples, size_t count);
// Σ sample², in double precision.
double sumOfSquares(const float* samples, size_t count);

// A decoded stream peaking more than this far above full scale is a damaged stream the decoder
// turned into noise (music reaches a few dB over at most): it is reported as damaged, not measured.
// The decoder silences such frames and tells their peak.
constexpr double kDamagedPeakDB = kDamagedSampleDB;

// The decoded audio's peak in dBFS, or that of the frames the decoder silenced, when it lies above
// kDamagedPeakDB; nothing for a usable stream.
std::optional<double> damagedPeakDB(const DecodedAudio& audio);

// Every channel's peak and the sums of squares of its consecutive blocks of one second (the energy
// curve's seconds; the last block holds what is left), from one pass over the samples. The import
// scans a track once and the damaged-stream check, the features' level, the loudness and the
// energy curve read it: a pass over a whole track costs as much as the loudness figures
// themselves.
struct LevelScan {
    int64_t blockFrames = 1;
    int64_t frames = 0;
    std::vector<float> peaks;                        // per channel, as peakMagnitude
    std::vector<std::vector<double>> blockSquares;   // per channel, per block, as sumOfSquares

    // The largest of the channels' peaks.
    float peak() const;
    // Σ sample² of a whole channel (its blocks' sums added in order).
    double squares(int channel) const;
    // True when this is a scan of `audio` (its length, channels and block size).
    bool covers(const DecodedAudio& audio) const;
};

// int64_t(uint32_t(sampleRate)) frames, at least one.
int64_t levelBlockFrames(double sampleRate);
// Scans the first `audio.channels` channels.
LevelScan scanLevels(const DecodedAudio& audio);

// scanLevels made as the samples arrive, a run of frames of every channel at a time and in order:
// the decode hands each run over while it is still in the cache, which spares the analysis a pass
// over the whole track. The same values to the bit however the runs fall.
class LevelScanner {
public:
    LevelScanner(int channels, double sampleRate);
    // The next `frames` frames of each of the channels.
    void add(const float* const* channels, int64_t frames);
    LevelScan finish();

private:
    struct Channel {
        float peakLanes[8] = {};
        double squareLanes[8] = {};
        float partial[8] = {};   // the block's samples after its last whole group of eight
        int partialCount = 0;
    };
    void endBlock();

    LevelScan m_scan;
    std::vector<Channel> m_channels;
    int64_t m_inBlock = 0;   // frames of the current block taken so far
};
// The same from a scan, with the peak of the frames the decoder silenced (DecodedAudio::damagedPeak).
std::optional<double> damagedPeakDB(const LevelScan& levels, float silencedPeak = 0.0f);

// "The decoded audio peaks at +N dBFS: the stream is damaged".
QString damagedPeakText(double peakDB);

// The shortest decimal form that reads back as the same double, written like "0.5", "1.0", "1e-05".
QString shortestDecimal(double value);

} // namespace ryvo::analysis
