// GUI thread. The engine is the window's own: it lives as long as the application object.
#include "app/DevAutoMix.h"

#include "app/RyvoApp.h"
#include "engine/DJEngine.h"
#include "ui/shell/TeskMainViewModel.h"
#include "platform/Log.h"
#include "platform/decode/AudioFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

namespace ryvo {

QStringList autoMixFiles(const QStringList& arguments) {
    QStringList files;
    const int i = arguments.indexOf(QStringLiteral("--automix"));
    if (i < 0) return files;
    // Stops at the next argument that starts with "--": `--automix a.flac b.flac --after 5` gives
    // the first two files. A file whose own name starts that way needs a path in front, such as
    // "./".
    for (int k = i + 1; k < arguments.size() && !arguments[k].startsWith(QStringLiteral("--")); ++k) files << arguments[k];
    return files;
}

namespace {

// `tracks` must not be empty, as the first one is loaded unconditionally; startDevAutoMix() sees
// to that. The handlers are connected before the load, so the first track's change is counted too.
void playAutoMix(RyvoApp& app, const QVector<TrackPtr>& tracks) {
    DJEngine* engine = app.engine();
    TeskMainViewModel* view = app.mainView();
    if (!engine || !view) return;
    // The files are the library of this run: each read of the window's library would otherwise
    // put the store's tracks in their place.
    engine->setAllTracks(tracks);
    QObject::connect(view, &TeskMainViewModel::libraryChanged, engine, [engine, tracks] { engine->setAllTracks(tracks); });
    engine->setMasterVolume(1.0f);
    const int count = int(tracks.size());
    // Shared by the two handlers below, which go on using it after this function has returned.
    auto played = std::make_shared<QStringList>();
    // Each file once: after the last one the mix ends with it.
    QObject::connect(engine, &DJEngine::currentTrackChanged, engine, [engine, played, count] {
        const TrackPtr t = engine->currentTrack();
        if (!t || played->contains(t->title())) return;
        *played << t->title();
        logLine(QStringLiteral("🎧 --automix: now playing %1 of %2: ").arg(played->size()).arg(count) + t->title());
        if (played->size() >= count) engine->setAutoTransitionEnabled(false);
    });
    // Catches a transition that still begins once the count is reached. The stop is posted rather
    // than called within the engine's own signal.
    QObject::connect(engine, &DJEngine::isTransitioningChanged, engine, [engine, played, count] {
        if (engine->isTransitioning() && played->size() >= count)
            mainthread::post([engine] { engine->stop(); }, engine);
    });
    // A change signal that arrives before playback has begun must not end the run, so the mix has
    // to have played once. Not playing during a transition is not the end either.
    auto started = std::make_shared<bool>(false);
    QObject::connect(engine, &DJEngine::isPlayingChanged, engine, [engine, started] {
        if (engine->isPlaying()) *started = true;
        if (*started && !engine->isPlaying() && !engine->isTransitioning()) {
            logLine(QStringLiteral("🎧 --automix: the mix has ended"));
            mainthread::post([] { QCoreApplication::quit(); });
        }
    });
    // Playback starts from the load's callback, not straight after the call.
    engine->loadSelectedTrack(tracks.first(), [engine] { engine->play(); });
}

} // namespace

bool startDevAutoMix(RyvoApp& app, const QStringList& files) {
    QVector<TrackPtr> tracks;
    for (const QString& path : files) {
        QString error;
        const auto audio = decodeAudioFile(path, &error);
        // An unreadable file is logged and skipped while the others still play. The rate check
        // also protects the division below: 441000 frames at 44100 give 10 s.
        if (!audio || audio->sampleRate <= 0) {
            logLine(QStringLiteral("❌ --automix: cannot read ") + path + QStringLiteral(": ") + error);
            continue;
        }
        auto t = Track::make();
        t->setTitle(QFileInfo(path).completeBaseName());
        t->setDuration(double(audio->frames()) / audio->sampleRate);
        t->setBookmarkData(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
        tracks << t;
    }
    if (tracks.isEmpty()) return false;
    if (app.mainView()) {
        playAutoMix(app, tracks);
        return true;
    }
    // The handler needs its own connection to disconnect itself, but that exists only once
    // connect() returns, hence the shared holder. Without the disconnect, a later change of the
    // main view would start the mix again.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&app, &RyvoApp::mainViewChanged, &app, [&app, tracks, connection] {
        QObject::disconnect(*connection);
        playAutoMix(app, tracks);
    });
    // Says that there are files to play, not that the mix has started.
    return true;
}

} // namespace ryvo
