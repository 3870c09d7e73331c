/*
 * Holds the process-wide status pointer without owning it: the QPointer turns null when the object
 * is destroyed.
 */
#include "library/StemEngineStatus.h"

#include <QPointer>

#include <utility>

namespace ryvo {

namespace {
QPointer<StemEngineStatus>& sharedStatus() {
    static QPointer<StemEngineStatus> status;
    return status;
}
std::function<StemEngineStatus*()>& factory() {
    static std::function<StemEngineStatus*()> make;
    return make;
}
} // namespace

StemEngineStatus* StemEngineStatus::shared() {
    // The exchange empties the factory before calling it, so one factory runs at most once, even
    // if shared() is called meanwhile.
    if (!sharedStatus() && factory()) sharedStatus() = std::exchange(factory(), nullptr)();
    return sharedStatus().data();
}
void StemEngineStatus::setSharedFactory(std::function<StemEngineStatus*()> make) { factory() = std::move(make); }
void StemEngineStatus::setShared(StemEngineStatus* status) { sharedStatus() = status; }

} // namespace ryvo
