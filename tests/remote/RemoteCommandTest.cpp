// The engine's remote-command dispatcher, driven the way the voice backend drives it: commands
// queued on a stand-in backend, polled by the engine's bridge and run on the GUI thread, with the
// engine rendering offline.
#include "engine/EngineFixture.h"
#include "engine/LibrarySnapshot.h"
#include "engine/RemoteControl.h"
#include "support/VoicePeer.h"

#include "library/FeatureFlags.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

using namespace ryvo;
using namespace ryvo::test;

namespace {

// Runs an engine against a local backend and gathers what its commands cause: notifications in
// `posted`, log lines through commandLines(), and reports in `peer`. Tests either go through
// say(), which takes the whole polling route, or call handleRemoteCommand() directly when only the
// dispatcher matters.
class RemoteCommandTest : public EngineTest {
protected:
    VoicePeer peer;
    QVector<Notification> posted;
    QVector<NotificationCenter::Token> tokens;
    // The titles overlap on purpose: "love" is found in both "Lovely Day" and "Love", and the
    // order given to setAllTracks() decides which one a search returns.
    TrackPtr lovelyDay, love, other;

    void SetUp() override {
        // The mode and the backend's address are set before makeEngine(), so that the engine comes
        // up with both in place. Pro mode is also why set_bpm is ignored later on.
        FeatureFlags::shared().setRyvoMode(RyvoMode::pro);
        UserDefaults::standard().set("wemboURL", peer.url());
        makeEngine();
        // Polling has to be under way before a test starts, because say() counts on the next poll
        // coming one interval later.
        ASSERT_TRUE(pumpUntil([&] { return engine->wemboBridge().isConnected() && engine->wemboBridge().isPolling(); }));
        for (const char* name : {"WemboPlayGenre", "WemboGenreTransition", "WemboPlayPlaylist"})
            tokens << NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) { posted << n; });
        lovelyDay = makeTrack("Lovely Day", sine(440, 8, kRate));
        love = makeTrack("Love", sine(550, 8, kRate));
        other = makeTrack("Other", sine(660, 8, kRate));
        engine->setAllTracks({lovelyDay, love, other});
    }
    void TearDown() override {
        // The observers capture `this`, so they are removed before the fixture and its `posted`
        // list go away.
        for (auto t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
        if (HasFailure()) std::cerr << log.lines().join('\n').toStdString() << std::endl;
        EngineTest::TearDown();
    }
    // Hands the commands to the backend and lets the bridge's next poll run them.
    void say(const QJsonArray& commands) {
        peer.queueCommands(commands);
        // The count is taken before the clock moves, so that only a poll caused by the advance can
        // satisfy the wait below.
        const int polls = peer.count("/ryvo/commands");
        clock.advance(WemboBridge::kPollInterval);
        // A new poll seen by the peer is not enough: its answer carries the commands, so the wait
        // also needs the bridge to have no request open. A failed assertion here returns from
        // say() only, and the calling test goes on.
        ASSERT_TRUE(pumpUntil([&] { return peer.count("/ryvo/commands") > polls && engine->wemboBridge().pendingRequests() == 0; }));
        pumpEvents();
    }
    static QJsonObject cmd(const char* word, const QJsonObject& data = {}) {
        QJsonObject o{{"command", word}};
        // With no arguments the "data" key is left out entirely, which makes cmd("play_track") a
        // different case from one with an empty track_name.
        if (!data.isEmpty()) o["data"] = data;
        return o;
    }
    // The dispatcher's own lines, in order.
    QStringList commandLines() const {
        // "🔗 W" takes in both "Wembo says" and "Watch says", but would also match the bridge's own
        // "🔗 WemboBridge" lines, hence the exclusion.
        QStringList out;
        for (const QString& l : log.lines())
            if ((l.startsWith("🔗 W") || l.startsWith("🔗 Unknown") || l.startsWith("🔗 Remote")) && !l.startsWith("🔗 WemboBridge")) out << l;
        return out;
    }
};

} // namespace

