// What the watch server does with one complete request: the route, its validation, and the reply
// that needs no engine state. Pure; runs on the listener thread and in tests.
#pragma once

#include "remote/HttpFraming.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace ryvo::watchroutes {

enum class Action {
    reply,            // answer `code` / `reply` now, nothing else
    status,           // main thread builds the status document and answers
    command,          // answered now; then `command` with `body` goes to the main thread
    state,            // answered now; then the heart-rate report goes to the main thread
    classJoin,        // main thread joins and answers with the class joined
    classHeartRate,   // answered now; then the member's reading goes to the main thread
    classStatus,      // main thread builds the class status and answers
};

struct Decision {
    Action action = Action::reply;
    int code = 200;
    QJsonObject reply;   // for the actions answered on the listener thread
    QString command;     // the validated command word
    QJsonObject body;    // the request's JSON body (empty object when none)
};

// `ownHostNames` are the names this machine answers to besides IP literals and "localhost" (its
// host name and its advertised ".local" name); a request whose Host names anything else is
// refused, so a web page whose own name was made to resolve here cannot drive the player.
Decision route(const http::Request& request, const QStringList& ownHostNames);

// Whether a Host header value ("name", "name:port", "[v6]:port") names this machine: an IP
// literal, "localhost" or one of `ownHostNames` (letter case and one trailing dot ignored).
bool isOwnHost(const std::string& host, const QStringList& ownHostNames);

// The state route's reading, when the body carries one.
struct HeartRateReport {
    int heartRate = 0;
    QString activity;
    std::optional<QString> workoutType;
    bool isWorkoutActive = false;
};
std::optional<HeartRateReport> heartRateReport(const QJsonObject& body);

// The status document served before the engine installs its provider.
QJsonObject idleStatus();

} // namespace ryvo::watchroutes
