// The group class of the watch server: members who report their heart rate, the class average
// every 5 s and its zone. Plain state with the time passed in (seconds on the process clock), so
// the rules are checked without sockets or timers. GUI thread (the server's owner).
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>
#include <optional>

namespace ryvo {

struct ClassMember {
    QString id;
    QString name;
    int heartRate = 0;
    QString activity = QStringLiteral("unknown");
    double lastUpdate = 0;   // clock seconds
};

class GroupClass {
public:
    // Bounds on what peers may put into the class (it is shown to every watch and advertised).
    static constexpr int kMaxMembers = 64;
    static constexpr int kMaxIdBytes = 64;
    static constexpr int kMaxNameChars = 64;
    static constexpr int kMaxClassIdBytes = 64;
    static constexpr double kRecentSeconds = 30;
    static constexpr double kStaleSeconds = 60;

    struct JoinResult {
        bool accepted = false;
        QString error;     // why not accepted
        QString classId;   // the class actually joined
        bool rejoined = false;
    };
    // Checks a join body: "member_id" and "name" text within bounds, an optional "class_id".
    // Returns the error text for a body that cannot join, none for one that can.
    static std::optional<QString> validateJoin(const QJsonObject& body);
    // A class id a peer may name: 1–64 bytes of printable ASCII without "=" (it goes into a
    // TXT string "class_id=<id>").
    static bool isValidClassId(const QString& id);

    JoinResult join(const QJsonObject& body, double now);
    // A member's reading; registers an unknown member while there is room. False when ignored.
    bool updateHeartRate(const QJsonObject& body, double now);

    struct Update {
        int average = 0;
        QString zone, previousZone;
        int freshMembers = 0;
        bool reportToEngine = false;   // two or more fresh members
    };
    // The 5 s step: drops members silent for more than 60 s, then averages the fresh ones.
    // None when no member is fresh.
    std::optional<Update> periodicUpdate(double now);

    QJsonObject status(double now) const;
    static QJsonObject zoneDistribution(const QVector<ClassMember>& members);
    QVector<ClassMember> recentMembers(double now) const;

    const std::optional<QString>& classId() const { return m_classId; }
    const QVector<ClassMember>& members() const { return m_members; }
    int averageHR() const { return m_averageHR; }
    const QString& zone() const { return m_zone; }

private:
    std::optional<QString> m_classId;
    QVector<ClassMember> m_members;
    int m_averageHR = 0;
    QString m_zone = QStringLiteral("resting");
};

} // namespace ryvo
