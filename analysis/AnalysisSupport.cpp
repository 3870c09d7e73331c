#include "analysis/AnalysisSupport.h"

#include "platform/MainThread.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ryvo::analysis {

QSemaphore& fullFileAnalysisSlots() {
    static QSemaphore slots(2);
    return slots;
}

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
    if (m_acquired) fullFileAnalysisSlots().release();
}

namespace {
constexpr size_t kLanes = 8;
}

float peakMagnitude(const float* samples, size_t count) {
    float lane[kLanes] = {};
    const size_t whole = count / kLanes * kLanes;
    for (size_t i = 0; i < whole; i += kLanes)
        for (size_t k = 0; k < kLanes; ++k) {
            const float v = std::fabs(samples[i + k]);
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

std::optional<double> damagedPeakDB(const DecodedAudio& audio) {
    float peak = 0.0f;
    for (const auto& ch : audio.channelData) peak = std::max(peak, peakMagnitude(ch.data(), ch.size()));
    const double db = 20.0 * std::log10(std::max(double(peak), 1e-12));
    if (db > kDamagedPeakDB) return db;
    return std::nullopt;
}

QString damagedPeakText(double peakDB) {
    return QStringLiteral("The decoded audio peaks at +%1 dBFS: the stream is damaged").arg(peakDB, 0, 'f', 1);
}

QString shortestDecimal(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    QString text = QString::fromLatin1(buf, int(res.ptr - buf));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

} // namespace ryvo::analysis