TEST_F(RemoteCommandTest, EveryCommandWordFromTheVoiceBackend) {
    // One poll delivers the whole batch and the commands run in the order listed. Valid words are
    // followed by near misses such as "Quick" after "quick", so the checks below also show that a
    // refused value leaves the earlier setting alone. play_track comes last because its load goes
    // on after the command returns.
    say({cmd("set_volume", {{"volume", 50}}), cmd("mute"), cmd("unmute"), cmd("toggle_mute"), cmd("toggle_mute"),
         cmd("set_duration", {{"duration", "quick"}}), cmd("set_duration", {{"duration", "Quick"}}),
         cmd("set_mix_mode", {{"mix_mode", "all_playlists"}}), cmd("set_mix_mode", {{"mix_mode", "shuffle"}}),
         cmd("set_mixing_style", {{"mixing_style", "crossfade"}}), cmd("toggle_dj_mode"), cmd("like_track"),
         cmd("play_genre", {{"genre", "house"}}),
         cmd("play_genre", {{"genre", "House"}, {"mode", "stop_and_play"}, {"target_bpm", 124.6}}),
         cmd("play_genre", {{"genre", "Techno"}, {"mode", "STOP_AND_PLAY"}}), cmd("play_genre", {{"genre", 5}}),
         cmd("play_genre", {{"genre", "  "}}), cmd("play_genre", {{"genre", "House"}, {"target_bpm", 1e300}}),
         cmd("play_playlist", {{"playlist", "Gym"}}), cmd("play_playlist"), cmd("queue_next"),
         cmd("queue_next", {{"track_name", "nothing like it"}}), cmd("set_energy", {{"level", "high"}}),
         cmd("set_bpm", {{"target_bpm", 120}}), cmd("Skip"), cmd("pause"), cmd("play_track"),
         cmd("play_track", {{"track_name", ""}}), cmd("play_track", {{"track_name", "LOVE"}})});
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }, 20000));
    EXPECT_EQ(engine->currentTrack(), lovelyDay);   // the first title containing "love", not "Love"
    EXPECT_FLOAT_EQ(engine->masterVolume(), 0.5f);
    // Mute, unmute and two toggles cancel out.
    EXPECT_FALSE(engine->isMuted());
    EXPECT_EQ(engine->transitionTiming(), TransitionTiming::quickMix);
    EXPECT_EQ(engine->mixingMode(), MixingMode::allPlaylists);
    // set_mixing_style chose crossfade first, and toggle_dj_mode then switched it to djMix.
    EXPECT_EQ(engine->mixingIntensity(), MixingIntensity::djMix);
    EXPECT_EQ(engine->biometricEnergyLevel().toString(), "high");
    // Three of the six play_genre commands post. The number 5, the blank text and the tempo of
    // 1e300 are dropped, as is play_playlist without a name.
    ASSERT_EQ(posted.size(), 4);
    EXPECT_EQ(posted[0].name, "WemboGenreTransition");
    EXPECT_EQ(posted[0].userInfo, (QVariantMap{{"genre", "house"}}));
    EXPECT_EQ(posted[1].name, "WemboPlayGenre");
    // The observer gets the tempo as sent, 124.6, while the log line shows it cut to 124. When no
    // tempo was given the key is missing, as in the first notification.
    EXPECT_EQ(posted[1].userInfo, (QVariantMap{{"genre", "House"}, {"target_bpm", 124.6}}));
    // The mode is compared exactly: "STOP_AND_PLAY" in capitals does not stop and play, but falls
    // to the transition.
    EXPECT_EQ(posted[2].name, "WemboGenreTransition");
    EXPECT_EQ(posted[3].name, "WemboPlayPlaylist");
    EXPECT_EQ(posted[3].userInfo, (QVariantMap{{"playlist", "Gym"}}));

    // toggle_play comes after a resume and so pauses. The playback waited for next has to come
    // from "previous", which restarts the track.
    say({cmd("resume"), cmd("pause"), cmd("resume"), cmd("toggle_play"), cmd("previous")});
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }, 20000));
    // The engine is already playing, so isPlaying() alone would be true at once. A further load
    // line is what proves that restart_track took effect.
    const int loads = log.count("Track loaded from beginning");
    say({cmd("restart_track")});
    ASSERT_TRUE(pumpUntil([&] { return log.count("Track loaded from beginning") > loads && engine->isPlaying(); }, 20000));
    // toggle_record without an action flips the state, while "start" and "stop" ask for one. The
    // sequence therefore starts, finds a recording already running, and then stops twice.
    say({cmd("toggle_record"), cmd("toggle_record", {{"action", "start"}}), cmd("toggle_record"), cmd("toggle_record", {{"action", "stop"}}),
         cmd("transition_now"), cmd("skip"), cmd("dislike_track")});
    ASSERT_TRUE(pumpUntil([&] { return !engine->isRecordingMix(); }, 20000));

    // Commands missing from this list are meant to be: play_playlist and queue_next without a name
    // log no line of this kind, and set_energy and set_bpm log under 💓, which commandLines() does
    // not collect.
    const QStringList expected{
        "🔗 Wembo says: set volume to 50%",
        "🔗 Wembo says: mute",
        "🔗 Wembo says: unmute",
        "🔗 Watch says: toggle mute",
        "🔗 Watch says: toggle mute",
        "🔗 Wembo says: set duration to quick",
        "🔗 Wembo says: set duration to Quick",
        "🔗 Unknown duration: Quick",
        "🔗 Wembo says: set mix mode to all_playlists",
        "🔗 Wembo says: set mix mode to shuffle",
        "🔗 Unknown mix mode: shuffle",
        "🔗 Wembo says: set mixing style to crossfade",
        "🔗 Watch says: toggle DJ mode",
        "🔗 Watch says: like current track",
        "🔗 Wembo says: play house (mode: transition, targetBPM: any)",
        "🔗 Wembo says: play House (mode: stop_and_play, targetBPM: 124)",
        "🔗 Wembo says: play Techno (mode: STOP_AND_PLAY, targetBPM: any)",
        "🔗 Wembo play_genre: no genre specified",
        "🔗 Wembo play_genre: no genre specified",
        "🔗 Wembo play_genre: target_bpm 1e+300 is not a tempo — ignored",
        "🔗 Watch says: play playlist 'Gym'",
        "🔗 Watch says: queue next 'nothing like it'",
        "🔗 Watch: No track found matching 'nothing like it' for queue",
        "🔗 Wembo says: pause",
        "🔗 Wembo play_track: no track_name specified",
        "🔗 Wembo play_track: no track_name specified",
        "🔗 Wembo says: play track 'LOVE'",
        "🔗 Wembo: Found track 'Lovely Day' — loading",
        "🔗 Wembo says: resume",
        "🔗 Wembo says: pause",
        "🔗 Wembo says: resume",
        "🔗 Watch says: toggle play/pause",
        "🔗 Watch says: previous (restart track)",
        "🔗 Wembo says: restart track from beginning",
        "🔗 Wembo says: start recording",
        "🔗 Wembo: Recording already recording",
        "🔗 Wembo says: stop recording",
        "🔗 Wembo says: stop recording",   // the first stop runs after the call: still recording
        "🔗 Wembo says: transition now",
        "🔗 Watch says: skip (transition now)",
        "🔗 Watch says: dislike — skipping",
    };
    QStringList got = commandLines();
    // Lines about missing tracks or genres are left out of the comparison. The unknown command
    // "Skip" is dropped here as well and checked separately below.
    got.removeIf([](const QString& l) { return l.startsWith("🔗 Wembo: No tracks") || l.startsWith("🔗 Wembo: No genres") || l.contains("Unknown Wembo command"); });
    EXPECT_EQ(got.join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_TRUE(log.contains("🔗 Unknown Wembo command: Skip"));
    EXPECT_TRUE(log.contains("💓 Biometric BPM ignored — Ryvo mode is pro, not Hartu"));
    EXPECT_TRUE(log.contains("💓 Biometric energy: high (zone: ?) — track selection will prefer high energy tracks"));

    // The engine's reports reached the backend in the order things happened.
    QStringList types;
    for (const QJsonObject& e : peer.events()) types << e["event_type"].toString();
    // indexOf() gives the first report of each type, or -1 if there is none. Only this one needs a
    // check against 0: each later index must be greater than the one before, so a missing type
    // fails its comparison.
    const qsizetype firstVolume = types.indexOf("volume_change");
    const qsizetype nowPlaying = types.indexOf("now_playing");
    const qsizetype sessionStart = types.indexOf("session_start");
    const qsizetype recording = types.indexOf("recording_state");
    ASSERT_GE(firstVolume, 0);
    EXPECT_LT(firstVolume, nowPlaying);
    EXPECT_LT(nowPlaying, sessionStart);
    EXPECT_LT(sessionStart, recording);
    EXPECT_TRUE(types.contains("session_end"));
}

