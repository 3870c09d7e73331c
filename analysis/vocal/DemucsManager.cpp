// Command-line stem separation; see the header.
#include "analysis/vocal/DemucsManager.h"

#include "analysis/vocal/PythonServerManager.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ryvo {

namespace {

// Finds a Python interpreter that can run the demucs module, then runs that module as a child
// process to split a track into stem files. A checking thread probes the candidates, stores the
// interpreter under the mutex and then the yes/no answer in an atomic, and posts the result to the
// manager's own thread for the settings window. A separation reads both, prepares an empty folder
// for the track, runs the child through the same blocking helper as the probes, and looks for the
// files it wrote. One stop flag ends probes and separations alike; shutdown sets it before it
// waits for them.
constexpr int kKillAfterMs = 2000;

// How one child ended. With started false, only startError carries information. At most one of
// timedOut and stopped is set, and a child ended for either reason may also count as crashed, so
// callers look at those two first.
struct ChildRun {
    bool started = false;
    QString startError;
    bool timedOut = false;
    bool stopped = false;
    int exitCode = -1;
    bool crashed = false;
    QByteArray errorOutput;   // capped
};

// Runs one child without a shell and waits for it, keeping at most `cap` bytes of its error
// output and dropping its standard output. Past `timeoutMs`, or when `stop` is set, the child is
// asked to terminate and killed 2 s later if it still runs. The child gets SIGKILL when the
// thread that started it ends, so it never outlives the application.
ChildRun runChild(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                  int timeoutMs, qsizetype cap, const std::atomic<bool>& stop,
                  const std::function<void(qint64)>& onStarted = {}) {
    // Blocks the calling thread and needs no event loop, which is what lets the checking thread
    // and the import's worker threads use it.
    ChildRun run;
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setProcessEnvironment(environment);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    // Runs in the child between fork and exec; the death signal setting survives the exec, so it
    // holds for the program started here.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    p.start();
    // Up to 10 s for the start itself. The time limit below starts counting only after this, so a
    // slow start doesn't use it up.
    if (!p.waitForStarted(10000)) {
        run.startError = p.errorString();
        return run;
    }
    run.started = true;
    if (onStarted) onStarted(p.processId());
    // Reads whatever has arrived even when the cap is reached, so the child can't block on a full
    // pipe and the process object's buffer doesn't grow. With a cap of 65536 and 65000 bytes held,
    // a chunk of 1000 adds its first 536 and the rest is dropped.
    auto drain = [&] {
        const QByteArray data = p.readAllStandardError();
        if (run.errorOutput.size() < cap) run.errorOutput += data.left(cap - run.errorOutput.size());
    };
    QElapsedTimer elapsed;
    elapsed.start();
    while (p.state() != QProcess::NotRunning) {
        // Waits in slices of 100 ms, so a stop request or the time limit is noticed about that
        // soon, without a busy loop.
        p.waitForFinished(100);
        drain();
        // Looked at before the stop flag and the limit: a child that has just ended by itself
        // keeps its real result.
        if (p.state() == QProcess::NotRunning) break;
        if (stop.load()) {
            run.stopped = true;
            break;
        }
        if (elapsed.elapsed() > timeoutMs) {
            run.timedOut = true;
            break;
        }
    }
    // Reached with a live child only after a stop or a timeout. The last wait has no limit because
    // SIGKILL can't be ignored, and the process object must not be destroyed while its child runs.
    if (p.state() != QProcess::NotRunning) {
        p.terminate();
        if (!p.waitForFinished(kKillAfterMs)) {
            p.kill();
            p.waitForFinished(-1);
        }
    }
    // Collects what the child wrote between the last slice and its end, often the very message
    // that explains a failure.
    drain();
    run.exitCode = p.exitCode();
    run.crashed = p.exitStatus() == QProcess::CrashExit;
    return run;
}

// One invalid byte replaces the whole text, not just that character. The conversion to QString has
// to come first, since hasError() reports on decoding already done.
QString utf8OrUnknown(const QByteArray& data) {
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(data);
    return decode.hasError() ? QStringLiteral("Unknown error") : text;
}

// The child's environment: ours, with every numeric library held to one thread.
QProcessEnvironment childEnvironment() {
    // insert() replaces a value the user has set, so the limit of one thread holds whatever the
    // application's own environment says.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS", "VECLIB_MAXIMUM_THREADS", "OMP_NUM_THREADS"})
        env.insert(QString::fromLatin1(name), QStringLiteral("1"));
    return env;
}

// The stems folder, made if missing: a real directory (not a symlink) of this user, mode 0700.
bool ensurePrivateFolder(const QString& path, QString* why) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        *why = QStringLiteral("No stems folder");
        return false;
    }
    // Makes the parent only. mkpath would create the last folder with the default mode, open to
    // others until the chmod below.
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), 0700);   // private from the start; an existing one is checked below
    // The result of mkdir is not looked at: an existing folder and a real failure both end up
    // here, and lstat tells them apart. lstat describes a symlink itself, where stat would
    // describe its target.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        *why = QStringLiteral("Cannot create the stems folder ") + path;
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        *why = QStringLiteral("Refusing the stems folder ") + path + QStringLiteral(" (not a private folder of this user)");
        return false;
    }
    // Compares all permission bits, including setuid, setgid and sticky: 0755 and 01700 are both
    // reset to 0700. A folder that already has 0700 is left alone.
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        *why = QStringLiteral("Cannot make the stems folder private: ") + path;
        return false;
    }
    return true;
}

