// Stand-in stem separator for the command-line separation tests, started as the interpreter
// ("PEER -m demucs --help" or "PEER -m demucs -o FOLDER --filename {stem}.{ext} --jobs 1
// [--two-stems=vocals] FILE"). It writes sine-tone stem WAV files into FOLDER/model. Each run
// appends "pid ARGS" to RYVO_SEPARATOR_LOG when set. RYVO_SEPARATOR_MODE picks its behaviour:
//   ok          (default) vocals.wav with one second per value of RYVO_SEPARATOR_LEVELS (the RMS
//               of each second, default "0.3,0.3,0.3"), plus no_vocals.wav in two-stem mode or
//               drums.wav and bass.wav (no other.wav) in four-stem mode
//   absent      the tool is missing: the help run fails with a message
//   fail        exit 2 after RYVO_SEPARATOR_ERROR_BYTES (default 1 MiB) of error output
//   hang        never end; with RYVO_SEPARATOR_STUBBORN=1 also ignore the terminate request
//   hang-help   the help run never ends
//   no-model    exit 0 without output
//   no-vocals   a model folder without a vocal stem
//   symlink     vocals.wav is a symlink to a file outside the stems folder
//   app         play the application: run a separation of RYVO_SEPARATOR_FILE through a
//               separation manager whose interpreter is this program in "hang" mode, print
//               "child PID" once the child runs, then die at once
#include "analysis/vocal/DemucsManager.h"
#include "tools/common/WavWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

std::vector<float> tone(const QList<QByteArray>& levels, int rate) {
    std::vector<float> out;
    for (const QByteArray& l : levels) {
        const double amp = l.toDouble() * std::sqrt(2.0);
        for (int i = 0; i < rate; ++i) out.push_back(float(amp * std::sin(2 * M_PI * 441.0 * i / rate)));
    }
    return out;
}

[[noreturn]] void hangForever() {
    for (;;) ::pause();
}

QString logFile() { return qEnvironmentVariable("RYVO_SEPARATOR_LOG"); }

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const QByteArray mode = qgetenv("RYVO_SEPARATOR_MODE");
    if (!logFile().isEmpty()) {
        QFile log(logFile());
        log.open(QIODevice::Append);
        log.write(QByteArray::number(qint64(::getpid())) + ' ' + args.join(' ').toUtf8() + '\n');
    }

    if (mode == "app" && args.isEmpty()) {
        using namespace ryvo;
        QCoreApplication app(argc, argv);
        qputenv("RYVO_SEPARATOR_MODE", "ok");
        DemucsManager::Config config;
        config.candidates = {QCoreApplication::applicationFilePath()};
        config.searchPath = false;
        config.stemsFolder = qEnvironmentVariable("RYVO_SEPARATOR_STEMS");
        auto* manager = new DemucsManager(config);
        while (!manager->cachedInstallationStatus()) QThread::msleep(10);
        qputenv("RYVO_SEPARATOR_MODE", "hang");
        std::thread([manager] {
            VocalDetectionError error;
            manager->separateStems(qEnvironmentVariable("RYVO_SEPARATOR_FILE"), StemQualityLevel::fast, false, &error);
        }).detach();
        // The child's own log line names it.
        for (;;) {
            QFile log(logFile());
            if (log.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = log.readAll().split('\n');
                for (const QByteArray& line : lines)
                    if (line.contains("--two-stems=vocals")) {
                        std::printf("child %s\n", line.split(' ').first().constData());
                        std::fflush(stdout);
                        _exit(0);   // no clean-up: the application is gone as if it had crashed
                    }
            }
            QThread::msleep(10);
        }
    }

    if (args.size() >= 3 && args[0] == "-m" && args[1] == "demucs" && args[2] == "--help") {
        if (mode == "absent") {
            std::fprintf(stderr, "No module named demucs\n");
            return 1;
        }
        if (mode == "hang-help") hangForever();
        std::printf("usage: demucs [options] tracks\n");
        return 0;
    }

    const int out = args.indexOf("-o");
    if (out < 0 || out + 1 >= args.size()) return 3;
    const QString folder = args[out + 1];
    const bool twoStems = args.contains("--two-stems=vocals");
    if (mode == "fail") {
        const int bytes = qEnvironmentVariableIsSet("RYVO_SEPARATOR_ERROR_BYTES")
                              ? qEnvironmentVariableIntValue("RYVO_SEPARATOR_ERROR_BYTES")
                              : 1 << 20;
        const QByteArray chunk(4096, 'E');
        for (int written = 0; written < bytes; written += chunk.size())
            std::fwrite(chunk.constData(), 1, size_t(std::min<int>(chunk.size(), bytes - written)), stderr);
        return 2;
    }
    if (mode == "hang") {
        if (qgetenv("RYVO_SEPARATOR_STUBBORN") == "1") std::signal(SIGTERM, SIG_IGN);
        hangForever();
    }
    if (mode == "no-model") return 0;
    const QDir model(folder + "/model");
    QDir().mkpath(model.path());
    if (mode == "no-vocals") return 0;

    const int rate = 44100;
    const QByteArray levelsText = qEnvironmentVariableIsSet("RYVO_SEPARATOR_LEVELS") ? qgetenv("RYVO_SEPARATOR_LEVELS")
                                                                                     : QByteArray("0.3,0.3,0.3");
    const QList<QByteArray> levels = levelsText.isEmpty() ? QList<QByteArray>{} : levelsText.split(',');
    auto write = [&](const QString& path, const QList<QByteArray>& l) {
        std::vector<float> samples = tone(l, rate);
        if (samples.empty()) samples.assign(size_t(rate / 2), 0.0f);   // shorter than a second
        return ryvo::wav::writePlanar(path, {samples}, rate, ryvo::wav::Sample::Float32);
    };
    if (mode == "symlink") {
        const QString outside = QDir::cleanPath(folder + "/../../outside-vocals.wav");
        write(outside, levels);
        QFile::link(outside, model.filePath("vocals.wav"));
        return 0;
    }
    if (!write(model.filePath("vocals.wav"), levels)) return 4;
    if (twoStems) {
        write(model.filePath("no_vocals.wav"), {"0.2"});
    } else {
        write(model.filePath("drums.wav"), {"0.2"});
        write(model.filePath("bass.wav"), {"0.2"});
    }
    return 0;
}
