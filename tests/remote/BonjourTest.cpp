// The service advertisement: which address it tells, and what avahi-browse sees of it on a
// loopback-only Avahi daemon (scripts/services.sh starts one).
#include "remote/RyvoBonjourService.h"
#include "remote/RyvoWatchServer.h"

#include "library/FeatureFlags.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace ryvo;
using namespace ryvo::test;
using Address = RyvoBonjourService::InterfaceAddress;

// Address choice and route parsing are checked on literal data, while publishing is checked by
// reading back what avahi-browse sees. The live test is gated by loopbackAvahiRuns; lineFor then
// runs browse, decodes each instance name through unescaped and returns the matching line. The
// server must be started before the service, because the port it got is what gets advertised.
// Results arrive through the event loop, so the tests pump events instead of sleeping. The mode
// flag and the bus address variable belong to the whole process, so later tests would see what is
// left in them.
TEST(BonjourAddress, PreferredInterfaceElseTheDefaultRouteNeverABridgeByAccident) {
    // The third value is upAndRunning; the fourth is true for lo alone. docker0 and tun0 come
    // before the wireless interface, so taking the first usable entry would give the wrong
    // address.
    const QVector<Address> machine{
        {"lo", "127.0.0.1", true, true},
        {"docker0", "172.17.0.1", true, false},
        {"tun0", "10.8.0.2", true, false},
        {"wlp2s0", "192.168.1.20", true, false},
    };
    EXPECT_EQ(RyvoBonjourService::chooseIPv4(machine, "wlp2s0"), QString("192.168.1.20"));
    EXPECT_EQ(RyvoBonjourService::chooseIPv4(machine, ""), std::nullopt);   // not docker0 for coming first
    QVector<Address> withEn0 = machine;
    withEn0.push_back({"en0", "10.0.0.5", true, false});
    // An en0 that is up wins even over the interface named in the call; once it is down, the named
    // one is used again.
    EXPECT_EQ(RyvoBonjourService::chooseIPv4(withEn0, "wlp2s0"), QString("10.0.0.5"));
    withEn0.last().upAndRunning = false;
    EXPECT_EQ(RyvoBonjourService::chooseIPv4(withEn0, "wlp2s0"), QString("192.168.1.20"));
    // Loopback is refused even when it is the interface asked for.
    EXPECT_EQ(RyvoBonjourService::chooseIPv4({{"lo", "127.0.0.1", true, true}}, "lo"), std::nullopt);

    // Laid out like /proc/net/route: a Destination and Mask of 00000000 mark a default route, and
    // addresses are hex with the lowest byte first, so 0101A8C0 is 192.168.1.1. The metric 600 row
    // comes before the metric 100 row, so picking the first default route would fail.
    const QByteArray route =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    EXPECT_EQ(RyvoBonjourService::defaultRouteInterface(route), "eth0");   // the lower metric wins
    EXPECT_EQ(RyvoBonjourService::defaultRouteInterface("Iface\tDestination\n"), "");
}

namespace {

// The running daemon is the loopback-only one of scripts/services.sh: publishing there announces
// nothing beyond this machine.
bool loopbackAvahiRuns() {
    QFile running("/run/avahi-daemon/pid"), started("/tmp/ryvo-avahi.pid");
    if (!running.open(QIODevice::ReadOnly) || !started.open(QIODevice::ReadOnly)) return false;
    const QByteArray pid = running.readAll().trimmed();
    // The pid must be present, since two empty files would otherwise compare equal.
    return !pid.isEmpty() && pid == started.readAll().trimmed();
}

// avahi-browse's resolved lines for the service type ("=;iface;proto;name;type;domain;host;addr;port;txt").
QStringList browse() {
    QProcess p;
    // -r resolves each entry, -p gives the semicolon format and -k keeps the raw service type. -t
    // makes the tool exit after listing what it knows; without it the wait would run to its limit.
    p.start("avahi-browse", {"-rtpk", RyvoBonjourService::kServiceType});
    p.waitForFinished(kHangGuardMs);
    QStringList lines;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
        if (line.startsWith('=')) lines << line;
    return lines;
}

// avahi-browse writes bytes outside letters and digits of a name as "\DDD" (decimal).
QString unescaped(const QString& name) {
    QByteArray out;
    const QByteArray in = name.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Three characters must follow the backslash, so a cut-off escape is copied as it stands.
        // "\032" becomes byte 32, a space; i moves on by 3 and the loop adds the fourth.
        if (in[i] == '\\' && i + 3 < in.size() && std::isdigit((unsigned char)in[i + 1])) {
            out += char(in.mid(i + 1, 3).toInt());
            i += 3;
        } else {
            out += in[i];
        }
    }
    // Decoding waits until all bytes are collected, because one letter may span several escapes:
    // "\195\169" is é.
    return QString::fromUtf8(out);
}