// A regular file reached without a symlink.
bool isPlainFile(const QString& path) {
    // isFile() follows links and would accept a link to a regular file, hence the separate symlink
    // test. It covers the last path component only; the model folder in front of it comes from a
    // listing without symlinks.
    const QFileInfo info(path);
    return info.exists() && !info.isSymLink() && info.isFile();
}

// Expects the layout trackFolder/model/vocals.wav. The vocals are required, and their absence
// fails the separation; any other stem that is missing is just left empty in the result.
std::optional<StemSeparationResult> locateStems(const QString& trackFolder, StemQualityLevel quality, bool debug,
                                                VocalDetectionError* error) {
    const QDir dir(trackFolder);
    if (!dir.exists()) {
        *error = {VocalDetectionError::Kind::platform, QStringLiteral("Cannot list ") + trackFolder};
        return std::nullopt;
    }
    const QStringList models = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    if (models.isEmpty()) {
        *error = {VocalDetectionError::Kind::stemSeparationFailed, QStringLiteral("Model output directory not found")};
        return std::nullopt;
    }
    // The model's name isn't known here, so the first folder by name is taken. separateStems()
    // empties the track folder before each run, so what is found was written by the run that just
    // ended.
    const QDir model(dir.filePath(models.first()));
    StemSeparationResult result;
    result.vocals = model.filePath(QStringLiteral("vocals.wav"));
    if (!isPlainFile(result.vocals)) {
        *error = {VocalDetectionError::Kind::stemSeparationFailed, QStringLiteral("Vocals stem not found at ") + result.vocals};
        return std::nullopt;
    }
    auto optional = [&](const char* name) -> std::optional<QString> {
        const QString path = model.filePath(QString::fromLatin1(name));
        return isPlainFile(path) ? std::optional<QString>(path) : std::nullopt;
    };
    // Must match the arguments of separateStems(): high quality runs without the two-stem option
    // and gives four files, any other level gives vocals and no_vocals.
    if (quality == StemQualityLevel::high) {
        result.drums = optional("drums.wav");
        result.bass = optional("bass.wav");
        result.other = optional("other.wav");
    } else {
        result.instrumental = optional("no_vocals.wav");
    }
    if (debug) {
        logLine(QStringLiteral("✅ [Demucs] Stems located:"));
        logLine(QStringLiteral("   Vocals: ") + QFileInfo(result.vocals).fileName());
        const std::pair<const char*, const std::optional<QString>*> rows[] = {
            {"   Instrumental: ", &result.instrumental}, {"   Drums: ", &result.drums},
            {"   Bass: ", &result.bass}, {"   Other: ", &result.other}};
        for (const auto& [label, path] : rows)
            if (*path) logLine(QString::fromLatin1(label) + QFileInfo(**path).fileName());
    }
    return result;
}

