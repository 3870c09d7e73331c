/*
 * Limits how many whole-file analyses run at once, measures peaks and energy of decoded samples,
 * and formats figures for messages. Level figures come either from one pass over finished audio or
 * piecemeal while samples arrive, and both ways yield a LevelScan that damagedPeakDB can judge.
 * They agree to the bit because peakAndSquares, addGroups and endBlock add the same numbers in the
 * same order, so a change to that arithmetic in one has to be made in the others. A LevelScanner
 * takes its runs in order, and finish comes last.
 */
#include "analysis/AnalysisSupport.h"

#include "platform/MainThread.h"
#include "platform/VectorClones.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ryvo::analysis {

QSemaphore& fullFileAnalysisSlots() {
    static QSemaphore slots(2);
    return slots;
}

// A token that is already cancelled takes no slot even when one is free. Without a token the loop
// runs until a slot comes. The constructor can therefore return empty-handed, and the caller has
// to ask acquired() before reading a file.
FullFileAnalysisSlot::FullFileAnalysisSlot(const CancellationToken* cancel) {
    // Waits in short steps so a cancelled analysis stops waiting for a slot.
    while (!(cancel && cancel->isCancelled())) {
        if (fullFileAnalysisSlots().tryAcquire(1, 50)) {
            m_acquired = true;
            return;
        }
    }
}

FullFileAnalysisSlot::~FullFileAnalysisSlot() {
    // Releasing a slot that was never taken would raise the semaphore's count above two and let
    // more analyses run at once.
    if (m_acquired) fullFileAnalysisSlots().release();
}

namespace {
// LevelScanner::Channel in the header sizes its lane and partial arrays with a literal 8; the two
// have to change together, or addGroups and endBlock would run past those arrays.
constexpr size_t kLanes = 8;
}

RYVO_VECTOR_CLONES
float peakMagnitude(const float* samples, size_t count) {
    float lane[kLanes] = {};
    // Rounds down to whole groups: of 21 samples, 16 go through the lanes and the last five
    // through the tail loop.
    const size_t whole = count / kLanes * kLanes;
    for (size_t i = 0; i < whole; i += kLanes)
        for (size_t k = 0; k < kLanes; ++k) {
            const float v = std::fabs(samples[i + k]);
            // A comparison with NaN is false, so the lane keeps its value. Putting v on the
            // keeping side of the test would let NaN into the peak.
            lane[k] = v > lane[k] ? v : lane[k];
        }
    float peak = 0.0f;
    for (size_t i = whole; i < count; ++i) {
        const float v = std::fabs(samples[i]);
        peak = v > peak ? v : peak;
    }
    for (float v : lane) peak = v > peak ? v : peak;
    return peak;
}

RYVO_VECTOR_CLONES
double sumOfSquares(const float* samples, size_t count) {
    double lane[kLanes] = {};
    const size_t whole = count / kLanes * kLanes;
    for (size_t i = 0; i < whole; i += kLanes)
        for (size_t k = 0; k < kLanes; ++k) lane[k] += double(samples[i + k]) * double(samples[i + k]);
    double sum = 0.0;
    for (double v : lane) sum += v;
    for (size_t i = whole; i < count; ++i) sum += double(samples[i]) * double(samples[i]);
    return sum;
}

namespace {

// peakMagnitude and sumOfSquares in one pass, lane for lane the same operations (so the same values).
RYVO_VECTOR_CLONES
void peakAndSquares(const float* samples, size_t count, float& peakOut, double& squaresOut) {
    float peakLane[kLanes] = {};
    double squareLane[kLanes] = {};
    const size_t whole = count / kLanes * kLanes;
    for (size_t i = 0; i < whole; i += kLanes)
        for (size_t k = 0; k < kLanes; ++k) {
            const float v = std::fabs(samples[i + k]);
            peakLane[k] = v > peakLane[k] ? v : peakLane[k];
            squareLane[k] += double(samples[i + k]) * double(samples[i + k]);
        }
    float peak = 0.0f;
    double sum = 0.0;
    // Lanes in index order first, then the tail. Floating-point sums depend on their order, and
    // endBlock repeats this one to reach the same bits.
    for (double v : squareLane) sum += v;
    for (size_t i = whole; i < count; ++i) {
        const float v = std::fabs(samples[i]);
        peak = v > peak ? v : peak;
        sum += double(samples[i]) * double(samples[i]);
    }
    for (float v : peakLane) peak = v > peak ? v : peak;
    peakOut = peak;
    squaresOut = sum;
}

std::optional<double> damagedFromPeak(float peak) {
    // The floor keeps log10 away from zero, so silence reads as -240 dB. A peak of 2.0 gives about
    // +6 dB.
    const double db = 20.0 * std::log10(std::max(double(peak), 1e-12));
    if (db > kDamagedPeakDB) return db;
    return std::nullopt;
}

} // namespace

