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

// Processes events until `done` returns true or `timeoutMs` passes; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Processes pending events (posted main-thread work) without waiting.
void pumpEvents();

QString fixturePath(const QString& name);

} // namespace ryvo::test
