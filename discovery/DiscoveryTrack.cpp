// Reading and writing the catalogue's records, the filter's query items, and the transient library
// track made from an item. No state, any thread (the track is made on the GUI thread).
#include "discovery/DiscoveryTrack.h"

#include "platform/Clock.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ryvo {

namespace {

using Key = DiscoveryTrack::CodingKeys;

// Indexed by the numeric value of CodingKeys, so the order here must follow that enum entry for
// entry. Two swapped strings would compile and silently read one field's value into another. The
// last two differ from their enum names: streamURL is "audioURL" and coverArtURL is "coverURL".
const char* const kKeys[] = {
    "id", "title", "artist", "genre", "bpm", "key_signature", "camelot_key", "duration", "energy", "danceability",
    "has_vocals", "mood", "subgenre", "album_name", "featured_artists", "record_label", "release_date", "is_explicit",
    "is_featured", "curator_notes", "play_count", "like_count", "audioURL", "coverURL"};
constexpr int kKeyCount = int(sizeof(kKeys) / sizeof(kKeys[0]));
// Catches an entry added or dropped here, but not a change of order, nor a key added to the enum
// alone.
static_assert(kKeyCount == 24);

// Reads one optional member: absent or null leaves it unset; a wrong JSON type fails.
class Reader {
public:
    // Keeps a reference to the object and the bare error pointer, so both must outlive the reader.
    // The error pointer may be null; ok() still reports the failure.
    Reader(const QJsonObject& o, QString* error) : m_o(o), m_error(error) {}
    bool ok() const { return m_ok; }

    // Looks the member up directly instead of through value(), which would fold null into absent
    // and lose the distinction between "missing" and "null" in the message. An empty string is
    // accepted.
    QString required(Key k) {
        const QJsonValue v = m_o.value(DiscoveryTrack::jsonKey(k));
        if (!v.isString()) return fail(k, v.isUndefined() ? "missing" : v.isNull() ? "null" : "not a string"), QString();
        return v.toString();
    }
    // An unset result has two causes, absent or wrong type; ok() tells them apart, so the caller
    // has to test it before using what was read.
    std::optional<QString> string(Key k) {
        const QJsonValue v = value(k);
        if (v.isUndefined()) return std::nullopt;
        if (!v.isString()) return fail(k, "not a string"), std::nullopt;
        return v.toString();
    }
    std::optional<double> number(Key k) {
        const QJsonValue v = value(k);
        if (v.isUndefined()) return std::nullopt;
        if (!v.isDouble()) return fail(k, "not a number"), std::nullopt;
        return v.toDouble();
    }
    std::optional<qint64> integer(Key k) {
        const QJsonValue v = value(k);
        if (v.isUndefined()) return std::nullopt;
        const double d = v.toDouble();
        // 2^63 itself does not fit; every double below it that is whole does.
        if (!v.isDouble() || !std::isfinite(d) || std::floor(d) != d || d < -9223372036854775808.0 ||
            d >= 9223372036854775808.0)
            return fail(k, "not a whole number in range"), std::nullopt;
        // The range check above is what makes this cast defined; converting a double outside the
        // range of qint64 is undefined behaviour.
        return qint64(d);
    }
    std::optional<bool> boolean(Key k) {
        const QJsonValue v = value(k);
        if (v.isUndefined()) return std::nullopt;
        if (!v.isBool()) return fail(k, "not a Boolean"), std::nullopt;
        return v.toBool();
    }

private:
    // Null counts as absent.
    QJsonValue value(Key k) const {
        // Turning null into Undefined lets the optional readers test isUndefined() alone and treat
        // both cases as unset.
        const QJsonValue v = m_o.value(DiscoveryTrack::jsonKey(k));
        return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
    }
    void fail(Key k, const char* why) {
        // Keeps the first failure's reason, since later ones find m_ok already false. A text in
        // "bpm" gives: "bpm" not a number.
        if (m_ok && m_error) *m_error = QStringLiteral("\"%1\" %2").arg(DiscoveryTrack::jsonKey(k), QLatin1String(why));
        m_ok = false;
    }
    const QJsonObject& m_o;
    QString* m_error;
    bool m_ok = true;
};

// An unset optional adds no key at all rather than a null. The converter is passed in so that one
// template serves text, numbers and Booleans.
template <typename T, typename Fn>
void put(QJsonObject& o, Key k, const std::optional<T>& v, Fn convert) {
    if (v) o.insert(DiscoveryTrack::jsonKey(k), convert(*v));
}

} // namespace

