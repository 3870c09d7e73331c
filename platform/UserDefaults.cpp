/*
 * Holds the settings in memory as a map and mirrors them to one JSON file. The constructor loads
 * the file, reads are answered from the map, and each change rewrites the whole file before the
 * call returns. Encoding tags each value with its type and decoding checks the tag against the
 * payload. The typed getters all go through object(), which copies the value out under the lock,
 * so they convert it without holding the mutex.
 */
#include "platform/UserDefaults.h"

#include "platform/Log.h"
#include "platform/DataFile.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <atomic>

namespace ryvo {

namespace {

// Each value is {"t": type, "v": payload} so the type survives the round trip.
QJsonValue encode(const QVariant& v) {
    QJsonObject o;
    switch (v.typeId()) {
    case QMetaType::Bool: o["t"] = "bool"; o["v"] = v.toBool(); break;
    // Integers are written as decimal text because a JSON reader that uses doubles rounds above
    // 2^53: 9007199254740993 would become 9007199254740992. All widths share one tag and come back
    // as LongLong.
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
        o["t"] = "int"; o["v"] = QString::number(v.toLongLong()); break;
    case QMetaType::Double: case QMetaType::Float: o["t"] = "double"; o["v"] = v.toDouble(); break;
    case QMetaType::QString: o["t"] = "string"; o["v"] = v.toString(); break;
    case QMetaType::QByteArray: o["t"] = "data"; o["v"] = QString::fromLatin1(v.toByteArray().toBase64()); break;
    // Only the instant is kept, in milliseconds; the time zone is not, and the value reads back in
    // local time.
    case QMetaType::QDateTime: o["t"] = "date"; o["v"] = QString::number(v.toDateTime().toMSecsSinceEpoch()); break;
    // Both list types share one tag, so a QStringList comes back as a QVariantList. set() and
    // stringList() rely on this.
    case QMetaType::QStringList: case QMetaType::QVariantList: {
        QJsonArray a;
        for (const QVariant& item : v.toList()) a.append(encode(item));
        o["t"] = "array"; o["v"] = a;
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject m;
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) m[it.key()] = encode(it.value());
        o["t"] = "dict"; o["v"] = m;
        break;
    }
    // Any other type is reduced to its text and reads back as a string.
    default: o["t"] = "string"; o["v"] = v.toString(); break;
    }
    return o;
}

// Gives nothing when tag and payload disagree. For {"t": "int", "v": "12x"} the number fails to
// parse, no later test matches the tag, and the last return is reached.
std::optional<QVariant> decode(const QJsonValue& j) {
    if (!j.isObject()) return std::nullopt;
    const QJsonObject o = j.toObject();
    const QString t = o.value("t").toString();
    const QJsonValue v = o.value("v");
    if (t == "bool" && v.isBool()) return QVariant(v.toBool());
    if (t == "int" && v.isString()) {
        bool ok = false;
        const qlonglong n = v.toString().toLongLong(&ok);
        if (ok) return QVariant(n);
    }
    if (t == "double" && v.isDouble()) return QVariant(v.toDouble());
    if (t == "string" && v.isString()) return QVariant(v.toString());
    if (t == "data" && v.isString()) return QVariant(QByteArray::fromBase64(v.toString().toLatin1()));
    if (t == "date" && v.isString()) return QVariant(QDateTime::fromMSecsSinceEpoch(v.toString().toLongLong()));
    if (t == "array" && v.isArray()) {
        QVariantList list;
        for (const QJsonValue& item : v.toArray()) {
            auto d = decode(item);
            // One bad item rejects the whole list, so no caller gets a list with shifted
            // positions; maps follow the same rule.
            if (!d) return std::nullopt;
            list.append(*d);
        }
        return QVariant(list);
    }
    if (t == "dict" && v.isObject()) {
        QVariantMap map;
        const QJsonObject m = v.toObject();
        for (auto it = m.begin(); it != m.end(); ++it) {
            auto d = decode(it.value());
            if (!d) return std::nullopt;
            map.insert(it.key(), *d);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

// Not owned: whoever installs an override keeps it alive while it is in use.
std::atomic<UserDefaults*> g_standardOverride{nullptr};

} // namespace

// load and save take no lock themselves. Their callers hold the mutex, except the constructor,
// whose object no other thread can know yet. Both may log with the mutex held, so a log hook must
// not call into the same settings object.
struct UserDefaults::Impl {
    QString path;
    mutable QMutex mutex;
    QVariantMap values;

    void load() {
        // Cleared first, so a reload that finds the file missing or unreadable ends with no values
        // rather than the old ones.
        values.clear();
        const datafile::ReadResult file = datafile::read(path, datafile::kSettingsMaxBytes);
        if (file.status == datafile::Status::missing) return;
        // An unreadable file stays where it is; only a refused or malformed one is moved aside
        // below.
        if (file.status == datafile::Status::unreadable) {
            logLine(QStringLiteral("⚠️ UserDefaults: cannot read %1 (%2); using defaults").arg(path, file.error));
            return;
        }
        QJsonParseError err{};
        QJsonDocument doc;
        // Starts with the reader's reason, which covers a file refused for its kind or size;
        // parsing adds a reason only when the bytes were read.
        QString why = file.error;
        if (file.ok()) {
            doc = QJsonDocument::fromJson(file.bytes, &err);
            if (err.error != QJsonParseError::NoError) why = err.errorString();
            else if (!doc.isObject()) why = QStringLiteral("not a JSON object");
        }
        if (!why.isEmpty()) {
            // Keep the damaged file for the user instead of overwriting it with the next write.
            const QString aside = datafile::setAside(path, QStringLiteral("corrupt"));
            logLine(QStringLiteral("⚠️ UserDefaults: settings file %1 is damaged (%2); moved it to %3 and started with defaults")
                        .arg(path, why, aside.isEmpty() ? QStringLiteral("nowhere (it could not be moved)") : aside));
            return;
        }
        const QJsonObject o = doc.object();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // A bad entry costs only itself. It is absent from the map, so the next save writes
            // the file without it.
            if (auto v = decode(it.value())) values.insert(it.key(), *v);
            else logLine(QStringLiteral("⚠️ UserDefaults: ignoring unreadable value for '%1'").arg(it.key()));
        }
    }

    void save() {
        QJsonObject o;
        for (auto it = values.begin(); it != values.end(); ++it) o[it.key()] = encode(it.value());
        // QSaveFile does not create missing folders, which matters on the first save of a new
        // user.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile f(path);
        // The new content goes to a temporary file that replaces the old one at commit. When a
        // step fails, the old file remains and the change lives on in memory only.
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(o).toJson(QJsonDocument::Indented)) < 0 ||
            !f.commit()) {
            logLine(QStringLiteral("❌ UserDefaults: failed to write %1: %2").arg(path, f.errorString()));
        }
    }
};

