// A generated dance track imported through the library with the real analysis: the store keeps
// where the track peaks and where it breaks down, and the transition rules that look for them
// fire from those stored values.
#include "analysis/ImportAnalysis.h"
#include "analysis/Signals.h"
#include "engine/planning/StrategySelection.h"
#include "library/LibraryManager.h"
#include "library/ModelStore.h"
#include "platform/Log.h"
#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"
#include "tools/trackgen/StructuredTrack.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace ryvo;
using namespace ryvo::planning;

// FFTW keeps its cached plans (made by the beat analysis) for the life of the process in memory
// LeakSanitizer cannot trace back to the plan cache; those blocks are not leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:fftwf_malloc_plain\n"; }

namespace {

// The club arrangement (128 BPM, 4:00): drops at bars 24 and 80, the breakdown at bar 56.
struct Imported {
    test::TempHome home;
    trackgen::StructuredTrack club;
    TrackPtr clubTrack, flatTrack;   // read back from a store opened again
};

Imported& imported() {
    static Imported* once = [] {
        auto* r = new Imported;
        trackgen::StructureSpec spec;
        spec.channels = 1;
        r->club = trackgen::generateStructuredTrack(spec);
        const QString clubPath = r->home.file("club.wav"), flatPath = r->home.file("clicks.wav");
        EXPECT_TRUE(wav::writePlanar(clubPath, r->club.audio.channelData, int(r->club.audio.sampleRate)));
        const DecodedAudio clicks = test::clickTrack(128, 60, 0.25);
        EXPECT_TRUE(wav::writePlanar(flatPath, clicks.channelData, int(clicks.sampleRate)));

        const QString storeFile = r->home.file("library.store");
        {
            QString error;
            auto store = ModelContainer::open(storeFile, &error);
            EXPECT_TRUE(store) << error.toStdString();
            if (!store) return r;
            // The import's own analysis; the genre is the classifier's (no lookup on the network).
            TrackAnalysisServices services = makeImportAnalysisServices();
            services.lookupGenre = [](const QString&, const QString&, const QString& modelGenre, double, const CancellationToken&) {
                return GenreDecision{modelGenre, std::nullopt, QStringLiteral("CoreML")};
            };
            LibraryManager manager(services);
            manager.setModelContainer(store->mainContext());
            LogCapture quiet;
            manager.importFiles({QUrl::fromLocalFile(clubPath), QUrl::fromLocalFile(flatPath)});
            EXPECT_TRUE(test::pumpUntil([&] {
                if (!manager.isIdle()) return false;
                const auto tracks = store->mainContext().fetchTracks();
                return tracks.size() == 2 && std::none_of(tracks.begin(), tracks.end(), [](const TrackPtr& t) { return t->isAnalyzing(); });
            }));
        }
        QFile::remove(clubPath);   // the records keep what the analysis found
        QFile::remove(flatPath);
        QString error;
        auto reopened = ModelContainer::open(storeFile, &error);
        EXPECT_TRUE(reopened) << error.toStdString();
        if (!reopened) return r;
        for (const TrackPtr& t : reopened->mainContext().fetchTracks()) {
            (void)t->beatGrid();   // lazy fields are read while the store is open
            (void)t->vocalTimeline();
            (t->filename() == QLatin1String("club.wav") ? r->clubTrack : r->flatTrack) = t;
        }
        return r;
    }();
    return *once;
}

} // namespace

TEST(AnalysedCues, ImportStoresTheLastLoudestDropAndTheBreakdown) {
    const Imported& r = imported();
    ASSERT_TRUE(r.clubTrack && r.flatTrack);
    const double bar = r.club.barSeconds;
    EXPECT_TRUE(r.clubTrack->analyzedDate().has_value());
    // Both drops are equally loud: the peak is the later one, where the track is left after it.
    ASSERT_TRUE(r.clubTrack->cuePeak().has_value());
    EXPECT_NEAR(*r.clubTrack->cuePeak(), 80 * bar, 0.05);
    ASSERT_TRUE(r.clubTrack->cueBreak().has_value());
    EXPECT_NEAR(*r.clubTrack->cueBreak(), 56 * bar, 0.05);
    // A track at one level has neither a peak nor a breakdown.
    EXPECT_FALSE(r.flatTrack->cuePeak().has_value());
    EXPECT_FALSE(r.flatTrack->cueBreak().has_value());
}

TEST(AnalysedCues, PostPeakAndNearBreakRulesFireFromTheStoredCues) {
    const Imported& r = imported();
    ASSERT_TRUE(r.clubTrack && r.clubTrack->cuePeak() && r.clubTrack->cueBreak());
    const TrackFacts out = TrackFacts::of(*r.clubTrack);
    const double peak = *out.cuePeak, brk = *out.cueBreak;
    // An incoming track of moderate energy with a grid, no cue that opens the drop-ending window,
    // no vocals: only the stored peak and break can give Drop Exit or Breakdown Blend.
    TrackFacts in;
    in.title = QStringLiteral("In");
    in.genre = QStringLiteral("Techno");
    in.duration = 300;
    in.smartBPM = out.smartBPM;
    in.energy = 0.5;
    QVector<double> grid;
    for (int k = 0; k < 64; ++k) grid << k * 60.0 / out.smartBPM;
    in.beatGrid = grid;

    using S = TransitionStrategy;
    struct Case {
        const char* name;
        double position;
        S expected;
        const char* logged;
    };
    const Case cases[] = {
        {"16 s after the peak", peak + 16, S::dropExitParallelBuild, "post-peak"},
        {"60 s after the peak", peak + 60, S::dropExitParallelBuild, "post-peak"},
        {"at the breakdown", brk, S::breakdownBlend, "breakdown: true"},
        {"19 s before the breakdown", brk - 19, S::breakdownBlend, "breakdown: true"},
        {"between the breakdown's reach and the peak's window", brk + 25, S::filterSweep, nullptr},
    };
    ASSERT_LT(brk + 25, peak + 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        const S s = selectTransitionStrategy(out, in, c.position, 0, std::nullopt, [&](const QString& l) { lines << l; });
        EXPECT_EQ(int(s), int(c.expected)) << lines.join('\n').toStdString();
        if (c.logged) {
            EXPECT_TRUE(lines.join('\n').contains(QLatin1String(c.logged))) << lines.join('\n').toStdString();
        }
    }
}