// Uses the key as an array index without a bounds check, so a CodingKeys value cast from an
// arbitrary integer must not be passed.
QString DiscoveryTrack::jsonKey(CodingKeys key) { return QLatin1String(kKeys[int(key)]); }

std::optional<DiscoveryTrack::CodingKeys> DiscoveryTrack::codingKey(const QString& text) {
    for (int i = 0; i < kKeyCount; ++i)
        if (text == QLatin1String(kKeys[i])) return CodingKeys(i);
    return std::nullopt;
}

// Reads every field even after one has failed, then decides once at the end. This works because
// the reader keeps the first reason and its failed state sticks. The local fields are not touched
// and keep their defaults.
std::optional<DiscoveryTrack> DiscoveryTrack::fromJson(const QJsonObject& o, QString* error) {
    Reader r(o, error);
    DiscoveryTrack t;
    t.id = r.required(Key::id);
    t.title = r.required(Key::title);
    t.artist = r.required(Key::artist);
    t.genre = r.required(Key::genre);
    t.bpm = r.number(Key::bpm);
    t.keySignature = r.string(Key::keySignature);
    t.camelotKey = r.string(Key::camelotKey);
    t.duration = r.number(Key::duration);
    t.energy = r.number(Key::energy);
    t.danceability = r.number(Key::danceability);
    t.hasVocals = r.boolean(Key::hasVocals);
    t.mood = r.string(Key::mood);
    t.subgenre = r.string(Key::subgenre);
    t.albumName = r.string(Key::albumName);
    t.featuredArtists = r.string(Key::featuredArtists);
    t.recordLabel = r.string(Key::recordLabel);
    t.releaseDate = r.string(Key::releaseDate);
    t.isExplicit = r.boolean(Key::isExplicit);
    t.isFeatured = r.boolean(Key::isFeatured);
    t.curatorNotes = r.string(Key::curatorNotes);
    t.playCount = r.integer(Key::playCount);
    t.likeCount = r.integer(Key::likeCount);
    t.streamURL = r.string(Key::streamURL);
    t.coverArtURL = r.string(Key::coverArtURL);
    if (!r.ok()) return std::nullopt;
    return t;
}

// The four required texts are written even when empty, because fromJson() refuses an object that
// lacks one of them.
QJsonObject DiscoveryTrack::toJson() const {
    QJsonObject o;
    const auto text = [](const QString& s) { return QJsonValue(s); };
    const auto number = [](double d) { return QJsonValue(d); };
    const auto integer = [](qint64 i) { return QJsonValue(i); };
    const auto boolean = [](bool b) { return QJsonValue(b); };
    o.insert(jsonKey(Key::id), id);
    o.insert(jsonKey(Key::title), title);
    o.insert(jsonKey(Key::artist), artist);
    o.insert(jsonKey(Key::genre), genre);
    put(o, Key::bpm, bpm, number);
    put(o, Key::keySignature, keySignature, text);
    put(o, Key::camelotKey, camelotKey, text);
    put(o, Key::duration, duration, number);
    put(o, Key::energy, energy, number);
    put(o, Key::danceability, danceability, number);
    put(o, Key::hasVocals, hasVocals, boolean);
    put(o, Key::mood, mood, text);
    put(o, Key::subgenre, subgenre, text);
    put(o, Key::albumName, albumName, text);
    put(o, Key::featuredArtists, featuredArtists, text);
    put(o, Key::recordLabel, recordLabel, text);
    put(o, Key::releaseDate, releaseDate, text);
    put(o, Key::isExplicit, isExplicit, boolean);
    put(o, Key::isFeatured, isFeatured, boolean);
    put(o, Key::curatorNotes, curatorNotes, text);
    put(o, Key::playCount, playCount, integer);
    put(o, Key::likeCount, likeCount, integer);
    put(o, Key::streamURL, streamURL, text);
    put(o, Key::coverArtURL, coverArtURL, text);
    return o;
}

// These spellings go into the query and are matched again by discoverySortOrderFromRaw(), so
// changing one affects both directions.
QString rawValue(DiscoverySortOrder order) {
    switch (order) {
    case DiscoverySortOrder::newest: return QStringLiteral("newest");
    case DiscoverySortOrder::popular: return QStringLiteral("popular");
    case DiscoverySortOrder::bpmAsc: return QStringLiteral("bpm_asc");
    case DiscoverySortOrder::bpmDesc: return QStringLiteral("bpm_desc");
    case DiscoverySortOrder::energyDesc: return QStringLiteral("energy_desc");
    }
    // Reached only by a value outside the enum, such as one cast from an integer.
    return QStringLiteral("newest");
}