// Set once by shared(). Lets sharedIfMade() and the exit routine reach the manager without
// creating it, which would start an interpreter search.
std::atomic<DemucsManager*> g_sharedDemucs{nullptr};

} // namespace

// The order decides: the search stops at the first interpreter that runs the module, so the
// configured one wins over the installed ones whenever it works.
DemucsManager::Config DemucsManager::defaultConfig() {
    Config c;
    const QString configured = UserDefaults::standard().object(QStringLiteral("stemSeparationPython")).toString();
    if (!configured.isEmpty()) c.candidates << configured;
    // The interpreter of a pipx installation (old and new layouts), then the system's.
    const QString home = QDir::homePath();
    c.candidates << home + QStringLiteral("/.local/pipx/venvs/demucs/bin/python")
                 << home + QStringLiteral("/.local/share/pipx/venvs/demucs/bin/python")
                 << QStringLiteral("/usr/local/bin/python3") << QStringLiteral("/usr/bin/python3");
    c.stemsFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
                    paths::bundleIdentifier() + QStringLiteral("/Ryvo_Stems");
    return c;
}

DemucsManager* DemucsManager::sharedIfMade() { return g_sharedDemucs.load(); }

DemucsManager& DemucsManager::shared() {
    // The initialiser of a local static runs once even when several threads arrive together; the
    // others wait for it. The object is never deleted, so its cleanup is the exit routine below
    // and not the destructor.
    static DemucsManager* manager = [] {
        auto* m = new DemucsManager(defaultConfig());
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // The first call may come from a worker thread. The manager has to live on the
            // application's thread because the check posts its result to the manager's thread; a
            // result posted before this move goes along with the object.
            m->moveToThread(app->thread());
            // No check or separation outlives the application object.
            qAddPostRoutine([] { g_sharedDemucs.load()->shutdown(); });
        }
        g_sharedDemucs.store(m);
        // The settings window's "running" follows the stem engine, when there is one.
        if (PythonServerManager* server = PythonServerManager::sharedIfMade())
            QObject::connect(server, &PythonServerManager::statusChanged, m, &StemEngineStatus::statusChanged);
        return m;
    }();
    return *manager;
}

DemucsManager::DemucsManager(Config config, QObject* parent) : StemEngineStatus(parent), m_config(std::move(config)) {
    // Set before the thread starts, so a recheck requested right after construction is ignored
    // instead of starting a second search.
    m_checking = true;
    m_checker = std::thread([this] { runChecks(); });
}

DemucsManager::~DemucsManager() { shutdown(); }

// May run twice, from the exit routine and the destructor; the second call finds nothing to join
// or wait for. The flag comes first, otherwise the join could last as long as a probe's full time
// limit. It is never cleared, so the manager can't be used again afterwards.
void DemucsManager::shutdown() {
    m_stopping.store(true);
    if (m_checker.joinable()) m_checker.join();
    std::unique_lock lock(m_mutex);
    // Waits for separations on other threads to leave, as they use this object's members until
    // their last step.
    m_idle.wait(lock, [this] { return m_running.load() == 0; });
}

std::optional<QString> DemucsManager::pythonPath() const {
    std::lock_guard lock(m_mutex);
    return m_python;
}

// Tells whether the stem engine server is up and has nothing to do with demucs children in
// progress; false when no server manager was made.
bool DemucsManager::isRunning() const {
    const PythonServerManager* server = PythonServerManager::sharedIfMade();
    return server && server->status().kind == ServerStatus::Kind::running;
}

