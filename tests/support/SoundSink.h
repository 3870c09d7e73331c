// A null sink of the sound server for one test, and a recording of its monitor. Tests that play
// through the real output path use their own sink so that anything else playing on the machine
// (another test run, another program) never reaches their recording; and they wait for the
// recorder and the sound server by what arrives in the recording, not by wall time.
#pragma once

#include <QProcess>
#include <QString>

namespace ryvo::test {

// True when `pactl info` answers within a few seconds.
bool soundServerAnswers();

// Loads a null sink with a name unique to this process and unloads it when destroyed. A program
// started with `PULSE_SINK=name()` (or this process after `useAsDefaultForThisProcess()`) plays
// into it by default.
class PrivateSink {
public:
    PrivateSink();
    ~PrivateSink();
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;

    bool ok() const { return m_module >= 0; }
    QString name() const { return m_name; }
    QString monitor() const { return m_name + QStringLiteral(".monitor"); }
    // Points this process's own sound-server clients at the sink until destroyed.
    void useAsDefaultForThisProcess();

private:
    QString m_name;
    int m_module = -1;
    bool m_setEnv = false;
    QByteArray m_oldEnv;
};

// Records a source (a sink's monitor) into a 16-bit stereo WAV file at 44.1 kHz.
class SinkRecorder {
public:
    SinkRecorder(const QString& source, const QString& file);
    ~SinkRecorder();
    // Starts the recorder and waits until audio (silence included) arrives in the file, so that
    // nothing played after it returns is missed. False when the recorder does not start or nothing
    // arrives within `timeoutMs`.
    bool start(int timeoutMs = 20000);
    // Waits until `seconds` more of audio have arrived (the tail still on its way through the
    // sound server), then stops the recorder so that its file is complete.
    bool stopAfter(double seconds, int timeoutMs = 20000);

private:
    qint64 bytesRecorded() const;
    QString m_source, m_file;
    QProcess m_rec;
};

} // namespace ryvo::test
