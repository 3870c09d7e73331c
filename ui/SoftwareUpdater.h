// The application's update checker, one shared instance on the GUI thread. No update feed checker
// exists on this platform yet, so starting it fails with a log line and the "Check for Updates…"
// command stays disabled (canCheckForUpdates stays false).
#pragma once

#include <QDateTime>
#include <QObject>

namespace ryvo {

class SoftwareUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QDateTime lastUpdateCheck READ lastUpdateCheck NOTIFY lastUpdateCheckChanged)
public:
    static SoftwareUpdater& shared();

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    // Invalid while no check has ever run.
    QDateTime lastUpdateCheck() const { return m_lastUpdateCheck; }

    // Called each time the main view comes on screen.
    Q_INVOKABLE void start();
    // The menu command; does nothing while a check cannot be started.
    Q_INVOKABLE void checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void lastUpdateCheckChanged();

private:
    SoftwareUpdater() = default;
    bool m_canCheckForUpdates = false;
    QDateTime m_lastUpdateCheck;
};

} // namespace ryvo
