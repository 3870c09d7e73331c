// Typed user settings that keep each value's type across restarts (a Boolean reads back as a
// Boolean, bytes as bytes), unlike INI files. Stored as one JSON document of tagged values and
// written atomically on every change. Thread-safe.
//
// Supported value types: bool, integers, double, QString, QByteArray (data), QDateTime, and lists
// and maps of those.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

namespace ryvo {

class UserDefaults {
public:
    explicit UserDefaults(QString filePath);
    ~UserDefaults();

    // The application's settings (Paths::preferencesFile()), unless a test installed another.
    static UserDefaults& standard();
    static void setStandard(UserDefaults* defaults);   // nullptr restores the application's own

    QString filePath() const;
    bool contains(const QString& key) const;
    QVariant object(const QString& key) const;         // invalid when missing
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Loose Boolean read: a stored Boolean, a number (non-zero) or the strings "true"/"yes"/"1";
    // anything else, or a missing key, is false.
    bool boolValue(const QString& key) const;
    // Strict reads: a value only when one of exactly that type is stored.
    std::optional<bool> storedBool(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;   // a list whose items are all strings

    // Re-reads the file (another process or a test may have written it).
    void reload();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ryvo
