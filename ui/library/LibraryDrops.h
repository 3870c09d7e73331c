// The library's drop targets for QML (a singleton, GUI thread): the sidebar takes audio files and
// folders to import, a playlist header takes a track dragged out of a row. Which drops count is
// decided in DropPayload.h; this object only gathers the drop's data, reads the files on a worker
// and hands the result to the main window's handlers.
//
// From QML:
//   sidebar DropArea     onEntered: drag.accepted = LibraryDrops.holdsImportable(drag.urls)
//                        onDropped: drop.accepted = LibraryDrops.importDrop(mainView, drop.urls)
//   row drag             Drag.mimeData: { "text/plain": LibraryDrops.trackDragText(trackId) }
//   playlist header      onEntered: drag.accepted = LibraryDrops.holdsLibraryTrack(mainView, drag.text)
//                        onDropped: drop.accepted = LibraryDrops.dropOnPlaylist(mainView, drop.text, playlistId)
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace ryvo {

class TeskMainViewModel;
Q_MOC_INCLUDE("ui/shell/TeskMainViewModel.h")

class LibraryDrops : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit LibraryDrops(QObject* parent = nullptr) : QObject(parent) {}

    // Whether a drag carrying these URLs may hold an audio file or folder the library can import,
    // by the names alone and a bounded number of folder looks: no file is read on the GUI thread
    // (drops::mayHoldImportable).
    Q_INVOKABLE bool holdsImportable(const QList<QUrl>& urls) const;
    // The sidebar's drop. Refused (false, nothing logged) unless holdsImportable. Otherwise the URLs
    // are sorted by their contents on a worker; back on the GUI thread the audio files go to the
    // window's dropped-file import first, then the first folder to its folder import (or the log
    // says that nothing in the drop can be imported).
    Q_INVOKABLE bool importDrop(ryvo::TeskMainViewModel* view, const QList<QUrl>& urls);

    // The text a row's drag carries for a track id: the id's 36 characters in upper case.
    Q_INVOKABLE static QString trackDragText(const QString& trackId);
    // Whether the dragged text names a track of the whole library (not only of one section).
    Q_INVOKABLE bool holdsLibraryTrack(ryvo::TeskMainViewModel* view, const QString& text) const;
    // A drop on a playlist's header: the named library track joins the playlist. The "Dropped" line
    // is written once the playlist is saved with the track in it; false when the text names no
    // library track, the playlist is gone or the save failed.
    Q_INVOKABLE bool dropOnPlaylist(ryvo::TeskMainViewModel* view, const QString& text, const QString& playlistId);

Q_SIGNALS:
    // A sidebar drop was sorted and handed on (for tools and tests).
    void fileDropHandled(int audioFiles, int folders);
};

} // namespace ryvo
