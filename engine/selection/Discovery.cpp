// Catalogue items as transient tracks. GUI thread.
#include "engine/selection/Discovery.h"

#include "platform/MainThread.h"

#include <QFileInfo>

namespace ryvo {

QUuid discoveryTrackId(const QString& catalogueId) {
    const QUuid direct(catalogueId.trimmed());
    // Text that does not parse as a UUID gives a null one and falls through to the name-based id.
    if (!direct.isNull()) return direct;
    // Must stay fixed: another namespace would change every name-based id.
    static const QUuid ns(QStringLiteral("{1903de6d-a57e-45a8-a0a9-201a9ebfc09e}"));
    return QUuid::createUuidV5(ns, catalogueId.trimmed().toLower());
}

// The item's single tempo fills both tempo fields, and its id makes repeated calls for one item
// yield equal track ids.
TrackPtr makeDiscoveryTrack(const DiscoveryTrack& item, const QUrl& localURL) {
    auto t = Track::make();
    t->setId(discoveryTrackId(item.id));
    t->setTitle(item.title);
    t->setArtist(item.artist);
    t->setGenre(item.genre);
    t->setBpm(item.bpm);
    t->setSmartBPM(item.bpm);
    t->setCamelotKey(item.camelotKey);
    t->setDuration(item.duration);
    t->setFilename(localURL.fileName());
    t->setFileURL(localURL);
    return t;
}

void DiscoveryManager::downloadTrack(const DiscoveryTrack& item, DownloadDone done) {
    std::optional<QUrl> file;
    QString error;
    // The path must name an existing regular file; a folder or a missing file takes the error
    // branch.
    if (item.streamURL && item.streamURL->isLocalFile() && QFileInfo(item.streamURL->toLocalFile()).isFile())
        file = *item.streamURL;
    else
        error = QStringLiteral("No stream URL for ") + item.title;
    // Success and failure share this one post, which carries its own copies of the results because
    // the locals end with the call.
    mainthread::post([done = std::move(done), file, error] { done(file, error); }, this);
}

} // namespace ryvo
