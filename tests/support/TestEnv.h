// Test helpers: an isolated home folder per test and a way to run the event loop until a
// condition holds (never a fixed sleep).
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace ryvo {
class UserDefaults;
}

namespace ryvo::test {

// Points HOME and the XDG folders at a fresh temporary directory and installs fresh user defaults
// for its lifetime.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    UserDefaults& defaults() { return *m_defaults; }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldData, m_oldConfig;
    std::unique_ptr<UserDefaults> m_defaults;
};

// Waits for an event, not for a time: processes events until `done` returns true and returns
// `done()`. The limit only stops a test that would otherwise hang, and is never shorter than
// kHangGuardMs: a loaded machine may take many times longer than an idle one to get there.
constexpr int kHangGuardMs = 120000;
bool pumpUntil(const std::function<bool()>& done, int hangGuardMs = kHangGuardMs);
// A short look of at most `ms` of processing events (ending early once `done` holds): for checks
// that something does not happen, and for loops that do their own work between looks. Returns
// whether `done` holds (false without one).
bool pumpFor(int ms, const std::function<bool()>& done = {});
// Processes pending events (posted main-thread work) without waiting.
void pumpEvents();

QString fixturePath(const QString& name);

} // namespace ryvo::test
