// Ports and processes the tests of the program's helper processes look at from outside.
#pragma once

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

namespace ryvo::test {

// A loopback port that was free a moment ago (nothing listens on it now).
inline int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Gone, or a zombie waiting for a parent that is not us.
inline bool processGone(qint64 pid) {
    if (pid <= 0) return true;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return true;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("State:")) return line.contains("Z");
    return true;
}

} // namespace ryvo::test