void DemucsManager::recheckInstallation() {
    // A second request during a check is dropped. m_checking is used on the GUI thread only, so it
    // needs no lock.
    if (m_checking || m_stopping.load()) return;
    // A finished thread must still be joined: assigning to a std::thread that is joinable ends the
    // program. m_installed keeps the previous answer until the new check is done, so separations
    // aren't refused meanwhile.
    if (m_checker.joinable()) m_checker.join();   // the last one has ended: its answer arrived
    m_checking = true;
    m_installation = Installation::checking;
    Q_EMIT statusChanged();
    m_checker = std::thread([this] { runChecks(); });
}

// Runs on the checking thread. The slow probes happen without the lock, which is held just for the
// assignment, so pythonPath() never waits for a child.
void DemucsManager::runChecks() {
    const std::optional<QString> python = findPythonWithDemucs();
    {
        std::lock_guard lock(m_mutex);
        m_python = python;
    }
    // The path is stored before the flag, so after the first check a thread that reads true also
    // finds the interpreter.
    const bool installed = checkInstallation(python);
    m_installed.store(installed);
    // The settings window reads the answer on the GUI thread.
    QMetaObject::invokeMethod(this, [this, installed] { finishCheck(installed); }, Qt::QueuedConnection);
}

void DemucsManager::finishCheck(bool installed) {
    m_checking = false;
    m_installation = installed ? Installation::installed : Installation::notInstalled;
    Q_EMIT statusChanged();
}

// Returns the first interpreter that passes the probe. Each probe can take up to the check limit,
// so the stop flag is looked at before every candidate and again before the PATH search.
std::optional<QString> DemucsManager::findPythonWithDemucs() {
    logLine(QStringLiteral("🔍 [Demucs] Searching for Python with Demucs installed..."));
    for (const QString& path : m_config.candidates) {
        if (m_stopping.load()) return std::nullopt;
        if (!QFileInfo::exists(path)) continue;
        logLine(QStringLiteral("   Checking: ") + path);
        if (hasDemucs(path)) {
            logLine(QStringLiteral("   ✅ Found Python with Demucs: ") + path);
            return path;
        }
        logLine(QStringLiteral("   ⚠️  Python found but no Demucs"));
    }
    if (m_config.searchPath && !m_stopping.load()) {
        // May name an interpreter already tried as a candidate, which is then probed a second time
        // with the same outcome.
        const QString found = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (found.isEmpty()) {
            logLine(QStringLiteral("⚠️ Could not locate Python installation"));
        } else {
            logLine(QStringLiteral("   Checking 'which' result: ") + found);
            if (hasDemucs(found)) {
                logLine(QStringLiteral("   ✅ Found Python with Demucs via 'which': ") + found);
                return found;
            }
        }
    }
    logLine(QStringLiteral("❌ [Demucs] No Python installation with Demucs found"));
    return std::nullopt;
}

// Asks for the module's help text: exit code 0 shows that the interpreter starts and can load the
// module. A timeout, stop, crash or other code counts as not having it, and the search moves on.
bool DemucsManager::hasDemucs(const QString& python) {
    const ChildRun run = runChild(python, {QStringLiteral("-m"), QStringLiteral("demucs"), QStringLiteral("--help")},
                                  QProcessEnvironment::systemEnvironment(), m_config.checkTimeoutMs,
                                  m_config.errorOutputCap, m_stopping);
    if (!run.started) {
        logLine(QStringLiteral("      Exception: ") + run.startError);
        return false;
    }
    if (!run.timedOut && !run.stopped && !run.crashed && run.exitCode == 0) return true;
    const QString text = utf8OrUnknown(run.errorOutput);
    if (run.timedOut) logLine(QStringLiteral("      Error: no answer within the time limit"));
    else if (!text.isEmpty()) logLine(QStringLiteral("      Error: ") + text.left(200));
    return false;
}

