// The command-line stem separator: an outside Python package started as the module "demucs" of a
// Python 3 interpreter. The manager finds an interpreter that has it (off the GUI thread), keeps
// the answer for the stem strategy and the settings window, and runs separations as child
// processes at the lowest priority with one job and one thread.
//
// Every child starts without a shell from an argument vector, has a time limit, is ended for sure
// when it runs over or the manager shuts down (terminate, then kill), and dies with the
// application. Stems go to a per-user folder (mode 0700); each track gets a folder named after
// its file (sanitised) plus a hash of its full path, and nothing reached through a symlink is
// used or deleted.
//
// separateStems() and the read accessors may be called from any thread (the import analyses on
// worker threads); the installation state the settings window reads lives on the GUI thread.
#pragma once

#include "analysis/vocal/VocalDetectionManager.h"
#include "library/FeatureFlags.h"
#include "library/StemEngineStatus.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace ryvo {

struct StemSeparationResult {
    QString vocals;
    std::optional<QString> instrumental;   // two-stem mode
    std::optional<QString> drums, bass, other;   // four-stem mode
};

class DemucsManager : public StemEngineStatus {
    Q_OBJECT
public:
    struct Config {
        QStringList candidates;        // interpreters tried in order
        bool searchPath = true;        // then "python3" found on PATH
        QString stemsFolder;           // per-user, made with mode 0700
        QString nice = QStringLiteral("/usr/bin/nice");
        int checkTimeoutMs = 60 * 1000;
        int separationTimeoutMs = 30 * 60 * 1000;
        qsizetype errorOutputCap = 64 * 1024;   // bytes of the child's error output kept
    };
    // The interpreter named by the setting "stemSeparationPython" (when set), then a pipx
    // installation's, /usr/local/bin/python3 and /usr/bin/python3; stems under the user's cache
    // folder.
    static Config defaultConfig();

    // The application's manager, made on first use (which starts the interpreter search).
    static DemucsManager& shared();
    static DemucsManager* sharedIfMade();

    // Starts the interpreter search and the installation check on a thread of their own.
    explicit DemucsManager(Config config, QObject* parent = nullptr);
    ~DemucsManager() override;

    // Any thread. False until a check has found the tool.
    bool cachedInstallationStatus() const { return m_installed.load(); }
    std::optional<QString> pythonPath() const;
    QString outputDirectory() const { return m_config.stemsFolder; }

    // Any thread; blocks until the child ends (or its time limit). The stems, or nothing with the
    // reason in `error`.
    std::optional<StemSeparationResult> separateStems(const QString& audioPath, StemQualityLevel quality,
                                                      bool debug, VocalDetectionError* error);

    // Ends every child this manager runs and waits for the checking thread. Later separations fail.
    void shutdown();

    // The track folder's name: the file name with everything but letters, digits, '.', '_' and
    // '-' replaced by '_' (at most 80 characters), '_', and 16 hex digits of the full path's hash.
    static QString trackFolderName(const QString& audioPath);

    // StemEngineStatus: GUI thread.
    Installation installation() const override { return m_installation; }
    bool isRunning() const override;   // the stem engine answers its health checks
    void recheckInstallation() override;

private:
    void runChecks();
    void finishCheck(bool installed);   // GUI thread
    std::optional<QString> findPythonWithDemucs();
    bool hasDemucs(const QString& python);
    bool checkInstallation(const std::optional<QString>& python);

    Config m_config;
    std::atomic<bool> m_installed{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_running{0};   // separations in progress
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::optional<QString> m_python;
    std::thread m_checker;
    bool m_checking = false;   // GUI thread
    Installation m_installation = Installation::checking;
};

} // namespace ryvo