TEST_F(RemoteCommandTest, VolumeReadings) {
    // Size decides how a number is read, not its type: up to and including 1 it is a fraction,
    // above that a percentage. So 0.5 and 50 both give half volume, 1 gives full volume and 75.0
    // gives 0.75. Results are then held between 0 and 1, as 250 and -3 show.
    const struct { QVariant value; float volume; const char* line; } cases[] = {
        {50, 0.5f, "set volume to 50%"},   {0.5, 0.5f, "set volume to 50%"},  {1, 1.0f, "set volume to 100%"},
        {250, 1.0f, "set volume to 100%"}, {-3, 0.0f, "set volume to 0%"},    {75.0, 0.75f, "set volume to 75%"},
    };
    for (const auto& c : cases) {
        // Back to a value no case expects, with an empty log, so that a command without effect
        // cannot pass on what the case before it left behind. The first two cases both end at 0.5.
        engine->setMasterVolume(0.3f);
        log.clear();
        engine->handleRemoteCommand("set_volume", {{"volume", c.value}});
        EXPECT_FLOAT_EQ(engine->masterVolume(), c.volume) << c.value.toString().toStdString();
        EXPECT_TRUE(log.contains(c.line)) << c.value.toString().toStdString();
    }
    // Text, a non-finite number or nothing leave the volume alone.
    for (const QVariant& v : {QVariant("50"), QVariant(std::nan("")), QVariant(INFINITY), QVariant()}) {
        engine->setMasterVolume(0.3f);
        // The invalid QVariant stands for a command without a "volume" key, so it is sent as an
        // empty map.
        engine->handleRemoteCommand("set_volume", v.isValid() ? QVariantMap{{"volume", v}} : QVariantMap());
        EXPECT_FLOAT_EQ(engine->masterVolume(), 0.3f);
    }
}

