/*
 * Turns a field chosen at run time into a QVariant. Each fieldValue switch is generated from its
 * record's field list, and the overloads of v convert what the getter returns.
 */
#include "library/RecordValues.h"

namespace ryvo {

namespace {
QVariant v(const QUuid& x) { return x; }
QVariant v(const QString& x) { return x; }
QVariant v(const QUrl& x) { return x; }
QVariant v(const QByteArray& x) { return x; }
QVariant v(qint64 x) { return QVariant::fromValue(x); }
QVariant v(double x) { return x; }
QVariant v(bool x) { return x; }
QVariant v(const QDateTime& x) { return x; }
QVariant v(const QStringList& x) { return x; }
QVariant v(const VocalSegment& s) { return s.toJson().toVariantMap(); }
// Keeps the list's order; an empty list gives an empty QVariantList, which is still a valid
// QVariant. QStringList takes its own overload above.
template <typename T>
QVariant v(const QVector<T>& list) {
    QVariantList out;
    out.reserve(list.size());
    for (const auto& item : list) out.append(v(item));
    return out;
}
template <typename T>
QVariant v(const std::optional<T>& x) {
    return x ? v(*x) : QVariant();
}
} // namespace

QVariant fieldValue(const Track& t, Track::Field f) {
    switch (f) {
// Only the first macro argument is used: an entry named title becomes case Track::Field::title,
// returning v(t.title()). Each listed field therefore needs a getter of the same name, with a type
// v accepts.
#define RYVO_X(name, Name, Type, Storage) \
    case Track::Field::name: return v(t.name());
        RYVO_TRACK_FIELDS(RYVO_X)
#undef RYVO_X
    default: return {};
    }
}

QVariant fieldValue(const Playlist& p, Playlist::Field f) {
    switch (f) {
#define RYVO_X(name, Name, Type, Storage) \
    case Playlist::Field::name: return v(p.name());
        RYVO_PLAYLIST_FIELDS(RYVO_X)
#undef RYVO_X
    default: return {};
    }
}

QVariant fieldValue(const Genre& g, Genre::Field f) {
    switch (f) {
#define RYVO_X(name, Name, Type, Storage) \
    case Genre::Field::name: return v(g.name());
        RYVO_GENRE_FIELDS(RYVO_X)
#undef RYVO_X
    default: return {};
    }
}

} // namespace ryvo
