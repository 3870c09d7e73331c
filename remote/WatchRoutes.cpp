/*
 * Turns one framed HTTP request into a Decision that the server can carry out. route() parses the
 * body and then refuses in a fixed order: unknown Host, unknown path or method, foreign Origin,
 * wrong Content-Type, and last the fields of the chosen route. The first refusal returns an error
 * reply whose action keeps its default `reply`, so no work is handed on. A request that passes
 * carries its action, its body and, where the answer needs no engine state, the finished reply.
 * Nothing is kept between calls.
 */
#include "remote/WatchRoutes.h"

#include "remote/GroupClass.h"
#include "remote/HeartRate.h"
#include "remote/RemoteCommands.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <cmath>

namespace ryvo::watchroutes {

namespace {

Decision reply(int code, QJsonObject body) {
    Decision d;
    d.code = code;
    d.reply = std::move(body);
    return d;
}

Decision error(int code, const QString& text) { return reply(code, {{"error", text}}); }

// JSON numbers arrive as doubles, so 72 and 72.0 both give 72, while 72.5 and the string "72" give
// nothing. The 1e15 bound lies below 2^53, where a double still holds each whole number exactly,
// so the cast neither rounds nor overflows.
std::optional<long long> integral(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e15) return std::nullopt;
    return (long long)d;
}

bool isJson(const http::Request& r) {
    std::string type = r.header("content-type");
    // Cuts off parameters: "Application/JSON ; charset=utf-8" becomes "application/json" once the
    // blank is dropped and the case lowered. Without a semicolon find() gives npos and substr()
    // keeps the whole text.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    for (char& c : type) c = char(std::tolower((unsigned char)c));
    return type == "application/json";
}

// A browser sends Origin with every cross-site request; the watches never do. A page may only
// reach the server from the server's own origin (which serves no pages).
bool isForeignOrigin(const http::Request& r) {
    const auto it = r.headers.find("origin");
    if (it == r.headers.end()) return false;
    const std::string host = r.header("host");
    return host.empty() || it->second != "http://" + host;
}

bool isDigits(const std::string& s, size_t maxLength) {
    if (s.empty() || s.size() > maxLength) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Four decimal parts of at most 255 each (what a browser sends for any IPv4 address it was given).
bool isIPv4Literal(const std::string& s) {
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t dot = s.find('.', start);
        const size_t end = part == 3 ? s.size() : dot;
        // The first three parts must end at a dot and the fourth must not contain one, so both
        // "1.2.3" and "1.2.3.4.5" fail here.
        if (end == std::string::npos || (part == 3 && dot != std::string::npos)) return false;
        const std::string digits = s.substr(start, end - start);
        // isDigits() must come first: it limits the part to one to three digits, so std::stoi can
        // neither throw nor overflow.
        if (!isDigits(digits, 3) || std::stoi(digits) > 255) return false;
        start = end + 1;
    }
    return true;
}

std::string normalisedName(std::string name) {
    for (char& c : name) c = char(std::tolower((unsigned char)c));
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

} // namespace

bool isOwnHost(const std::string& host, const QStringList& ownHostNames) {
    std::string name;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !isDigits(rest.substr(1), 5))) return false;
        const QHostAddress address(QString::fromStdString(host.substr(1, close - 1)));
        // Text in brackets must parse as IPv6, so "[::1]:8765" passes and a bracketed name or IPv4
        // address does not. Any address is accepted, not just this machine's, because an IP
        // literal, unlike a name, cannot be made to resolve elsewhere.
        return address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    const size_t colon = host.find(':');
    // A second colon means an IPv6 address without brackets, where the port could not be told
    // apart, so "::1" is refused. A colon with no digits after it is refused too.
    if (colon != std::string::npos && (host.find(':', colon + 1) != std::string::npos || !isDigits(host.substr(colon + 1), 5)))
        return false;
    name = host.substr(0, colon);
    if (isIPv4Literal(name)) return true;
    name = normalisedName(name);
    if (name.empty()) return false;
    if (name == "localhost") return true;
    for (const QString& own : ownHostNames)
        if (!own.isEmpty() && normalisedName(own.toStdString()) == name) return true;
    return false;
}