QString displayName(DiscoverySortOrder order) {
    switch (order) {
    case DiscoverySortOrder::newest: return QStringLiteral("Newest");
    case DiscoverySortOrder::popular: return QStringLiteral("Popular");
    case DiscoverySortOrder::bpmAsc: return QStringLiteral("BPM ↑");
    case DiscoverySortOrder::bpmDesc: return QStringLiteral("BPM ↓");
    case DiscoverySortOrder::energyDesc: return QStringLiteral("Energy ↓");
    }
    return QStringLiteral("Newest");
}

// discoverySortOrderFromRaw() searches this list, so a new sort order must be added here as well
// as to the two switches, or its raw text will not be recognised.
const QVector<DiscoverySortOrder>& allDiscoverySortOrders() {
    static const QVector<DiscoverySortOrder> all{DiscoverySortOrder::newest, DiscoverySortOrder::popular,
                                                 DiscoverySortOrder::bpmAsc, DiscoverySortOrder::bpmDesc,
                                                 DiscoverySortOrder::energyDesc};
    return all;
}

std::optional<DiscoverySortOrder> discoverySortOrderFromRaw(const QString& raw) {
    for (DiscoverySortOrder o : allDiscoverySortOrders())
        if (rawValue(o) == raw) return o;
    return std::nullopt;
}

QString discoveryDecimal(double value) {
    // QString::number ignores the user's locale, so the separator is a dot even where decimals are
    // written with a comma.
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // A whole number gets a fraction: 1 becomes "1.0", while 0.5 stays "0.5". Exponent forms,
    // infinity and NaN are left as they are, since appending ".0" would spoil them.
    if (std::isfinite(value) && !s.contains(u'.') && !s.contains(u'e')) s += QStringLiteral(".0");
    return s;
}

// With genre "House", bpmMin 120 and energyMin 1, the items are genre=House, bpm_min=120,
// energy_min=1.0 and sort=newest. The values are plain text, not percent-encoded here.
QVector<QPair<QString, QString>> DiscoveryFilter::queryItems() const {
    QVector<QPair<QString, QString>> items;
    // An empty text counts as no criterion, the same as an unset one.
    const auto text = [&](const char* name, const std::optional<QString>& v) {
        if (v && !v->isEmpty()) items.append({QLatin1String(name), *v});
    };
    text("genre", genre);
    text("subgenre", subgenre);
    if (bpmMin) items.append({QStringLiteral("bpm_min"), QString::number(*bpmMin)});
    if (bpmMax) items.append({QStringLiteral("bpm_max"), QString::number(*bpmMax)});
    text("mood", mood);
    if (energyMin) items.append({QStringLiteral("energy_min"), discoveryDecimal(*energyMin)});
    // Has three states: unset sends nothing, while false is sent as a criterion of its own.
    // featuredOnly has two, and its false sends nothing.
    if (hasVocals) items.append({QStringLiteral("has_vocals"), *hasVocals ? QStringLiteral("true") : QStringLiteral("false")});
    if (featuredOnly) items.append({QStringLiteral("featured"), QStringLiteral("true")});
    items.append({QStringLiteral("sort"), rawValue(sort)});
    return items;
}