TEST_F(RemoteCommandTest, ANewerPlayCommandCancelsTheOlderLoadAndAFailedLoadDoesNotPlay) {
    // Two quick requests: only the second one starts playback.
    engine->handleRemoteCommand("play_track", {{"track_name", "Other"}});
    // No events are processed between the two calls, so the first request is still waiting when
    // the second replaces it.
    engine->handleRemoteCommand("play_track", {{"track_name", "Love"}});
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }, 20000));
    // Gives a load of "Other" that had survived time to show itself before the track is checked.
    pumpFor(200);
    EXPECT_EQ(engine->currentTrack()->title(), "Lovely Day");
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_FALSE(log.contains("▶️ Loading: Other"));   // superseded before its load began

    // A track whose file is gone: the load fails and nothing toggles.
    engine->handleRemoteCommand("pause", {});
    auto missing = Track::make();
    missing->setTitle("Missing");
    // Points to a file that was never created in the test's home folder, so the track is found by
    // title and fails only when it is loaded.
    missing->setBookmarkData(QUrl::fromLocalFile(home.file("nope.wav")).toEncoded());
    engine->setAllTracks({missing});
    engine->handleRemoteCommand("play_track", {{"track_name", "miss"}});
    ASSERT_TRUE(pumpUntil([&] { return log.contains("🔗 Remote load of 'Missing' failed — playback not started"); }, 20000));
    // Playback was paused before this load, so a play/pause toggle after the failure would show up
    // here as playing.
    EXPECT_FALSE(engine->isPlaying());
}

TEST_F(RemoteCommandTest, WatchCommandsTakeTheSamePath) {
    RyvoWatchServer server;
    server.setListenAddress(QHostAddress::LocalHost);
    // The callbacks are what connect the server to this engine, so they are installed before it
    // starts.
    engine->installWatchServerCallbacks(server);
    server.start(0);
    // Handed straight to the server, without a connection. The volume has changed by the time the
    // call returns, so there is nothing to wait for.
    server.handleCommand({{"command", "set_volume"}, {"data", QJsonObject{{"volume", 20}}}}, "set_volume");
    EXPECT_FLOAT_EQ(engine->masterVolume(), 0.2f);
    // The line says "Wembo" although a watch sent the command, which shows that both sources end
    // in the same branch of the dispatcher.
    EXPECT_TRUE(log.contains("🔗 Wembo says: set volume to 20%"));
}

// A name longer than every title (SQLite could not even match it with LIKE) is simply not found,
// from the engine's own list of tracks and from a library snapshot alike: no error, nothing loaded.
TEST_F(RemoteCommandTest, ANameLongerThanEveryTitleIsNotFound) {
    // The name contains the title "Love" many times over. It must still find nothing, because a
    // title has to contain the name and not the other way round.
    const QString name = QString("love ").repeated(12000);   // 60,000 bytes
    // The track list goes first: it is what SetUp() left in place, and the library set in the
    // second pass is not taken out again.
    for (const bool snapshot : {false, true}) {
        if (snapshot) {
            auto library = std::make_shared<LibrarySnapshot>();
            const QVector<TrackPtr> tracks{lovelyDay, love, other};
            for (const TrackPtr& t : tracks) library->records.push_back({.id = t->id(), .title = t->title()});
            // The snapshot holds only ids and titles, so the engine needs this function to turn a
            // match into a track. It captures the list by value because it is kept beyond this
            // block, and gives a null pointer for an unknown id.
            engine->setLibrary(library, [tracks](const QUuid& id) {
                for (const TrackPtr& t : tracks)
                    if (t->id() == id) return t;
                return TrackPtr();
            });
        }
        log.clear();
        engine->handleRemoteCommand("play_track", {{"track_name", name}});
        engine->handleRemoteCommand("queue_next", {{"track_name", name}});
        // Lets anything the two commands may have queued run, so that a load started by mistake
        // would be visible in the checks below.
        pumpEvents();
        // One line from play_track and one from queue_next. The log was cleared at the start of
        // the pass, so the first pass cannot add to the second.
        EXPECT_EQ(log.count("No track found matching"), 2) << (snapshot ? "snapshot" : "track list");
        EXPECT_FALSE(log.contains("❌")) << (snapshot ? "snapshot" : "track list");
        EXPECT_FALSE(engine->deck1Track());
        EXPECT_FALSE(engine->nextTrack());
    }
}
