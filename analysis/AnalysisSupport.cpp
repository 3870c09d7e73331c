#include "analysis/AnalysisSupport.h"

#include "platform/MainThread.h"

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