UserDefaults::UserDefaults(QString filePath) : d(std::make_unique<Impl>()) {
    d->path = std::move(filePath);
    d->load();
}

UserDefaults::~UserDefaults() {
    UserDefaults* self = this;
    // Clears the override only if it is this object, so standard() cannot return a destroyed one
    // and an override installed since stays in place.
    g_standardOverride.compare_exchange_strong(self, nullptr);
}

UserDefaults& UserDefaults::standard() {
    if (UserDefaults* o = g_standardOverride.load()) return *o;
    // Built on the first call made without an override, so a test that installs its own beforehand
    // does not touch the user's file. Never deleted, so it stays usable during shutdown.
    static UserDefaults* app = new UserDefaults(paths::preferencesFile());
    return *app;
}

void UserDefaults::setStandard(UserDefaults* defaults) { g_standardOverride.store(defaults); }

QString UserDefaults::filePath() const { return d->path; }

bool UserDefaults::contains(const QString& key) const {
    QMutexLocker lock(&d->mutex);
    return d->values.contains(key);
}

QVariant UserDefaults::object(const QString& key) const {
    QMutexLocker lock(&d->mutex);
    return d->values.value(key);
}

void UserDefaults::set(const QString& key, const QVariant& value) {
    QMutexLocker lock(&d->mutex);
    // An invalid QVariant means "no value" and removes the key.
    if (!value.isValid()) d->values.remove(key);
    else d->values.insert(key, value.typeId() == QMetaType::QStringList ? QVariant(value.toList()) : value);
    d->save();
}

void UserDefaults::remove(const QString& key) {
    QMutexLocker lock(&d->mutex);
    // Removing an absent key does not rewrite the file.
    if (d->values.remove(key) > 0) d->save();
}

bool UserDefaults::boolValue(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    // A value set as Int stays Int in memory and becomes LongLong once loaded from the file, so
    // both are accepted.
    case QMetaType::LongLong: case QMetaType::Int: return v.toLongLong() != 0;
    case QMetaType::Double: return v.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed().toLower();
        // Text that is not a number converts to 0: " YES " and "2" give true, "0" and "on" give
        // false.
        return s == "true" || s == "yes" || s.toLongLong() != 0;
    }
    default: return false;
    }
}

std::optional<bool> UserDefaults::storedBool(const QString& key) const {
    const QVariant v = object(key);
    // No conversion here: a stored 1 gives no value, though boolValue reads it as true.
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
}

std::optional<QStringList> UserDefaults::stringList(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList out;
    for (const QVariant& item : v.toList()) {
        // A single item of another type makes the whole read fail; an empty list gives an empty
        // result, not a missing one.
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

void UserDefaults::reload() {
    QMutexLocker lock(&d->mutex);
    d->load();
}

} // namespace ryvo