QString lineFor(const QString& name) {
    // Each call runs avahi-browse afresh, so polling this function sees changes to the record.
    for (const QString& line : browse())
        if (unescaped(line.section(';', 3, 3)) == name) return line;
    return {};
}

} // namespace

TEST(BonjourService, PublishedRecordIsBrowsableAndFollowsTheMode) {
    if (QStandardPaths::findExecutable("avahi-browse").isEmpty() || !loopbackAvahiRuns())
        GTEST_SKIP() << "no loopback-only Avahi daemon (source scripts/services.sh to start one); "
                        "the advertisement is not tried on the host's network";
    TempHome home;
    ManualClock clock;
    ManualClock::Scope scope(clock);
    LogCapture log(false);
    FeatureFlags::shared().setRyvoMode(RyvoMode::pro);
    RyvoWatchServer server;
    server.setListenAddress(QHostAddress::LocalHost);
    // Port 0 leaves the choice of a free port to the system; server.port() tells which one it was.
    server.start(0);
    RyvoBonjourService service;
    service.setWatchServer(&server);
    service.startAdvertising(server.port());
    ASSERT_TRUE(pumpUntil([&] { return service.isPublished(); }, 10000)) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(service.isAdvertising());
    EXPECT_TRUE(log.contains("📡 RyvoBonjour: Service published — TXT record applied"));

    QString line;
    // Being published does not mean a browser sees the record yet, so this polls separately. The
    // name is read again on every try.
    ASSERT_TRUE(pumpUntil([&] { return !(line = lineFor(service.instanceName())).isEmpty(); }, 10000));
    EXPECT_EQ(line.section(';', 8, 8).toInt(), server.port());
    EXPECT_TRUE(line.contains("\"mode=pro\"")) << line.toStdString();
    EXPECT_TRUE(line.contains("\"platform=macos\""));
    EXPECT_TRUE(line.contains("\"version=1.0\""));
    EXPECT_TRUE(line.contains(QStringLiteral("\"port=%1\"").arg(server.port())));

    // A mode change and a class reach the record at its next rebuild.
    FeatureFlags::shared().setRyvoMode(RyvoMode::hartu);
    server.joinClass({{"member_id", "a"}, {"name", "Ana"}, {"class_id", "spin"}});
    // The rebuild follows the manual clock, so a minute passes here without waiting; the new
    // record still needs real time to reach the browser.
    clock.advance(60);
    ASSERT_TRUE(pumpUntil([&] {
        line = lineFor(service.instanceName());
        return line.contains("\"mode=hartu\"");
    }, 10000)) << line.toStdString();
    EXPECT_TRUE(line.contains("\"class_id=spin\""));
    EXPECT_TRUE(line.contains("\"class_members=1\""));

    // A second service of the same name is published under another one.
    RyvoBonjourService twin;
    twin.setWatchServer(&server);
    twin.startAdvertising(server.port());
    ASSERT_TRUE(pumpUntil([&] { return twin.isPublished(); }, 10000));
    EXPECT_NE(twin.instanceName(), service.instanceName());
    EXPECT_TRUE(log.contains("is taken on the network"));
    FeatureFlags::shared().setRyvoMode(RyvoMode::pro);
}

TEST(BonjourService, WithoutAvahiTheServerStillRunsAndOneLineSaysSo) {
    TempHome home;
    ManualClock clock;
    ManualClock::Scope scope(clock);
    LogCapture log;
    const QByteArray old = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Set before the service exists, so that its connection attempt meets a socket path that is
    // not there.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ryvo-test-bus");
    RyvoWatchServer server;
    server.setListenAddress(QHostAddress::LocalHost);
    server.start(0);
    RyvoBonjourService service;
    service.setWatchServer(&server);
    service.startAdvertising(server.port());
    pumpFor(200);
    // qgetenv gives an empty array for an unset variable, so that case is restored by unsetting
    // it.
    if (old.isEmpty()) qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else qputenv("DBUS_SYSTEM_BUS_ADDRESS", old);
    EXPECT_FALSE(service.isAdvertising());
    EXPECT_EQ(log.count("Avahi"), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(server.isRunning());
}
