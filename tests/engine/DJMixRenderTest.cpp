// The DJ mix end to end, offline, on generated tracks with a known arrangement (8-bar phrases,
// drops, builds, breakdowns): the files are analysed as the library's import analyses them, then
// the engine mixes them in DJ-mix mode. The transition must start on a phrase line of the outgoing
// track and the incoming track must enter where the plan said.
#include "engine/DJEngine.h"
#include "platform/UserDefaults.h"

#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"
#include "tools/render/AutoMix.h"
#include "tools/trackgen/StructuredTrack.h"

#include "support/VoicePeer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <iostream>

using namespace ryvo;
using namespace ryvo::test;

namespace {

constexpr double kRate = 22050;

TEST(DJMixRender, TransitionStartsOnAnOutgoingPhraseLineAndTheIncomingTrackEntersOnThePlannedCue) {
    TempHome home;
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());
    const double tempi[] = {128, 126};
    QVector<TrackPtr> tracks;
    double phraseSeconds[2] = {};
    for (int i = 0; i < 2; ++i) {
        trackgen::StructureSpec spec;
        spec.bpm = tempi[i];
        spec.sampleRate = kRate;
        spec.seed = uint32_t(i + 3);
        // After the first drop, 8-bar drops alternate with 8-bar breakdowns: wherever the minimum
        // play time falls, a drop is playing or one lies less than 16 s ahead, so the decision
        // waits for a drop's end, which is a phrase line.
        using K = trackgen::SectionKind;
        spec.sections = {{K::Intro, 16},    {K::Build, 8}, {K::Drop, 16},      {K::Breakdown, 8}, {K::Build, 8},
                         {K::Drop, 8},      {K::Breakdown, 8}, {K::Drop, 8},   {K::Breakdown, 8}, {K::Drop, 8},
                         {K::Breakdown, 8}, {K::Drop, 8},  {K::Outro, 16}};
        const auto generated = trackgen::generateStructuredTrack(spec);
        phraseSeconds[i] = 8 * generated.barSeconds;
        const QString path = home.file(QStringLiteral("track%1.wav").arg(i));
        ASSERT_TRUE(wav::writePlanar(path, generated.audio.channelData, int(kRate)));
        QString error;
        const TrackPtr t = tools::analysedTrackForFile(path, &error);
        ASSERT_TRUE(t) << error.toStdString();
        EXPECT_NEAR(t->smartBPM(), tempi[i], 1.0);
        ASSERT_TRUE(t->beatGrid());
        tracks << t;
    }
    tools::AutoMixOptions options;
    options.sampleRate = kRate;
    options.maxTracks = 2;
    options.djMix = true;
    options.maxSeconds = 600;
    const tools::AutoMixResult r = tools::runAutoMix(tracks, options);
    ASSERT_EQ(r.transitions.size(), 1);
    const tools::AutoMixTransition& t = r.transitions.first();
    std::cout << qPrintable(tools::describe(t, 1, kRate)) << std::endl;
    EXPECT_TRUE(t.completed);
    ASSERT_TRUE(t.planned);

    // A phrase line of the outgoing track (the first beat is at 0 s), within one beat.
    const double beatOut = 60.0 / tempi[0];
    const double phrase = phraseSeconds[0];
    const double offLine = std::abs(t.outgoingPosition - std::round(t.outgoingPosition / phrase) * phrase);
    EXPECT_LE(offLine, beatOut) << "outgoing from " << t.outgoingPosition << " s";

    // The incoming track ran for the crossfade and its half-second settle at the outgoing tempo
    // from its planned entry.
    const double rate = tracks[0]->smartBPM() / tracks[1]->smartBPM();
    const double entered = t.incomingPositionAtEnd - (t.crossfadeSeconds + 0.5) * rate;
    EXPECT_LE(std::abs(entered - t.entrySeconds), 60.0 / tempi[1]) << "entered at " << entered << " s, planned " << t.entrySeconds << " s";

    // The log says why it went, how long and which strategy.
    EXPECT_TRUE(r.log.contains("║ Reason allowed: " + t.reason)) << t.reason.toStdString();
    EXPECT_GE(r.log.filter("🎯 Transition: ").size(), 1);
    EXPECT_GE(r.log.filter("   🎛️ → ").size(), 1);
    EXPECT_EQ(r.playOrder.size(), 2);
    if (::testing::Test::HasFailure()) std::cout << r.log.join('\n').toStdString() << std::endl;
}

} // namespace
