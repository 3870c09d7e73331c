/*
 * Implements what the track's field list cannot generate as plain accessors. Reading an on-demand
 * field that is marked as waiting goes through faultIn, which asks the context for the value and
 * clears the mark; markPendingFields sets those marks. Each generated setter ends in touch, which
 * passes the change on to the context. The remaining methods derive answers from stored fields:
 * matching keys and meters, and the vocal timeline kept as JSON.
 */
#include "library/Track.h"

#include "library/ModelStore.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace ryvo {

// The setters store the value first, so the context hears of a record that already holds it. A
// record without a context still collects its changed bits.
void PersistentRecord::touch(int field) {
    m_store.changed.set(size_t(field));
    m_store.idListTextSize = -1;
    if (m_store.context) m_store.context->noteRecordChanged(this);
}

// Fills the members directly instead of through the setters, so touch does not run and no field is
// marked as changed.
TrackPtr Track::make() {
    auto t = std::make_shared<Track>();
    t->m_id = QUuid::createUuid();
    t->m_addedDate = Clock::shared().currentDateTime();
    t->m_rating = 0;
    t->m_playCount = 0;
    t->m_bpmLock = false;
    t->m_keyLock = false;
    return t;
}

// The names expand from the same list as the Field enum, so the enum value is the index. Count has
// no name.
const char* Track::fieldName(Field f) {
    static const char* names[] = {
#define RYVO_X(name, Name, Type, Storage) #name,
        RYVO_TRACK_FIELDS(RYVO_X)
#undef RYVO_X
    };
    return names[int(f)];
}

// The storage word of each field is pasted onto RYVO_IS_LAZY_ to pick its answer, so a new storage
// kind needs a macro here too.
bool Track::isLoadedOnDemand(Field f) {
    switch (f) {
#define RYVO_IS_LAZY_Column false
#define RYVO_IS_LAZY_External true
#define RYVO_IS_LAZY_Lazy true
#define RYVO_X(name, Name, Type, Storage) case Field::name: return RYVO_IS_LAZY_##Storage;
        RYVO_TRACK_FIELDS(RYVO_X)
#undef RYVO_X
    case Field::Count: break;
    }
    return false;
}

bool Track::hasArtwork() const {
    // Without a context this falls through to the getter, which clears the mark and reports
    // whatever the record holds.
    if (m_artworkDataFaulted)
        if (ModelContext* ctx = modelContext()) return ctx->hasArtwork(*this);
    const std::optional<QByteArray>& art = artworkData();
    return art && !art->isEmpty();
}

void Track::faultIn(int field) const {
    ModelContext* ctx = modelContext();
    if (field == int(Field::artworkData)) {
        // Cleared before the load, so a cover that cannot be loaded is not asked for again on
        // every read.
        m_artworkDataFaulted = false;
        if (ctx) m_artworkData = ctx->loadArtwork(*this);
        return;
    }
    // The list fields come together: whoever reads a beat grid usually reads the others soon.
    if (ctx) ctx->loadPendingFields(*this);
    // Whatever could not be read (no context, a row gone) stays as it is: absent.
#define RYVO_CLEAR_Column(name)
// Loading the lists does not bring the cover, so its mark has to stay.
#define RYVO_CLEAR_External(name)
#define RYVO_CLEAR_Lazy(name) m_##name##Faulted = false;
#define RYVO_X(name, Name, Type, Storage) RYVO_CLEAR_##Storage(name)
    RYVO_TRACK_FIELDS(RYVO_X)
#undef RYVO_X
}

// A field in `keep` has its mark cleared, not left as it was. Only marks change; values already in
// memory are not wiped.
void Track::markPendingFields(const std::bitset<64>& keep) const {
#define RYVO_MARK_Column(name)
#define RYVO_MARK_External(name) m_##name##Faulted = !keep.test(size_t(Field::name));
#define RYVO_MARK_Lazy(name) RYVO_MARK_External(name)
#define RYVO_X(name, Name, Type, Storage) RYVO_MARK_##Storage(name)
    RYVO_TRACK_FIELDS(RYVO_X)
#undef RYVO_X
}

void Track::loadPendingFields() const {
    artworkData();
    beatGrid();
}

const QHash<QString, QStringList>& Track::camelotCompatibilityTable() {
    // Built once (thread-safe static initialisation): itself, next number, previous number, other letter.
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> t;
        for (int n = 1; n <= 12; ++n) {
            // Both neighbours wrap around the wheel of twelve: 12 goes up to 12 % 12 + 1 = 1, and
            // 1 goes down to 11 % 12 + 1 = 12.
            const int up = n % 12 + 1;
            const int down = (n + 10) % 12 + 1;
            for (QChar letter : {QChar('A'), QChar('B')}) {
                const QChar other = letter == 'A' ? QChar('B') : QChar('A');
                t.insert(QString::number(n) + letter, {QString::number(n) + letter, QString::number(up) + letter,
                                                       QString::number(down) + letter, QString::number(n) + other});
            }
        }
        return t;
    }();
    return table;
}

QSet<QString> Track::compatibleKeys() const {
    const auto& table = camelotCompatibilityTable();
    auto it = table.constFind(m_camelotKey);
    if (it == table.constEnd()) return {m_camelotKey};
    return QSet<QString>(it->begin(), it->end());
}

bool Track::isTimeSignatureCompatible(const Track& other) const {
    const QString a = m_timeSignature.value_or(QStringLiteral("4/4"));
    const QString b = other.m_timeSignature.value_or(QStringLiteral("4/4"));
    if (a == b) return true;
    return (a == "4/4" && b == "6/8") || (a == "6/8" && b == "4/4");
}

std::optional<QVector<double>> Track::vocalTimeline() const {
    const std::optional<QByteArray>& data = vocalTimelineData();
    if (!data) return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    QVector<double> out;
    const QJsonArray a = doc.array();
    out.reserve(a.size());
    for (const QJsonValue& v : a) {
        // One entry that is not a number voids the whole timeline, since skipping it would shift
        // the later values.
        if (!v.isDouble()) return std::nullopt;
        out.append(v.toDouble());
    }
    return out;
}

void Track::setVocalTimeline(const std::optional<QVector<double>>& timeline) {
    if (!timeline) {
        // The data field itself stays present here; vocalTimeline() reads it as absent because
        // null is not an array.
        setVocalTimelineData(QByteArray("null"));
        return;
    }
    QByteArray json;
    json.reserve(timeline->size() * 8 + 2);
    json.append('[');
    for (qsizetype i = 0; i < timeline->size(); ++i) {
        const double v = (*timeline)[i];
        if (!std::isfinite(v)) {
            // Gives up the text built so far, as JSON has no form for NaN or infinity.
            setVocalTimelineData(std::nullopt);
            return;
        }
        if (i) json.append(',');
        // Shortest text that reads back as the same double.
        json.append(QByteArray::number(v, 'g', QLocale::FloatingPointShortest));
    }
    // An empty timeline ends up as "[]" and reads back as an empty list, distinct from an absent
    // one.
    json.append(']');
    setVocalTimelineData(json);
}

} // namespace ryvo
