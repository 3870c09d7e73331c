// The now-playing card's state over the engine: the current track's texts and tiles, the
// transport, and the seek bar. GUI thread. Track fields are read afresh on every change the
// engine publishes; the card keeps no copy of the engine's state beyond a seek drag in progress,
// which shows where the drag is and seeks once, on release, and the texts it last published, so
// that a change of the store says only what changed in the playing track's record.
// A figure not known yet (no analysis has landed, or it gave none) is shown as unknown, never as
// the record's 0 or the import's stand-in.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace ryvo {

class DJEngine;

class NowPlayingController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window makes the deck views' controllers")
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY trackChanged)
    Q_PROPERTY(QString trackId READ trackId NOTIFY trackChanged)
    Q_PROPERTY(QString title READ title NOTIFY detailsChanged)
    Q_PROPERTY(QString artist READ artist NOTIFY detailsChanged)
    Q_PROPERTY(QString bpmText READ bpmText NOTIFY detailsChanged)
    Q_PROPERTY(QString keyText READ keyText NOTIFY detailsChanged)
    Q_PROPERTY(QString meterText READ meterText NOTIFY detailsChanged)
    Q_PROPERTY(QString genre READ genre NOTIFY detailsChanged)
    Q_PROPERTY(QString energyText READ energyText NOTIFY detailsChanged)
    Q_PROPERTY(QString artworkSource READ artworkSource NOTIFY trackChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY transportChanged)
    Q_PROPERTY(bool isTransitioning READ isTransitioning NOTIFY transportChanged)
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(double duration READ duration NOTIFY positionChanged)
    Q_PROPERTY(double progress READ progress NOTIFY positionChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY positionChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY positionChanged)
    Q_PROPERTY(bool isSeeking READ isSeeking NOTIFY positionChanged)
public:
    explicit NowPlayingController(DJEngine& engine, QObject* parent = nullptr);

    bool hasTrack() const;
    QString trackId() const;
    QString title() const;
    QString artist() const;
    // The tiles: "—" (deck::unknownText) for what is not known; the meter is "4/4" when an
    // analysis found none.
    QString bpmText() const;
    QString keyText() const;
    QString meterText() const;
    QString genre() const;
    QString energyText() const;
    // "image://artwork/<track id>" when the track has artwork bytes, else empty (the placeholder).
    QString artworkSource() const;
    bool isPlaying() const;
    bool isTransitioning() const;
    // The engine's position, or the seek drag's value while a drag is held.
    double position() const;
    // The engine's duration; 0 when it is not a finite positive number.
    double duration() const;
    // Position over max(duration, 1), limited to 0…1: what the bar fills.
    double progress() const;
    QString elapsedText() const;
    QString totalText() const;
    bool isSeeking() const { return m_seeking; }

    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void transition();
    // A seek drag at `fraction` of the bar's width (x ÷ W, any value): the card shows that place;
    // the engine seeks once when the drag ends, to the last place.
    Q_INVOKABLE void dragSeek(double fraction);
    Q_INVOKABLE void endSeek();
    Q_INVOKABLE void cancelSeek();
    // The store's records changed (an analysis landed, a rename): the texts of the playing track
    // are read again and published if any differs.
    void recordsChanged();

Q_SIGNALS:
    // Another track (or none) is current; its texts change with it (detailsChanged too).
    void trackChanged();
    // The texts of the current track (title, artist, tiles) changed.
    void detailsChanged();
    void transportChanged();
    void positionChanged();

private:
    double seekValue(double fraction) const;
    QStringList details() const;

    DJEngine& m_engine;
    bool m_seeking = false;
    double m_seekPosition = 0;
    QStringList m_details;   // as last published
};

} // namespace ryvo
