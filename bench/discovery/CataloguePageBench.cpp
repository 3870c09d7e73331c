// Catalogue page benchmark. Usage: ryvo_catalogue_page_bench [valid=94244] [malformed=900000]
// A stand-in backend on 127.0.0.1 answers every page request with one oversized page (first of
// `valid` well-formed entries, then of `malformed` entries that are not objects); the client
// lists it. Reported per page: the time until the listing ended, the longest gap between 5 ms
// GUI-thread timer ticks meanwhile, the entries listed, the log lines written and the peak
// resident memory of the process so far.
#include "bench/common/GuiStall.h"
#include "discovery/DiscoveryManager.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>

using namespace ryvo;
using ryvo::bench::GuiStallMeter;

namespace {

long peakResidentKiB() {
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

QByteArray page(int entries, bool valid) {
    QByteArray body = R"({"success":true,"count":)" + QByteArray::number(entries) + R"(,"tracks":[)";
    body.reserve(entries * 64);
    for (int i = 0; i < entries; ++i) {
        if (i) body += ',';
        if (valid) body += R"({"id":"t)" + QByteArray::number(i) + R"(","title":"T","artist":"A","genre":"House"})";
        else body += '0';
    }
    return body + "]}";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const int valid = argc > 1 ? atoi(argv[1]) : 94244;
    const int malformed = argc > 2 ? atoi(argv[2]) : 900000;

    QByteArray body;
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &body] {
                if (!s->readAll().contains("\r\n\r\n")) return;
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body);
                s->disconnectFromHost();
            });
        }
    });

    DiscoveryManager manager(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    DiscoveryManager::Limits limits;
    limits.maxPageBytes = qint64(64) << 20;   // the size cap is not what is measured here
    manager.setLimits(limits);
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {{"valid entries", page(valid, true)}, {"malformed entries", page(malformed, false)}};
    std::printf("%-18s %10s %9s %12s %8s %10s %12s\n", "page", "bytes", "listed", "log lines", "ms", "stall ms",
                "peak KiB");
    for (const auto& c : cases) {
        body = c.body;
        LogCapture log;
        GuiStallMeter meter;
        bool done = false;
        manager.fetchTracks([&] { done = true; });
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        std::printf("%-18s %10lld %9d %12lld %8lld %10.0f %12ld\n", c.name, (long long)c.body.size(), manager.trackCount(),
                    (long long)log.lines().size(), meter.elapsed(), meter.worstMs(), peakResidentKiB());
    }
    return 0;
}
