// Catalogue tracks in the automatic mix, offline: a library track plays, the engine's discovery mode
// downloads the catalogue's items from the local stand-in backend, analyses them like imported
// tracks and mixes them in with tempo-matched crossfades, although the catalogue gives one item no
// tempo and another a wrong tempo and length.
#include "discovery/DiscoveryManager.h"
#include "engine/DJEngine.h"
#include "platform/Log.h"

#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"
#include "tools/render/AutoMix.h"
#include "tools/trackgen/TrackGen.h"

#include "CatalogueServer.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ryvo;
using namespace ryvo::test;

namespace {

constexpr double kRate = 22050;

QByteArray generated(const QString& path, double bpm, uint32_t seed) {
    trackgen::TrackSpec spec;
    spec.bpm = bpm;
    spec.seconds = 26;
    spec.sampleRate = kRate;
    spec.seed = seed;
    spec.arrangement = false;
    const auto g = trackgen::generateTrack(spec);
    EXPECT_TRUE(wav::writePlanar(path, g.audio.channelData, int(kRate)));
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

TEST(DiscoveryMix, CatalogueTracksAreAnalysedAndMixedLikeLibraryTracks) {
    TempHome home;
    CatalogueServer server;
    DiscoveryManager manager(server.url());

    generated(home.file("opener.wav"), 124, 1);
    const TrackPtr opener = tools::trackForFile(home.file("opener.wav"), 124);
    ASSERT_TRUE(opener);

    server.files["/audio/d1.wav"] = generated(home.file("d1.wav"), 128, 2);
    server.files["/audio/d2.wav"] = generated(home.file("d2.wav"), 120, 3);
    QVector<DiscoveryTrack> items;
    DiscoveryTrack d1{"d1", "Catalogue One", "Artist", "House"};   // no tempo, no length
    d1.streamURL = server.url() + "/audio/d1.wav";
    DiscoveryTrack d2{"d2", "Catalogue Two", "Artist", "House"};
    d2.streamURL = server.url() + "/audio/d2.wav";
    d2.bpm = 90;          // wrong: the file says 120
    d2.duration = 0;      // a zero length would disable the planned transition
    items << d1 << d2;

    QHash<QString, TrackPtr> seen;
    tools::AutoMixOptions options;
    options.sampleRate = kRate;
    options.maxSeconds = 150;
    options.maxTracks = 3;
    options.beforePlay = [&](DJEngine& engine) { engine.startDiscovery(items, &manager); };
    options.afterBlock = [&](DJEngine& engine) {
        for (const TrackPtr& t : {engine.deck1Track(), engine.deck2Track()})
            if (t) seen.insert(t->title(), t);
    };
    const tools::AutoMixResult r = tools::runAutoMix({opener}, options);

    ASSERT_EQ(r.playOrder, (QStringList{"opener", "Catalogue One", "Catalogue Two"})) << r.log.join("\n").toStdString();
    ASSERT_EQ(r.transitions.size(), 2);
    for (const auto& t : r.transitions) EXPECT_TRUE(t.completed);

    // Each catalogue track got the import analysis of its file before it was mixed: its tempo and
    // grid are the file's, its length the decoded one.
    const struct {
        const char* title;
        double bpm;
    } expected[] = {{"Catalogue One", 128}, {"Catalogue Two", 120}};
    for (const auto& e : expected) {
        const TrackPtr t = seen.value(e.title);
        ASSERT_TRUE(t) << e.title;
        EXPECT_NEAR(t->smartBPM(), e.bpm, 0.5) << e.title;
        EXPECT_TRUE(t->beatGrid() && t->beatGrid()->size() > 40) << e.title;
        EXPECT_TRUE(t->analyzedDate()) << e.title;
        EXPECT_NEAR(t->duration(), 26.0, 0.05) << e.title;
        EXPECT_EQ(t->genre(), "House") << "the catalogue's genre stays";
    }
    EXPECT_FALSE(r.log.join("\n").contains("⚠️ Invalid BPM values"));

    // This mode's fades match no tempo: each catalogue track plays at its own analysed tempo.
    EXPECT_TRUE(r.log.filter("🎚️ BPM Sync: Incoming").isEmpty());

    // Each catalogue track was downloaded once and its play reported once.
    EXPECT_EQ(server.requestsTo("/audio/").size(), 2);
    EXPECT_EQ(server.requestsTo("/api/track/").size(), 2);
    EXPECT_EQ(r.log.filter("🌐 Discovery auto-queued:").size(), 2);
}

} // namespace
