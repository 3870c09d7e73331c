// GUI thread only.
#include "ui/SoftwareUpdater.h"

#include "platform/Log.h"

namespace ryvo {

SoftwareUpdater& SoftwareUpdater::shared() {
    static SoftwareUpdater* instance = new SoftwareUpdater;   // lives as long as the process
    return *instance;
}

void SoftwareUpdater::start() {
    // Nothing to start: the updater stays idle and both published values keep their values.
    logLine(QStringLiteral("❌ Software updater failed to start: no update checker is available"));
}

void SoftwareUpdater::checkForUpdates() {
    if (!m_canCheckForUpdates) return;
}

} // namespace ryvo
