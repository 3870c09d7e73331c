/*
 * Keeps the state of one group class and turns the JSON bodies its members send into an average
 * heart rate and a zone. Members enter through join or, when an unknown one sends a reading,
 * through updateHeartRate; both append to the same list. periodicUpdate prunes that list and
 * stores the average and zone, which status then reports beside the members heard from recently.
 * Time comes in as a parameter, so callers must use one clock for the age checks to hold.
 */
#include "remote/GroupClass.h"

#include "platform/Log.h"
#include "remote/HeartRate.h"

#include <QJsonArray>
#include <QJsonValue>
#include <cmath>

namespace ryvo {

namespace {

// An integral JSON number, or none.
std::optional<long long> integral(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // A fraction such as 72.5 is refused, while 72.0 passes. The 1e15 bound stays below 2^53,
    // where a double still holds each integer exactly, and keeps the cast below within range.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e15) return std::nullopt;
    return (long long)d;
}

// Strictly less: a member last heard from exactly 30 s ago no longer counts as recent.
bool isRecent(const ClassMember& m, double now) { return now - m.lastUpdate < GroupClass::kRecentSeconds; }

} // namespace

bool GroupClass::isValidClassId(const QString& id) {
    const QByteArray bytes = id.toUtf8();
    if (bytes.isEmpty() || bytes.size() > kMaxClassIdBytes) return false;
    // A byte of a non-ASCII character fails on either kind of char: negative where char is signed,
    // above 0x7E where it is unsigned.
    for (char c : bytes)
        if (c < 0x20 || c > 0x7E || c == '=') return false;
    return true;
}

std::optional<QString> GroupClass::validateJoin(const QJsonObject& body) {
    const QJsonValue id = body.value("member_id"), name = body.value("name");
    if (!id.isString() || !name.isString()) return QStringLiteral("Missing member_id or name");
    // The id is measured in UTF-8 bytes, the name below in UTF-16 units: 33 two-byte letters make
    // 66 bytes and are too long as an id but fit as a name.
    if (id.toString().isEmpty() || id.toString().toUtf8().size() > kMaxIdBytes)
        return QStringLiteral("member_id must be 1 to %1 bytes").arg(kMaxIdBytes);
    if (name.toString().size() > kMaxNameChars) return QStringLiteral("name must be at most %1 characters").arg(kMaxNameChars);
    // A class_id that is not text passes here, and join then treats it as not given.
    if (body.contains("class_id") && body.value("class_id").isString() && !isValidClassId(body.value("class_id").toString()))
        return QStringLiteral("Invalid class_id");
    return std::nullopt;
}

GroupClass::JoinResult GroupClass::join(const QJsonObject& body, double now) {
    JoinResult r;
    if (auto error = validateJoin(body)) {
        r.error = *error;
        return r;
    }
    const QString id = body.value("member_id").toString();
    const QString name = body.value("name").toString();
    // Looked up before the size check so that a known member can rejoin a full class.
    const bool known = std::any_of(m_members.begin(), m_members.end(), [&](const ClassMember& m) { return m.id == id; });
    if (!known && m_members.size() >= kMaxMembers) {
        r.error = QStringLiteral("Class is full (%1 members)").arg(kMaxMembers);
        return r;
    }
    // The first accepted join names the class. Later joiners get this name back in the result,
    // whatever class_id they asked for.
    if (!m_classId) {
        const QJsonValue requested = body.value("class_id");
        m_classId = requested.isString() ? requested.toString() : QStringLiteral("default");
        logLine(QStringLiteral("🌐 RyvoWatchServer: Class '") + *m_classId + QStringLiteral("' created"));
    }
    r.accepted = true;
    r.classId = *m_classId;
    if (known) {
        r.rejoined = true;
        logLine(QStringLiteral("🌐 RyvoWatchServer: ") + name + QStringLiteral(" rejoined class"));
        return r;
    }
    // The heart rate of 0 marks a member without a reading: periodicUpdate leaves it out of the
    // average. The join time counts as the first sign of life.
    m_members.push_back({id, name, 0, QStringLiteral("unknown"), now});
    logLine(QStringLiteral("🌐 RyvoWatchServer: %1 joined class (%2 members)").arg(name).arg(m_members.size()));
    return r;
}

bool GroupClass::updateHeartRate(const QJsonObject& body, double now) {
    const QJsonValue idValue = body.value("member_id");
    const auto bpm = integral(body.value("bpm"));
    if (!idValue.isString() || !bpm) return false;
    const QString id = idValue.toString();
    // All checks come before the list is touched, so a refused reading changes nothing and does
    // not keep its member alive.
    if (id.isEmpty() || id.toUtf8().size() > kMaxIdBytes || !heartrate::isPlausible(*bpm)) return false;
    const QJsonValue activityValue = body.value("activity");
    // Text that is too long is cut here rather than refused, so the reading still counts.
    QString activity = activityValue.isString() ? activityValue.toString().left(kMaxNameChars) : QStringLiteral("unknown");
    for (ClassMember& m : m_members) {
        if (m.id != id) continue;
        m.heartRate = int(*bpm);
        m.activity = activity;
        m.lastUpdate = now;
        return true;
    }
    if (m_members.size() >= kMaxMembers) return false;
    // Registering through a reading does not create the class: the class id stays unset until
    // someone joins.
    m_members.push_back({id, QStringLiteral("Member %1").arg(m_members.size() + 1), int(*bpm), activity, now});
    logLine(QStringLiteral("🌐 RyvoWatchServer: Auto-registered member %1 (HR: %2)").arg(id).arg(*bpm));
    return true;
}

std::optional<GroupClass::Update> GroupClass::periodicUpdate(double now) {
    // Silent members leave first, so a class whose watches all went quiet empties out instead of
    // keeping its last members (and its advertised size) for ever.
    m_members.erase(std::remove_if(m_members.begin(), m_members.end(),
                                   [&](const ClassMember& m) { return now - m.lastUpdate > kStaleSeconds; }),
                    m_members.end());
    long long sum = 0;
    int fresh = 0;
    for (const ClassMember& m : m_members) {
        if (isRecent(m, now) && m.heartRate > 0) {
            sum += m.heartRate;
            ++fresh;
        }
    }
    // Without a fresh reading the stored average and zone stay as they were.
    if (fresh == 0) return std::nullopt;
    Update u;
    // Integer division drops the fraction: readings of 100 and 119 sum to 219 and give 109, which
    // is still "light".
    u.average = int(sum / fresh);
    // Taken before m_zone is overwritten below. The zone starts as "resting", so a first average
    // of 120 is logged as a change to "moderate".
    u.previousZone = m_zone;
    m_averageHR = u.average;
    m_zone = heartrate::zoneFor(u.average).name;
    u.zone = m_zone;
    u.freshMembers = fresh;
    u.reportToEngine = fresh >= 2;
    if (u.zone != u.previousZone)
        logLine(QStringLiteral("🌐 RyvoWatchServer: Class HR zone changed — %1 → %2 (avg: %3 BPM, %4 members)")
                    .arg(u.previousZone, u.zone)
                    .arg(u.average)
                    .arg(fresh));
    return u;
}

QVector<ClassMember> GroupClass::recentMembers(double now) const {
    QVector<ClassMember> out;
    for (const ClassMember& m : m_members)
        if (isRecent(m, now)) out << m;
    return out;
}

QJsonObject GroupClass::zoneDistribution(const QVector<ClassMember>& members) {
    // Starting from zero for the five names zoneFor can return keeps empty zones in the result.
    QJsonObject d{{"resting", 0}, {"light", 0}, {"moderate", 0}, {"vigorous", 0}, {"peak", 0}};
    for (const ClassMember& m : members) {
        const QString zone = heartrate::zoneFor(m.heartRate).name;
        d[zone] = d.value(zone).toInt() + 1;
    }
    return d;
}

QJsonObject GroupClass::status(double now) const {
    // Members silent for 30 to 60 s are still in the list but are neither counted nor shown here.
    const QVector<ClassMember> recent = recentMembers(now);
    QJsonArray members;
    for (const ClassMember& m : recent)
        members.append(QJsonObject{{"id", m.id},
                                   {"name", m.name},
                                   {"heart_rate", m.heartRate},
                                   {"hr_zone", heartrate::zoneFor(m.heartRate).name},
                                   {"activity", m.activity}});
    return {{"class_id", m_classId.value_or(QStringLiteral("none"))},
            {"member_count", int(recent.size())},
            {"average_hr", m_averageHR},
            {"hr_zone", m_zone},
            {"zone_distribution", zoneDistribution(recent)},
            {"members", members}};
}

} // namespace ryvo
