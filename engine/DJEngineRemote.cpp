// The remote-command dispatcher: the one entry through which the voice backend and the watches
// drive the engine. Each command word maps to engine operations or to a notification the main
// window acts on; loads run after the call returns and start playback only when they succeeded.
// GUI thread.
#include "engine/DJEngine.h"
#include "engine/RemoteControl.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <cmath>

namespace ryvo {

namespace {
// Posts with a null sender, so observers have only the name and the info map to go by.
void post(const QString& name, const QVariantMap& info) { NotificationCenter::defaultCenter().post(name, nullptr, info); }
} // namespace

// The serial taken here is compared twice: before loading, so a superseded request starts no load,
// and when the load ends, so it leaves playback alone. If two quick calls take serials 7 and 8,
// the task holding 7 finds 8 and returns.
void DJEngine::loadForRemote(const TrackPtr& track, RemotePlay after) {
    // One remote load at a time: a newer play command supersedes one whose load is still running,
    // so two quick requests never end in two toggles.
    const quint64 serial = ++m_remoteLoadSerial;
    // The engine may be destroyed before the posted task or the load's completion runs, so both
    // test this pointer before touching a member.
    QPointer<DJEngine> weak(this);
    mainthread::post([weak, track, after, serial] {
        if (!weak || weak->m_remoteLoadSerial != serial) return;
        weak->loadSelectedTrack(track, [weak, track, after, serial] {
            if (!weak) return;
            DJEngine& e = *weak;
            if (e.m_remoteLoadSerial != serial) {
                logLine(QStringLiteral("🔗 Remote load of '") + track->title() + QStringLiteral("' superseded by a newer command"));
                return;
            }
            // The completion receives no success flag, so success is read from the engine's state:
            // deck 1 must hold this very track and have an open file. Without the check, a failed
            // load could toggle whatever was there before.
            const bool loaded = e.m_deck1Track == track && e.m_decks[0].file;
            if (!loaded) {
                logLine(QStringLiteral("🔗 Remote load of '") + track->title() + QStringLiteral("' failed — playback not started"));
                return;
            }
            // The playing state is read now, after the load, not when the command came. With
            // playIfStopped an engine that is already playing is left alone, where a plain toggle
            // would pause it.
            if (after == RemotePlay::toggle || (after == RemotePlay::playIfStopped && !e.m_isPlaying)) e.togglePlayPause();
        });
    }, this);
}

// Words are compared exactly, including case, and the first match handles the command. There is no
// return value: rejected input ends in an early return, in some branches without a log line.
void DJEngine::handleRemoteCommand(const QString& command, const QVariantMap& data) {
    using remote::number;
    using remote::text;

    if (command == QLatin1String("play_genre")) {
        const auto genre = text(data, QStringLiteral("genre"));
        // Blank text counts as missing, but trimming serves only this test: the genre is passed on
        // as it was received.
        if (data.isEmpty() || !genre || genre->trimmed().isEmpty()) {
            logLine(QStringLiteral("🔗 Wembo play_genre: no genre specified"));
            return;
        }
        const QString mode = text(data, QStringLiteral("mode")).value_or(QStringLiteral("transition"));
        const auto target = number(data, QStringLiteral("target_bpm"));
        // A missing target_bpm means any tempo is fine, while one that is present but not sane
        // drops the whole command, not just the field.
        if (target && !remote::isSaneTempo(*target)) {
            logLine(QStringLiteral("🔗 Wembo play_genre: target_bpm %1 is not a tempo — ignored").arg(*target));
            return;
        }
        // The log shows the tempo cut to a whole number, while the notification carries it in
        // full: 127.6 is logged as 127 and posted as 127.6.
        logLine(QStringLiteral("🔗 Wembo says: play ") + *genre + QStringLiteral(" (mode: ") + mode + QStringLiteral(", targetBPM: ") +
                (target ? QString::number(qint64(*target)) : QStringLiteral("any")) + QStringLiteral(")"));
        QVariantMap info{{"genre", *genre}};
        if (target) info.insert("target_bpm", *target);
        // Just the exact word stop_and_play selects WemboPlayGenre. A missing mode, which defaults
        // to transition above, and an unknown one both end up as WemboGenreTransition.
        post(mode == QLatin1String("stop_and_play") ? QStringLiteral("WemboPlayGenre") : QStringLiteral("WemboGenreTransition"), info);
    } else if (command == QLatin1String("transition_now")) {
        logLine(QStringLiteral("🔗 Wembo says: transition now"));
        triggerTransition();
    } else if (command == QLatin1String("toggle_play")) {
        logLine(QStringLiteral("🔗 Watch says: toggle play/pause"));
        togglePlayPause();
    } else if (command == QLatin1String("skip")) {
        logLine(QStringLiteral("🔗 Watch says: skip (transition now)"));
        triggerTransition();
    } else if (command == QLatin1String("previous")) {
        logLine(QStringLiteral("🔗 Watch says: previous (restart track)"));
        // This reloads the current track rather than stepping back through the play history. It
        // uses playIfStopped so that a track still playing after the reload is not paused by the
        // command; with no current track nothing happens.
        if (m_currentTrack) loadForRemote(m_currentTrack, RemotePlay::playIfStopped);
    } else if (command == QLatin1String("toggle_dj_mode")) {
        logLine(QStringLiteral("🔗 Watch says: toggle DJ mode"));
        setMixingIntensity(m_mixingIntensity == MixingIntensity::djMix ? MixingIntensity::intelligentCrossfade : MixingIntensity::djMix);
    } else if (command == QLatin1String("like_track")) {
        logLine(QStringLiteral("🔗 Watch says: like current track"));
    } else if (command == QLatin1String("dislike_track")) {
        logLine(QStringLiteral("🔗 Watch says: dislike — skipping"));
        triggerTransition();
    } else if (command == QLatin1String("play_playlist")) {
        const auto name = text(data, QStringLiteral("playlist"));
        if (!name || name->trimmed().isEmpty()) return;
        logLine(QStringLiteral("🔗 Watch says: play playlist '") + *name + QStringLiteral("'"));
        // The name is not checked against the engine's playlists here; whoever observes the
        // notification has to resolve it.
        post(QStringLiteral("WemboPlayPlaylist"), {{"playlist", *name}});
    } else if (command == QLatin1String("set_bpm")) {
        handleBiometricBPM(data);
    } else if (command == QLatin1String("pause")) {
        logLine(QStringLiteral("🔗 Wembo says: pause"));
        // The guard makes a repeated pause harmless: without it, the second one would toggle
        // playback back on. The resume branch mirrors it.
        if (m_isPlaying) togglePlayPause();
    } else if (command == QLatin1String("resume")) {
        logLine(QStringLiteral("🔗 Wembo says: resume"));
        if (!m_isPlaying) togglePlayPause();
    } else if (command == QLatin1String("play_track") || command == QLatin1String("queue_next")) {
        // Both commands share the title lookup and the playlist context, and differ in the last
        // step: play_track loads the track to start it, queue_next makes it the next track.
        const bool play = command == QLatin1String("play_track");
        const auto name = text(data, QStringLiteral("track_name"));
        if (data.isEmpty() || !name || name->trimmed().isEmpty()) {
            if (play) logLine(QStringLiteral("🔗 Wembo play_track: no track_name specified"));
            return;
        }
        logLine(play ? QStringLiteral("🔗 Wembo says: play track '") + *name + QStringLiteral("'")
                     : QStringLiteral("🔗 Watch says: queue next '") + *name + QStringLiteral("'"));
        // With a library snapshot this is a case-insensitive substring search that returns the
        // first match in library order, so "one" can find "Someone" ahead of an exact title
        // further down.
        const TrackPtr track = libraryTrackTitled(*name);
        if (!track) {
            logLine(play ? QStringLiteral("🔗 Wembo: No track found matching '") + *name + QStringLiteral("'")
                         : QStringLiteral("🔗 Watch: No track found matching '") + *name + QStringLiteral("' for queue"));
            return;
        }
        auto playlist = text(data, QStringLiteral("playlist_name"));
        // A blank hint is turned into no hint. setPlaylistContext then takes the first playlist
        // that contains the track, as it also does when a hint matches none.
        if (playlist && playlist->trimmed().isEmpty()) playlist.reset();
        if (play) logLine(QStringLiteral("🔗 Wembo: Found track '") + track->title() + QStringLiteral("' — loading"));
        // The context has to be set before queueNext, because the queue rebuild started there
        // reads the mixing mode and current playlist; in the other order Up Next would be planned
        // for the old context.
        setPlaylistContext(track, playlist);
        if (play) loadForRemote(track, RemotePlay::toggle);
        else queueNext(track);
    } else if (command == QLatin1String("restart_track")) {
        logLine(QStringLiteral("🔗 Wembo says: restart track from beginning"));
        if (m_currentTrack) loadForRemote(m_currentTrack, RemotePlay::toggle);
    } else if (command == QLatin1String("set_energy")) {
        handleBiometricEnergy(data);
    } else if (command == QLatin1String("set_duration")) {
        const auto value = text(data, QStringLiteral("duration"));
        if (!value) return;
        logLine(QStringLiteral("🔗 Wembo says: set duration to ") + *value);
        static const QHash<QString, TransitionTiming> words{{"quick", TransitionTiming::quickMix},
                                                           {"short", TransitionTiming::shortPlay},
                                                           {"normal", TransitionTiming::normal},
                                                           {"extended", TransitionTiming::extended}};
        // The test is needed because QHash::value returns a default-constructed timing for an
        // absent key, so an unknown word would silently change the setting.
        if (!words.contains(*value)) {
            logLine(QStringLiteral("🔗 Unknown duration: ") + *value);
            return;
        }
        setTransitionSpeed(words.value(*value));
    } else if (command == QLatin1String("set_mix_mode")) {
        const auto value = text(data, QStringLiteral("mix_mode"));
        if (!value) return;
        logLine(QStringLiteral("🔗 Wembo says: set mix mode to ") + *value);
        // Unlike setPlaylistContext, which only publishes the mode, setMixingMode also regenerates
        // the queue and, outside a transition, clears the idle deck and the next track, even if
        // the mode was already set.
        if (*value == QLatin1String("current_playlist")) setMixingMode(MixingMode::currentPlaylist);
        else if (*value == QLatin1String("all_playlists")) setMixingMode(MixingMode::allPlaylists);
        else logLine(QStringLiteral("🔗 Unknown mix mode: ") + *value);
    } else if (command == QLatin1String("set_mixing_style")) {
        const auto value = text(data, QStringLiteral("mixing_style"));
        if (!value) return;
        logLine(QStringLiteral("🔗 Wembo says: set mixing style to ") + *value);
        if (*value == QLatin1String("dj_mix")) setMixingIntensity(MixingIntensity::djMix);
        else if (*value == QLatin1String("crossfade")) setMixingIntensity(MixingIntensity::intelligentCrossfade);
        else logLine(QStringLiteral("🔗 Unknown mixing style: ") + *value);
    } else if (command == QLatin1String("set_volume")) {
        // The parsed result has two forms: percent is for the log, value is what setMasterVolume
        // takes and clamps to 0..1. A value of 0 also marks the engine as muted.
        const auto volume = remote::parseVolume(data);
        if (!volume) return;
        logLine(QStringLiteral("🔗 Wembo says: set volume to %1%").arg(volume->percent));
        setMasterVolume(volume->value);
    } else if (command == QLatin1String("mute")) {
        logLine(QStringLiteral("🔗 Wembo says: mute"));
        mute();
    } else if (command == QLatin1String("unmute")) {
        logLine(QStringLiteral("🔗 Wembo says: unmute"));
        unmute();
    } else if (command == QLatin1String("toggle_mute")) {
        logLine(QStringLiteral("🔗 Watch says: toggle mute"));
        if (m_isMuted) unmute();
        else mute();
    } else if (command == QLatin1String("toggle_record")) {
        // Without an action the command flips the current state: while a mix is being recorded it
        // becomes "stop", otherwise "start". An explicit action that matches the current state
        // falls through to the last branch and changes nothing.
        const QString action = text(data, QStringLiteral("action")).value_or(m_isRecordingMix ? QStringLiteral("stop") : QStringLiteral("start"));
        if (action == QLatin1String("start") && !m_isRecordingMix) {
            logLine(QStringLiteral("🔗 Wembo says: start recording"));
            startRecording();
        } else if (action == QLatin1String("stop") && m_isRecordingMix) {
            logLine(QStringLiteral("🔗 Wembo says: stop recording"));
            // Stopping is posted, so this command returns before stopRecording runs; the weak
            // pointer covers an engine destroyed in between.
            QPointer<DJEngine> weak(this);
            mainthread::post([weak] {
                if (weak) weak->stopRecording();
            }, this);
        } else {
            logLine(QStringLiteral("🔗 Wembo: Recording already ") + (m_isRecordingMix ? QStringLiteral("recording") : QStringLiteral("stopped")));
        }
    } else {
        logLine(QStringLiteral("🔗 Unknown Wembo command: ") + command);
    }
}

} // namespace ryvo