// Runs the same command again on the interpreter found, and this answer is the one that
// m_installed and the settings window get. Without an interpreter it is false at once.
bool DemucsManager::checkInstallation(const std::optional<QString>& python) {
    if (!python) {
        logLine(QStringLiteral("⚠️ [Demucs] Python path not found"));
        return false;
    }
    logLine(QStringLiteral("🔍 [Demucs] Checking installation with: ") + *python);
    const ChildRun run = runChild(*python, {QStringLiteral("-m"), QStringLiteral("demucs"), QStringLiteral("--help")},
                                  QProcessEnvironment::systemEnvironment(), m_config.checkTimeoutMs,
                                  m_config.errorOutputCap, m_stopping);
    if (!run.started) {
        logLine(QStringLiteral("❌ [Demucs] Check failed: ") + run.startError);
        return false;
    }
    if (!run.timedOut && !run.stopped && !run.crashed && run.exitCode == 0) {
        logLine(QStringLiteral("✅ [Demucs] Installation detected!"));
        return true;
    }
    logLine(QStringLiteral("❌ [Demucs] Not found:"));
    logLine(run.timedOut ? QStringLiteral("no answer within the time limit") : utf8OrUnknown(run.errorOutput));
    return false;
}

// Depends on the path alone, so a track gets the same folder every time. "My Song.mp3" becomes
// "My_Song.mp3_" and 16 hex digits, at most 80 + 1 + 16 = 97 ASCII characters. The hash covers the
// path before sanitising, so files of one name in different folders, or names that differ only in
// replaced characters, stay apart.
QString DemucsManager::trackFolderName(const QString& audioPath) {
    const QString absolute = QFileInfo(audioPath).absoluteFilePath();
    QString name = QFileInfo(absolute).fileName().left(80);
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '_' || u == '-';
        if (!keep) c = QLatin1Char('_');
    }
    const QByteArray hash = QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return name + QLatin1Char('_') + QString::fromLatin1(hash);
}

