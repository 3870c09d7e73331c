// What the watch server does with one complete request: the route, its validation, and the reply
// that needs no engine state. Pure; runs on the listener thread and in tests.
#pragma once

#include "remote/HttpFraming.h"

#include <QJsonObject>
#include <QString>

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

Decision route(const http::Request& request);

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
