// The least of the online discovery catalogue that the auto-queue needs: a catalogue item, the
// transient library track made from it, and a client that hands back an item's audio file. The
// catalogue browser and its network client build on these. GUI thread.
#pragma once

#include "library/Track.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>

namespace ryvo {

// One item of the catalogue.
struct DiscoveryTrack {
    QString id;                     // the catalogue's identifier
    QString title;
    QString artist;
    QString genre;
    double bpm = 0;
    QString camelotKey;
    double duration = 0;            // seconds
    std::optional<QUrl> streamURL;  // where its audio is
};

// The id of the track made from a catalogue item: the catalogue id itself when it is a UUID,
// otherwise a name-based UUID of the lower-cased catalogue id. Equal for ids that differ only in
// letter case, so a played or loaded item is recognised by its catalogue id.
QUuid discoveryTrackId(const QString& catalogueId);

// A transient Track for an item and its local audio file; never inserted into the store.
TrackPtr makeDiscoveryTrack(const DiscoveryTrack& item, const QUrl& localURL);

// The catalogue client. downloadTrack answers on the GUI thread with the item's local audio file,
// or with nothing and a description of the failure.
class DiscoveryManager : public QObject {
    Q_OBJECT
public:
    using DownloadDone = std::function<void(std::optional<QUrl> file, QString error)>;
    using QObject::QObject;
    // Without a network client only items whose audio is already a local file can be had; any
    // other item fails as having no stream address.
    virtual void downloadTrack(const DiscoveryTrack& item, DownloadDone done);
};

} // namespace ryvo
