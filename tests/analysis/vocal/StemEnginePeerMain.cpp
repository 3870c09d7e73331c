// Stand-in stem engine program for the process manager's tests, started as the installation's
// interpreter. RYVO_PEER_MODE picks its behaviour:
//   serve        answer the protocol on 127.0.0.1:RYVO_PEER_PORT until ended ("/" answers
//                RYVO_PEER_ROOT_STATUS, default 200)
//   ignore-term  the same, but ignore the terminate request
//   exit1        write to standard error and exit with status 1
//   app          play the application: start the engine of the installation RYVO_PEER_INSTALL
//                through the process manager, print the engine's process id, then die at once
#include "analysis/vocal/PythonServerManager.h"
#include "analysis/vocal/StemEnginePeer.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray mode = qgetenv("RYVO_PEER_MODE");
    const int port = qEnvironmentVariableIntValue("RYVO_PEER_PORT");
    if (mode == "exit1") {
        std::fprintf(stderr, "boom\n");
        return 1;
    }
    if (mode == "app") {
        auto* manager = new ryvo::PythonServerManager(qEnvironmentVariable("RYVO_PEER_INSTALL"), port);
        qputenv("RYVO_PEER_MODE", "serve");
        manager->startServer();
        std::printf("engine %lld\n", static_cast<long long>(manager->processId()));
        std::fflush(stdout);
        _exit(0);   // no clean-up: the application is gone as if it had crashed
    }
    if (mode == "ignore-term") std::signal(SIGTERM, SIG_IGN);
    ryvo::test::StemEnginePeer peer(port);
    if (qEnvironmentVariableIsSet("RYVO_PEER_ROOT_STATUS")) peer.rootStatus = qEnvironmentVariableIntValue("RYVO_PEER_ROOT_STATUS");
    std::printf("listening on %d\n", peer.port());
    std::fflush(stdout);
    return app.exec();
}