std::optional<HeartRateReport> heartRateReport(const QJsonObject& body) {
    const QJsonValue eventType = body.value("event_type");
    const QString type = eventType.isString() ? eventType.toString() : QStringLiteral("biometric");
    // Accepts both shapes: fields nested under "data", or lying directly in the body when "data"
    // is absent or not an object.
    const QJsonObject data = body.value("data").isObject() ? body.value("data").toObject() : body;
    if (type != QLatin1String("heart_rate") && !data.contains("bpm")) return std::nullopt;
    long long hr = 0;
    // "heart_rate" is read only when "bpm" is missing or not a whole number. A "bpm" of 0 is still
    // taken, and then means no report.
    if (auto v = integral(data.value("bpm"))) hr = *v;
    else if (auto w = integral(data.value("heart_rate"))) hr = *w;
    if (hr <= 0) return std::nullopt;
    HeartRateReport r;
    // Capped before narrowing to int, so 5,000,000,000 becomes 1,000,000 and stays implausibly
    // large instead of wrapping to a small value.
    r.heartRate = int(std::min<long long>(hr, 1'000'000));
    r.activity = data.value("activity").isString() ? data.value("activity").toString() : QStringLiteral("unknown");
    if (data.value("workout_type").isString()) r.workoutType = data.value("workout_type").toString();
    r.isWorkoutActive = data.value("is_workout_active").isBool() && data.value("is_workout_active").toBool();
    return r;
}

Decision route(const http::Request& request, const QStringList& ownHostNames) {
    const QString& method = request.method;
    const QString& path = request.path;
    QJsonObject body;
    if (!request.body.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        // Malformed JSON or a non-object leaves the body empty rather than failing here; the
        // route's own checks then decide, so a command gets "Missing 'command' field".
        if (doc.isObject()) body = doc.object();
    }
    const bool get = method == QLatin1String("GET"), post = method == QLatin1String("POST");
    const bool known = (get && (path == "/ryvo/status" || path == "/ryvo/class/status" || path == "/health")) ||
                       (post && (path == "/ryvo/command" || path == "/ryvo/state" || path == "/ryvo/class/join" ||
                                 path == "/ryvo/class/heartrate"));
    // A request without Host is no browser's (every browser sends one); the watches may omit it.
    if (const auto it = request.headers.find("host"); it != request.headers.end() && !isOwnHost(it->second, ownHostNames))
        return error(421, QStringLiteral("Unknown host: ") + QString::fromStdString(it->second));
    if (!known) return error(404, QStringLiteral("Not found: ") + path);
    if (isForeignOrigin(request)) return error(403, QStringLiteral("Cross-origin request refused"));
    // Browsers let a page post form or plain-text bodies to another site without asking first, but
    // not application/json, so this closes that way in.
    if (post && !isJson(request)) return error(415, QStringLiteral("Content-Type must be application/json"));

    Decision d;
    d.body = body;
    if (path == "/ryvo/status") {
        d.action = Action::status;
    } else if (path == "/ryvo/command") {
        const QJsonValue command = body.value("command");
        if (!command.isString() || command.toString().isEmpty()) return error(400, QStringLiteral("Missing 'command' field"));
        if (!remotecommands::isKnown(command.toString()))
            return error(400, QStringLiteral("Unknown command: ") + command.toString());
        d.action = Action::command;
        d.command = command.toString();
        // This reply is finished before the command is handed over, so "ok" means accepted, not
        // carried out.
        d.reply = {{"status", "ok"}, {"command", d.command}};
    } else if (path == "/ryvo/state") {
        // Only a report with an implausible rate is refused. A body that carries no report at all
        // is still accepted and passed on.
        if (auto report = heartRateReport(body); report && !heartrate::isPlausible(report->heartRate))
            return error(400, QStringLiteral("Heart rate out of range (30–250 BPM)"));
        d.action = Action::state;
        d.reply = {{"status", "ok"}};
    } else if (path == "/ryvo/class/join") {
        if (auto problem = GroupClass::validateJoin(body)) return error(400, *problem);
        d.action = Action::classJoin;
    } else if (path == "/ryvo/class/heartrate") {
        if (auto bpm = integral(body.value("bpm")); bpm && *bpm > 0 && !heartrate::isPlausible(*bpm))
            return error(400, QStringLiteral("Heart rate out of range (30–250 BPM)"));
        d.action = Action::classHeartRate;
        d.reply = {{"status", "ok"}};
    } else if (path == "/ryvo/class/status") {
        d.action = Action::classStatus;
    } else {
        // The `known` test above leaves only /health for this branch; a path added there needs its
        // own branch, or it would be answered as a health check.
        d.action = Action::reply;
        d.reply = {{"status", "ok"}, {"server", "ryvo-mac"}};
    }
    return d;
}

QJsonObject idleStatus() {
    return {{"now_playing", QJsonObject{{"track_title", "Not Playing"},
                                        {"artist_name", ""},
                                        {"genre", ""},
                                        {"bpm", 0},
                                        {"is_playing", false},
                                        {"position", 0},
                                        {"duration", 0},
                                        {"is_dj_mode", false}}},
            {"settings", QJsonObject{{"mixing_style", "dj_mix"},
                                     {"mix_mode", "current_playlist"},
                                     {"track_duration", "normal"},
                                     {"volume", 75},
                                     {"is_muted", false}}}};
}

} // namespace ryvo::watchroutes