std::optional<DiscoverResponse> DiscoverResponse::fromJson(const QJsonObject& o, QString* error, QStringList* skipped,
                                                          qsizetype maxEntries) {
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    const QJsonValue success = o.value(QStringLiteral("success"));
    const QJsonValue tracks = o.value(QStringLiteral("tracks"));
    const QJsonValue count = o.value(QStringLiteral("count"));
    if (!success.isBool()) return fail(QStringLiteral("\"success\" missing or not a Boolean"));
    if (!tracks.isArray()) return fail(QStringLiteral("\"tracks\" missing or not an array"));
    const double c = count.toDouble();
    // The count is checked for form only; it may be negative and is not compared with the length
    // of "tracks".
    if (!count.isDouble() || !std::isfinite(c) || std::floor(c) != c || std::fabs(c) >= 9223372036854775808.0)
        return fail(QStringLiteral("\"count\" missing or not a whole number"));

    DiscoverResponse r;
    r.success = success.toBool();
    r.count = qint64(c);
    const QJsonArray items = tracks.toArray();
    r.entryCount = items.size();
    // With maxEntries 60, a reply of 75 entries gives entryCount 75 and entriesRead 60; a reply of
    // 25 gives 25 for both.
    r.entriesRead = maxEntries >= 0 ? std::min(maxEntries, r.entryCount) : r.entryCount;
    for (qsizetype i = 0; i < r.entriesRead; ++i) {
        // This reason stands when the entry is not an object; otherwise a failing fromJson()
        // overwrites it.
        QString why = QStringLiteral("not an object");
        std::optional<DiscoveryTrack> t;
        if (items[i].isObject()) t = DiscoveryTrack::fromJson(items[i].toObject(), &why);
        if (t) r.tracks.append(std::move(*t));
        else if (skipped) {
            // toObject() on a non-object gives an empty object, so the id is empty and its bracket
            // is left out. Typical line: item 3 (id abc): "bpm" not a number, with items counted
            // from 0.
            const QString id = items[i].toObject().value(QStringLiteral("id")).toString();
            skipped->append(QStringLiteral("item %1%2: %3")
                                .arg(i)
                                .arg(id.isEmpty() ? QString() : QStringLiteral(" (id ") + id + u')')
                                .arg(why));
        }
    }
    // A reply whose "success" is false is still returned; the caller has to look at the flag.
    return r;
}

QJsonObject DiscoverResponse::toJson() const {
    QJsonArray items;
    for (const DiscoveryTrack& t : tracks) items.append(t.toJson());
    return QJsonObject{{QStringLiteral("success"), success}, {QStringLiteral("tracks"), items},
                       {QStringLiteral("count"), count}};
}

QUuid discoveryTrackId(const QString& catalogueId) {
    const QUuid direct(catalogueId.trimmed());
    if (!direct.isNull()) return direct;
    // The fixed namespace makes the same id give the same UUID in every run, so changing it would
    // change the identity of every item whose id is not a UUID.
    static const QUuid ns(QStringLiteral("{1903de6d-a57e-45a8-a0a9-201a9ebfc09e}"));
    return QUuid::createUuidV5(ns, catalogueId.trimmed().toLower());
}

namespace {
// The identities of tracks made from catalogue items; they are few, and an identity is never reused
// by a library track.
std::mutex g_madeLock;
// Guarded by g_madeLock. Entries are not removed, so the set holds one identity per distinct item
// made, however often it is made again.
QSet<QUuid> g_made;
} // namespace

// Compares identities, not objects: another Track object carrying the same id also counts.
bool isFromDiscovery(const Track& track) {
    std::lock_guard<std::mutex> lock(g_madeLock);
    return g_made.contains(track.id());
}

TrackPtr makeDiscoveryTrack(const DiscoveryTrack& item, const QUrl& localURL) {
    auto t = Track::make();
    t->setId(discoveryTrackId(item.id));
    {
        // Registered before the track is returned, so a caller never holds one that
        // isFromDiscovery() denies. The lock covers just the insertion.
        std::lock_guard<std::mutex> lock(g_madeLock);
        g_made.insert(t->id());
    }
    t->setFilename(item.artist + QStringLiteral(" - ") + item.title + QStringLiteral(".mp3"));
    t->setFileURL(localURL);
    t->setTitle(item.title);
    t->setArtist(item.artist);
    t->setAlbum(item.albumName);
    const double bpm = item.bpm.value_or(0.0);
    t->setBpm(bpm);
    t->setSmartBPM(bpm);
    t->setCamelotKey(item.camelotKey.value_or(QString()));
    t->setKeySignature(item.keySignature);
    // A missing energy becomes the middle value 0.5, whereas danceability and mood are passed on
    // unset.
    t->setEnergy(item.energy.value_or(0.5));
    t->setDanceability(item.danceability);
    t->setMood(item.mood);
    t->setGenre(item.genre);
    t->setSubgenre(item.subgenre);
    // A duration of 210 gives cues at 0, 16 and 210 seconds. Without one, the duration and the out
    // cue are both 0.
    const double duration = item.duration.value_or(0.0);
    t->setDuration(duration);
    t->setCueIn(0.0);
    t->setCueDrop(16.0);
    t->setCueOut(duration);
    t->setAddedDate(Clock::shared().currentDateTime());
    return t;
}

} // namespace ryvo
