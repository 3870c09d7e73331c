#include "library/StemEngineStatus.h"

#include <QPointer>

namespace ryvo {

namespace {
QPointer<StemEngineStatus>& sharedStatus() {
    static QPointer<StemEngineStatus> status;
    return status;
}
} // namespace

StemEngineStatus* StemEngineStatus::shared() { return sharedStatus().data(); }
void StemEngineStatus::setShared(StemEngineStatus* status) { sharedStatus() = status; }

} // namespace ryvo
