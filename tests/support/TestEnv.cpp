/*
 * Gives a test its own home folder through the process's environment, and runs the Qt event loop
 * from inside a test body. The environment and the standard user defaults are process-wide, so
 * homes must not overlap out of order.
 */
#include "support/TestEnv.h"

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace ryvo::test {

TempHome::TempHome()
    : m_oldHome(qgetenv("HOME")), m_oldData(qgetenv("XDG_DATA_HOME")), m_oldConfig(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", (m_dir.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + "/.config").toUtf8());
    // Created only after the variables point at the temporary folder.
    m_defaults = std::make_unique<UserDefaults>(paths::preferencesFile());
    UserDefaults::setStandard(m_defaults.get());
}

TempHome::~TempHome() {
    // Cleared first, because `m_defaults` is destroyed after this body.
    UserDefaults::setStandard(nullptr);
    qputenv("HOME", m_oldHome);
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
}

bool pumpFor(int ms, const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!(done && done())) {
        // One last check at the limit counts a condition met during the final pass.
        if (t.elapsed() > ms) return done && done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool pumpUntil(const std::function<bool()>& done, int hangGuardMs) {
    return pumpFor(std::max(hangGuardMs, kHangGuardMs), done);
}

void pumpEvents() {
    // Repeated so that work queued by one pass's handlers can run in the next.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString fixturePath(const QString& name) { return QStringLiteral(RYVO_TEST_FIXTURES) + "/" + name; }

} // namespace ryvo::test