std::optional<double> damagedPeakDB(const DecodedAudio& audio) {
    // Silenced frames no longer show their level in the samples, so the decoder's record of their
    // peak has to take part.
    float peak = audio.damagedPeak;
    for (const auto& ch : audio.channelData) peak = std::max(peak, peakMagnitude(ch.data(), ch.size()));
    return damagedFromPeak(peak);
}

float LevelScan::peak() const {
    float peak = 0.0f;
    for (float v : peaks) peak = std::max(peak, v);
    return peak;
}

double LevelScan::squares(int channel) const {
    double sum = 0.0;
    for (double v : blockSquares[size_t(channel)]) sum += v;
    return sum;
}

bool LevelScan::covers(const DecodedAudio& audio) const {
    // Compares only length, channel count and block size, not samples, so the caller has to pair
    // the scan with its own track. A scan with more channels than the audio still passes.
    return frames == audio.frames() && audio.channels >= 0 && blockSquares.size() >= size_t(audio.channels) &&
           blockFrames == levelBlockFrames(audio.sampleRate);
}

int64_t levelBlockFrames(double sampleRate) {
    // The fraction of a rate is dropped, so 44100.7 gives 44100. The result has to be at least 1,
    // since scanLevels divides by it and steps its loop with it.
    return std::max<int64_t>(1, sampleRate > 0 ? int64_t(uint32_t(sampleRate)) : 1);
}

LevelScan scanLevels(const DecodedAudio& audio) {
    LevelScan scan;
    scan.blockFrames = levelBlockFrames(audio.sampleRate);
    scan.frames = audio.frames();
    const size_t channels = std::min(size_t(std::max(audio.channels, 0)), audio.channelData.size());
    scan.peaks.assign(channels, 0.0f);
    scan.blockSquares.assign(channels, {});
    for (size_t c = 0; c < channels; ++c) {
        const float* samples = audio.channelData[c].data();
        const int64_t frames = int64_t(audio.channelData[c].size());
        auto& blocks = scan.blockSquares[c];
        // Division rounded up, to count the short last block: 100000 frames in blocks of 44100
        // make three, the last holding 11800.
        blocks.reserve(size_t((frames + scan.blockFrames - 1) / scan.blockFrames));
        for (int64_t start = 0; start < frames; start += scan.blockFrames) {
            float peak = 0.0f;
            double squares = 0.0;
            peakAndSquares(samples + start, size_t(std::min(scan.blockFrames, frames - start)), peak, squares);
            scan.peaks[c] = std::max(scan.peaks[c], peak);
            blocks.push_back(squares);
        }
    }
    return scan;
}

namespace {

// The lanes of peakAndSquares over `groups` whole groups of eight samples, carried on from and
// back into `peakLanes` and `squareLanes`.
RYVO_VECTOR_CLONES
void addGroups(const float* samples, size_t groups, float* peakLanes, double* squareLanes) {
    // Works on local copies, since peakLanes could overlap samples as far as the compiler knows,
    // which would hinder keeping the lanes in registers.
    float peakLane[kLanes];
    double squareLane[kLanes];
    for (size_t k = 0; k < kLanes; ++k) peakLane[k] = peakLanes[k], squareLane[k] = squareLanes[k];
    for (size_t i = 0; i < groups * kLanes; i += kLanes)
        for (size_t k = 0; k < kLanes; ++k) {
            const float v = std::fabs(samples[i + k]);
            peakLane[k] = v > peakLane[k] ? v : peakLane[k];
            squareLane[k] += double(samples[i + k]) * double(samples[i + k]);
        }
    for (size_t k = 0; k < kLanes; ++k) peakLanes[k] = peakLane[k], squareLanes[k] = squareLane[k];
}

} // namespace

