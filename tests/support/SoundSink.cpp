/*
 * Drives the sound server through the pactl and parecord command-line tools, so a test can play
 * into a null sink of its own and record that sink's monitor. The sink must be loaded before a
 * recorder is started on its monitor. The recorder's progress is judged by the growing size of its
 * file, which both starting and stopping poll every 10 ms.
 */
#include "support/SoundSink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <csignal>

namespace ryvo::test {

namespace {

// A timeout of 10 s, a crash and a non-zero exit code all give false, and `out` is then left
// untouched.
bool runPactl(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return true;
}

// 16-bit stereo at 44.1 kHz, as the recorder is asked to write.
constexpr double kBytesPerSecond = 44100.0 * 2 * 2;

} // namespace

bool soundServerAnswers() { return runPactl({QStringLiteral("info")}); }

PrivateSink::PrivateSink() {
    static std::atomic<int> counter{0};
    m_name = QStringLiteral("ryvo_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
    QString index;
    if (runPactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + m_name,
                  QStringLiteral("rate=44100"), QStringLiteral("channels=2")},
                 &index)) {
        bool ok = false;
        // pactl prints the new module's index, which unloading needs; if it doesn't parse,
        // `m_module` stays -1 and `ok()` is false.
        const int module = index.toInt(&ok);
        if (ok) m_module = module;
    }
}

PrivateSink::~PrivateSink() {
    // An old value that was empty or not set ends as an unset variable.
    if (m_setEnv) qputenv("PULSE_SINK", m_oldEnv);
    if (m_setEnv && m_oldEnv.isEmpty()) qunsetenv("PULSE_SINK");
    if (m_module >= 0) runPactl({QStringLiteral("unload-module"), QString::number(m_module)});
}

void PrivateSink::useAsDefaultForThisProcess() {
    // Only the first call saves the old value; a second would otherwise save this sink's own name.
    if (!m_setEnv) m_oldEnv = qgetenv("PULSE_SINK");
    m_setEnv = true;
    qputenv("PULSE_SINK", m_name.toUtf8());
}

SinkRecorder::SinkRecorder(const QString& source, const QString& file) : m_source(source), m_file(file) {}

SinkRecorder::~SinkRecorder() {
    if (m_rec.state() != QProcess::NotRunning) {
        m_rec.kill();
        m_rec.waitForFinished(5000);
    }
}

qint64 SinkRecorder::bytesRecorded() const { return QFileInfo(m_file).size(); }

bool SinkRecorder::start(int timeoutMs) {
    m_rec.start(QStringLiteral("parecord"), {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"), m_source,
                                             QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                                             QStringLiteral("--format=s16le"), QStringLiteral("--file-format=wav"), m_file});
    if (!m_rec.waitForStarted(timeoutMs)) return false;
    // The header comes first; a tenth of a second of samples after it means the stream runs.
    QElapsedTimer t;
    t.start();
    // The threshold is 1024 + 17640 = 18664 bytes. `timeoutMs` applies anew here, after the wait
    // for the process to start.
    while (bytesRecorded() < 1024 + qint64(0.1 * kBytesPerSecond)) {
        if (t.elapsed() > timeoutMs || m_rec.state() == QProcess::NotRunning) return false;
        QThread::msleep(10);
    }
    return true;
}

bool SinkRecorder::stopAfter(double seconds, int timeoutMs) {
    // Counted from the size at the call: 2 s means 352800 more bytes.
    const qint64 target = bytesRecorded() + qint64(seconds * kBytesPerSecond);
    QElapsedTimer t;
    t.start();
    bool arrived = true;
    while (bytesRecorded() < target) {
        if (t.elapsed() > timeoutMs || m_rec.state() == QProcess::NotRunning) {
            arrived = false;
            break;
        }
        QThread::msleep(10);
    }
    // SIGINT lets parecord finish its file, unlike the destructor's kill. This runs even when the
    // audio fell short, and the result is then still false.
    if (m_rec.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_rec.processId()), SIGINT);
        if (!m_rec.waitForFinished(timeoutMs)) return false;
    }
    return arrived;
}

} // namespace ryvo::test
