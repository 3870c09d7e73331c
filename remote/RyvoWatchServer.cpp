// GUI thread.
#include "remote/RyvoWatchServer.h"

#include <QVariantMap>

namespace ryvo {

RyvoWatchServer& RyvoWatchServer::shared() {
    static RyvoWatchServer instance;
    return instance;
}

void RyvoWatchServer::start(int port) {
    m_port = port;
    m_running = true;
}

void RyvoWatchServer::stop() { m_running = false; }

RyvoBonjourService& RyvoBonjourService::shared() {
    static RyvoBonjourService instance;
    return instance;
}

void RyvoBonjourService::startAdvertising(int port) {
    m_port = port;
    m_advertising = true;
}

void RyvoBonjourService::stopAdvertising() { m_advertising = false; }

} // namespace ryvo