LevelScanner::LevelScanner(int channels, double sampleRate) : m_channels(size_t(std::max(channels, 0))) {
    m_scan.blockFrames = levelBlockFrames(sampleRate);
    m_scan.peaks.assign(m_channels.size(), 0.0f);
    m_scan.blockSquares.assign(m_channels.size(), {});
}

void LevelScanner::add(const float* const* channels, int64_t frames) {
    int64_t done = 0;
    while (done < frames) {
        // A run is cut at the block's end: with 44000 of 44100 frames taken, a run of 512 is split
        // into 100 and 412.
        const int64_t n = std::min(frames - done, m_scan.blockFrames - m_inBlock);
        for (size_t c = 0; c < m_channels.size(); ++c) {
            Channel& ch = m_channels[c];
            const float* samples = channels[c] + done;
            int64_t i = 0;
            // Complete the group of eight the last run left open, then whole groups, then keep
            // what is left of a group for the next run (or as the block's tail).
            while (ch.partialCount > 0 && i < n) {
                ch.partial[ch.partialCount++] = samples[i++];
                if (ch.partialCount == int(kLanes)) {
                    addGroups(ch.partial, 1, ch.peakLanes, ch.squareLanes);
                    ch.partialCount = 0;
                }
            }
            const int64_t groups = (n - i) / int64_t(kLanes);
            addGroups(samples + i, size_t(groups), ch.peakLanes, ch.squareLanes);
            // Either the open group was completed above and partialCount is 0, or the run is used
            // up and nothing is left to store; so at most seven samples stay in partial. With five
            // held and 20 arriving, three complete the group, 16 form two groups and one is kept.
            for (i += groups * int64_t(kLanes); i < n; ++i) ch.partial[ch.partialCount++] = samples[i];
        }
        done += n;
        m_inBlock += n;
        m_scan.frames += n;
        // A full block is closed at once, so the next turn finds room and n is at least 1;
        // otherwise the loop would stop advancing.
        if (m_inBlock == m_scan.blockFrames) endBlock();
    }
}

void LevelScanner::endBlock() {
    // As peakAndSquares ends a block: the lanes' sums in order, the tail's samples after them, and
    // the lanes' peaks over the tail's.
    for (size_t c = 0; c < m_channels.size(); ++c) {
        Channel& ch = m_channels[c];
        float peak = 0.0f;
        double sum = 0.0;
        for (double v : ch.squareLanes) sum += v;
        for (int i = 0; i < ch.partialCount; ++i) {
            const float v = std::fabs(ch.partial[i]);
            peak = v > peak ? v : peak;
            sum += double(ch.partial[i]) * double(ch.partial[i]);
        }
        for (float v : ch.peakLanes) peak = v > peak ? v : peak;
        m_scan.peaks[c] = std::max(m_scan.peaks[c], peak);
        m_scan.blockSquares[c].push_back(sum);
        // Clears the lanes and the tail, as each block's sum starts from zero.
        ch = Channel{};
    }
    m_inBlock = 0;
}

LevelScan LevelScanner::finish() {
    // Closes a short last block. A length that is an exact multiple of the block adds no empty
    // one, as in scanLevels. The scan is then moved out, so the scanner is spent.
    if (m_inBlock > 0) endBlock();
    return std::move(m_scan);
}

std::optional<double> damagedPeakDB(const LevelScan& levels, float silencedPeak) {
    return damagedFromPeak(std::max(levels.peak(), silencedPeak));
}

QString damagedPeakText(double peakDB) {
    return QStringLiteral("The decoded audio peaks at +%1 dBFS: the stream is damaged").arg(peakDB, 0, 'f', 1);
}

QString shortestDecimal(double value) {
    // NaN and infinities are answered first, because the test below would add ".0" to their text.
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    QString text = QString::fromLatin1(buf, int(res.ptr - buf));
    // Whole numbers come out of to_chars without a point, so "5" becomes "5.0"; a form with an
    // exponent such as "1e-05" stays as it is.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

} // namespace ryvo::analysis