std::optional<StemSeparationResult> DemucsManager::separateStems(const QString& audioPath, StemQualityLevel quality,
                                                                 bool debug, VocalDetectionError* error) {
    VocalDetectionError ignored;
    if (!error) error = &ignored;
    if (!cachedInstallationStatus()) {
        *error = {VocalDetectionError::Kind::demucsNotInstalled, {}};
        return std::nullopt;
    }
    const std::optional<QString> python = pythonPath();
    // Can happen although the flag above was true: a recheck that finds no interpreter clears the
    // path before it updates the flag.
    if (!python) {
        *error = {VocalDetectionError::Kind::stemSeparationFailed, QStringLiteral("Python not found")};
        return std::nullopt;
    }
    // Counted before the stop check so shutdown() waits for this run or it sees the stop.
    {
        std::lock_guard lock(m_mutex);
        ++m_running;
    }
    // Lowers the count on every return below. It notifies while holding the mutex, so shutdown()
    // can't return, and the manager can't be destroyed, before the notification is done.
    struct Done {
        DemucsManager* m;
        ~Done() {
            std::lock_guard lock(m->m_mutex);
            --m->m_running;
            m->m_idle.notify_all();
        }
    } done{this};
    if (m_stopping.load()) {
        *error = {VocalDetectionError::Kind::stemSeparationFailed, QStringLiteral("Stem separation stopped")};
        return std::nullopt;
    }

    QString why;
    if (!ensurePrivateFolder(m_config.stemsFolder, &why)) {
        *error = {VocalDetectionError::Kind::platform, why};
        return std::nullopt;
    }
    const QString audio = QFileInfo(audioPath).absoluteFilePath();   // never taken for an option
    const QString trackFolder = QDir(m_config.stemsFolder).filePath(trackFolderName(audio));
    const QFileInfo existing(trackFolder);
    // Tested before anything is deleted, since isDir() follows a link and the removal would then
    // work on its target.
    if (existing.isSymLink()) {
        *error = {VocalDetectionError::Kind::platform, QStringLiteral("Refusing the symlink at ") + trackFolder};
        return std::nullopt;
    }
    // Clears the previous run's output; otherwise locateStems() could return old files after a run
    // that wrote none.
    if (existing.isDir()) QDir(trackFolder).removeRecursively();   // symlinks inside are removed, not followed
    else if (existing.exists()) QFile::remove(trackFolder);
    if (!QDir().mkpath(trackFolder)) {
        *error = {VocalDetectionError::Kind::platform, QStringLiteral("Cannot create ") + trackFolder};
        return std::nullopt;
    }

    // Starts with the interpreter because the program being run is nice, which takes the command
    // as its arguments. The filename pattern leaves out demucs's usual folder per track, so the
    // files land directly in the model folder, where locateStems() looks.
    QStringList arguments{*python,
                          QStringLiteral("-m"),
                          QStringLiteral("demucs"),
                          QStringLiteral("-o"),
                          trackFolder,
                          QStringLiteral("--filename"),
                          QStringLiteral("{stem}.{ext}"),
                          QStringLiteral("--jobs"),
                          QStringLiteral("1")};
    if (quality != StemQualityLevel::high) arguments << QStringLiteral("--two-stems=vocals");
    arguments << audio;
    // For the log only. The child gets the argument list itself, so spaces in a path need no
    // quoting.
    const QString commandLine = QStringLiteral("nice -n 19 ") + arguments.join(QLatin1Char(' '));
    if (debug) {
        logLine(QStringLiteral("🔧 [Demucs] Running command with LOW PRIORITY:"));
        logLine(QStringLiteral("   ") + commandLine);
    }
    // nice replaces itself with the interpreter by exec and keeps its process id, so the id given
    // to the callback, and the signals sent on a stop or timeout, reach the interpreter. Linux
    // lowers the 20 to 19, its largest nice value. A failure there is logged and the run goes on.
    const ChildRun run = runChild(
        m_config.nice, QStringList{QStringLiteral("-n"), QStringLiteral("19")} + arguments, childEnvironment(),
        m_config.separationTimeoutMs, m_config.errorOutputCap, m_stopping, [](qint64 pid) {
            if (::setpriority(PRIO_PROCESS, id_t(pid), 20) != 0)
                logLine(QStringLiteral("⚠️ [Demucs] setpriority failed (not critical)"));
            else
                logLine(QStringLiteral("✅ [Demucs] Process ") + QString::number(pid) + QStringLiteral(" set to lowest priority"));
        });
    if (!run.started) {
        *error = {VocalDetectionError::Kind::platform, run.startError};
        return std::nullopt;
    }
    // Tested before the crash case: a child ended by our own signal also counts as crashed, and
    // its error output would hide the real reason. The default limit of 1800000 ms is reported as
    // 1800 s.
    if (run.timedOut || run.stopped) {
        const QString text = run.timedOut ? QStringLiteral("Timed out after %1 s").arg(m_config.separationTimeoutMs / 1000.0)
                                          : QStringLiteral("Stem separation stopped");
        logLine(QStringLiteral("❌ [Demucs] ") + text);
        *error = {VocalDetectionError::Kind::stemSeparationFailed, text};
        return std::nullopt;
    }
    // A crashed child has no exit code of its own, so -1 is logged for it. The error output
    // becomes the message the caller gets.
    if (run.crashed || run.exitCode != 0) {
        const QString text = utf8OrUnknown(run.errorOutput);
        logLine(QStringLiteral("❌ [Demucs] Failed with exit code ") + QString::number(run.crashed ? -1 : run.exitCode) +
                QStringLiteral(":"));
        logLine(QStringLiteral("   Command: ") + commandLine);
        logLine(QStringLiteral("   Error output:"));
        logLine(text);
        *error = {VocalDetectionError::Kind::stemSeparationFailed, text};
        return std::nullopt;
    }
    // Exit code 0 alone isn't success; the vocals file must be there too.
    return locateStems(trackFolder, quality, debug, error);
}

} // namespace ryvo
