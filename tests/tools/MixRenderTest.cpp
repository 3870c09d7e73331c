// The DJ-mix render as a measurement: each deck's own output beside the mix, frame for frame, and
// one command giving one mix (the same decisions and the same samples) however the machine's
// threads run and whatever an earlier render left behind. Generated tracks, analysed as the library's import analyses them.
#include "analysis/AccurateBPMDetector.h"
#include "engine/DJEngine.h"
#include "platform/decode/AudioFile.h"
#include "platform/UserDefaults.h"

#include "support/TestEnv.h"
#include "support/VoicePeer.h"
#include "tools/common/WavWriter.h"
#include "tools/mixcheck/MixCheck.h"
#include "tools/mixcheck/SourceCheck.h"
#include "tools/render/AutoMix.h"
#include "tools/trackgen/StructuredTrack.h"

#include "DeckBassEq.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <iostream>

using namespace ryvo;
using namespace ryvo::test;

namespace {

constexpr double kRate = 22050;

// Two short club tracks a little apart in tempo, written once for every render.
QStringList writePair(const QTemporaryDir& dir) {
    const double tempi[] = {128, 125};
    QStringList paths;
    for (int i = 0; i < 2; ++i) {
        trackgen::StructureSpec spec;
        spec.bpm = tempi[i];
        spec.sampleRate = kRate;
        spec.seed = uint32_t(i + 7);
        using K = trackgen::SectionKind;
        spec.sections = {{K::Intro, 8}, {K::Build, 8}, {K::Drop, 16}, {K::Breakdown, 8}, {K::Drop, 16}, {K::Outro, 8}};
        const auto generated = trackgen::generateStructuredTrack(spec);
        const QString path = dir.filePath(QStringLiteral("track%1.wav").arg(i));
        if (!wav::writePlanar(path, generated.audio.channelData, int(kRate))) return {};
        paths << path;
    }
    return paths;
}

// One render as the tool runs it: a home of its own, the files analysed afresh, one transition
// (of the given strategy, when one is forced).
tools::AutoMixResult renderPair(const QStringList& paths, std::optional<planning::TransitionStrategy> strategy = {}) {
    TempHome home;
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());
    QVector<TrackPtr> tracks;
    for (const QString& path : paths) {
        QString error;
        const TrackPtr t = tools::analysedTrackForFile(path, &error);
        if (!t) {
            ADD_FAILURE() << error.toStdString();
            return {};
        }
        tracks << t;
    }
    tools::AutoMixOptions options;
    options.sampleRate = kRate;
    options.djMix = true;
    options.maxTracks = 2;
    options.maxTransitions = 1;
    options.maxSeconds = 400;
    options.deckStems = true;
    if (strategy) options.strategy = int(*strategy);
    return tools::runAutoMix(tracks, options);
}

// The lines that say what the engine decided and heard; those naming the run's own home, the
// port a network service happened to get or the render's cost are left out, and lines written by
// worker threads may land among the GUI thread's in either order, so the lines are compared as a
// sorted list. The cue-point cache is saved on a worker and a render may end before the save
// reports, so those lines come or not with the timing.
QStringList decisionLines(const QStringList& log) {
    QStringList out;
    for (const QString& line : log) {
        if (line.contains(QLatin1String("/tmp/")) || line.contains(QLatin1String("Location:")) ||
            line.contains(QLatin1String("CACHE SAVED")) || line.contains(QLatin1String("File size:")) ||
            line.contains(QLatin1String("RyvoWatchServer")) || line.contains(QLatin1String("RyvoBonjour")) ||
            line.contains(QLatin1String("Watch Server")) || line.startsWith(QLatin1String("cpu_share")))
            continue;
        out << line;
    }
    out.sort();
    return out;
}

TEST(DJMixMeasureRender, DeckOutputsAddUpToTheMixAndTheCheckReadsTheirBeats) {
    QTemporaryDir files;
    const QStringList paths = writePair(files);
    ASSERT_EQ(paths.size(), 2);
    const tools::AutoMixResult mix = renderPair(paths);
    ASSERT_EQ(mix.transitions.size(), 1);
    const tools::AutoMixTransition& t = mix.transitions.first();
    std::cout << qPrintable(tools::describe(t, 1, kRate)) << std::endl;
    ASSERT_TRUE(t.completed);

    // Each deck's output, frame for frame beside the mix: the mix is their sum (at full master
    // volume; the limiter only touches peaks).
    ASSERT_EQ(mix.deckAudio[0].size(), mix.audio.size());
    ASSERT_EQ(mix.deckAudio[1].size(), mix.audio.size());
    double residual = 0, level = 0;
    for (size_t i = 0; i < mix.audio.size(); ++i) {
        const double d = mix.audio[i] - (mix.deckAudio[0][i] + mix.deckAudio[1][i]);
        residual += d * d;
        level += double(mix.audio[i]) * mix.audio[i];
    }
    EXPECT_LT(residual, 1e-4 * level);
    // Both decks are heard while the transition runs, and the outgoing one alone before it.
    const int out = t.fromDeck - 1;
    auto rms = [&](int deck, double from, double to) {
        double s = 0;
        const size_t a = size_t(from * kRate) * 2, b = std::min(size_t(to * kRate) * 2, mix.audio.size());
        for (size_t i = a; i < b; ++i) s += double(mix.deckAudio[deck][i]) * mix.deckAudio[deck][i];
        return std::sqrt(s / double(std::max<size_t>(b - a, 1)));
    };
    const double start = double(t.startFrame) / kRate, end = double(t.endFrame) / kRate;
    EXPECT_GT(rms(out, start, end), 0.01);
    EXPECT_GT(rms(1 - out, start, end), 0.01);
    EXPECT_LT(rms(1 - out, 1, start - 5), 1e-6);

    // The mix check on the two decks: generated tracks in the sync range keep their beats together.
    // The basses cross over about a beat, so the two decks' kicks are heard together only briefly:
    // the beat offset is read from each deck against its own file, and from each deck's kicks
    // against its own grid as played.
    const auto parsed = mixcheck::parseTransitions(tools::transitionsJson(mix, kRate));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].fromDeck, t.fromDeck);
    EXPECT_FALSE(parsed[0].trace.empty());
    EXPECT_FALSE(parsed[0].fromTrack.beatGrid.empty());
    const std::vector<float> deck1 = mixcheck::monoOf(mix.deckAudio[0], 2), deck2 = mixcheck::monoOf(mix.deckAudio[1], 2);
    const mixcheck::Report r = mixcheck::measure(parsed[0], deck1, deck2, kRate);
    std::cout << qPrintable(mixcheck::tableRow(r)) << std::endl;
    ASSERT_TRUE(r.ownMedianMs);
    EXPECT_LE(std::abs(*r.ownMedianMs), 10.0);
    if (r.medianMs) EXPECT_LE(std::abs(*r.medianMs), 10.0);

    mixcheck::SourceAudio sources[2];
    for (int i = 0; i < 2; ++i) {
        const auto audio = decodeAudioFile(paths[i]);
        ASSERT_TRUE(audio);
        sources[i].sampleRate = audio->sampleRate;
        sources[i].mono.assign(size_t(audio->frames()), 0.0f);
        for (const auto& channel : audio->channelData)
            for (size_t f = 0; f < sources[i].mono.size(); ++f) sources[i].mono[f] += channel[f] / float(audio->channelData.size());
    }
    const mixcheck::SourceReport s = mixcheck::measureAgainstSources(parsed[0], deck1, deck2, kRate, &sources[0], &sources[1]);
    std::cout << qPrintable(mixcheck::sourceCell(s)) << std::endl;
    ASSERT_TRUE(s.medianMs) << s.reason.toStdString();
    EXPECT_LE(std::abs(*s.medianMs), 10.0);
    // Both tracks carry their bass through the run: the mix never goes without.
    ASSERT_TRUE(s.holeSeconds);
    EXPECT_LE(*s.holeSeconds, 1.0);
}

// ryvo-render twice at once with the same arguments: the same printed decisions, the same mix,
// deck outputs and transitions, byte for byte.
TEST(DJMixMeasureRender, TheSameRenderCommandTwiceGivesTheSameMix) {
    QTemporaryDir files;
    const QStringList paths = writePair(files);
    ASSERT_EQ(paths.size(), 2);
    QProcess runs[2];
    for (int i = 0; i < 2; ++i) {
        const QString prefix = files.filePath(QStringLiteral("run%1").arg(i));
        runs[i].setProcessChannelMode(QProcess::MergedChannels);
        runs[i].start(QStringLiteral(RYVO_RENDER), QStringList{"--automix", "--mode", "djmix", "--sample-rate", "22050",
                                                              "--max-transitions", "1", "--deck-stems", prefix,
                                                              "--transitions", prefix + ".json", "--out", prefix + ".wav"}
                                                       << paths);
    }
    QByteArray output[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(runs[i].waitForFinished(-1));
        output[i] = runs[i].readAll();
        ASSERT_EQ(runs[i].exitCode(), 0) << output[i].toStdString();
    }
    QStringList lines[2];
    for (int i = 0; i < 2; ++i) lines[i] = decisionLines(QString::fromUtf8(output[i]).split('\n'));
    QStringList onlyFirst, onlySecond;
    for (const QString& line : lines[0])
        if (!lines[1].contains(line)) onlyFirst << line;
    for (const QString& line : lines[1])
        if (!lines[0].contains(line)) onlySecond << line;
    EXPECT_TRUE(onlyFirst.isEmpty() && onlySecond.isEmpty() && lines[0].size() == lines[1].size())
        << "first render only:\n" << onlyFirst.join('\n').toStdString() << "\nsecond render only:\n" << onlySecond.join('\n').toStdString();
    EXPECT_GE(lines[0].filter(QStringLiteral("transition 1: ")).size(), 1);
    auto bytes = [&](int run, const QString& suffix) {
        QFile f(files.filePath(QStringLiteral("run%1%2").arg(run).arg(suffix)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    for (const QString suffix : {".wav", "-deck1.wav", "-deck2.wav", ".json"}) {
        SCOPED_TRACE(suffix.toStdString());
        const QByteArray a = bytes(0, suffix);
        EXPECT_GT(a.size(), 1000);
        EXPECT_TRUE(a == bytes(1, suffix));
    }
}

// Tracks of Debian's game music (nexuiz-music) unpacked into `dir`; none, and why in `missing`,
// when the package is not installed.
QStringList gameMusic(const QTemporaryDir& dir, std::initializer_list<const char*> names, QString* missing) {
    const QString pk3 = QStringLiteral("/usr/share/games/nexuiz/data/music.pk3");
    if (!QFile::exists(pk3)) {
        *missing = QStringLiteral("apt-get install nexuiz-music");
        return {};
    }
    QStringList paths;
    for (const char* name : names) {
        const QString member = QStringLiteral("sound/cdtracks/%1.ogg").arg(QLatin1String(name));
        QProcess unzip;
        unzip.setWorkingDirectory(dir.path());
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), pk3, member});
        if (!unzip.waitForFinished(-1) || unzip.exitCode() != 0) {
            *missing = QStringLiteral("cannot unpack ") + member;
            return {};
        }
        paths << dir.filePath(member);
    }
    return paths;
}

// How far a track's kicks, as the mix check times them, sit after its grid's beats: the median
// over its strong kicks (a third of the strongest's strength) within a quarter beat of a beat.
double kicksAfterGridMs(const QString& path, const std::vector<double>& grid) {
    const auto audio = decodeAudioFile(path);
    if (!audio || grid.size() < 2) return NAN;
    std::vector<float> mono(size_t(audio->frames()), 0.0f);
    for (const auto& channel : audio->channelData)
        for (size_t i = 0; i < mono.size(); ++i) mono[i] += channel[i] / float(audio->channelData.size());
    const std::vector<mixcheck::Kick> kicks = mixcheck::kicksOf(mono, audio->sampleRate);
    double strongest = 0;
    for (const mixcheck::Kick& k : kicks) strongest = std::max(strongest, k.strength);
    std::vector<double> after;
    for (const mixcheck::Kick& k : kicks) {
        const double beat = mixcheck::beatIndex(grid, k.time), off = beat - std::round(beat);
        if (k.strength >= strongest / 3 && std::abs(off) <= 0.25) after.push_back(off * (grid.back() - grid.front()) / double(grid.size() - 1));
    }
    if (after.empty()) return NAN;
    std::nth_element(after.begin(), after.begin() + long(after.size() / 2), after.end());
    return 1000.0 * after[after.size() / 2];
}

// Two tracks of Debian's game music (nexuiz-music; skipped without it) whose grids sit on their
// kicks, mixed with a forced Double Drop, whose long full-bass overlap leaves kicks of both decks
// to compare: the measurement reads both decks' kicks, grids and bars on real music. The table
// row it prints is the figure the transition logic is judged by.
TEST(DJMixMeasureRender, MeasuresATransitionOfRealMusic) {
    QTemporaryDir files;
    QString missing;
    const QStringList paths = gameMusic(files, {"desert3", "subcities"}, &missing);
    if (paths.isEmpty()) GTEST_SKIP() << missing.toStdString();
    const tools::AutoMixResult mix = renderPair(paths, planning::TransitionStrategy::doubleDrop);
    ASSERT_EQ(mix.transitions.size(), 1);
    ASSERT_TRUE(mix.transitions.first().completed);
    const auto parsed = mixcheck::parseTransitions(tools::transitionsJson(mix, kRate));
    ASSERT_EQ(parsed.size(), 1u);
    mixcheck::Report r = mixcheck::measure(parsed[0], mixcheck::monoOf(mix.deckAudio[0], 2), mixcheck::monoOf(mix.deckAudio[1], 2), kRate);
    r.index = 1;
    std::cout << qPrintable(mixcheck::tableHeader()) << '\n' << qPrintable(mixcheck::tableRow(r)) << std::endl;
    EXPECT_GE(r.audibleSeconds, 5.0);
    EXPECT_GE(r.matchedWindows, 1);
    ASSERT_TRUE(r.gridMedianMs && r.gridP90Ms);
    EXPECT_LE(*r.gridP90Ms, 10.0);
    // Both grids sit on their kicks, so the kicks are as far apart as the grids put them, and as
    // far as each track's kicks sit from its own grid (a few milliseconds: where a kick's attack,
    // which times it, leads its thump).
    ASSERT_TRUE(r.medianMs);
    const double fromAfter = kicksAfterGridMs(paths[0], parsed[0].fromTrack.beatGrid);
    const double toAfter = kicksAfterGridMs(paths[1], parsed[0].toTrack.beatGrid);
    EXPECT_NEAR(*r.medianMs, *r.gridMedianMs + toAfter - fromAfter, 5.0);
    EXPECT_TRUE(r.phraseBar && r.phraseBeat);
}


// A real track's kicks against the same track played a known time later (and 6 dB down): its bass
// line, hi-hats and synths are all there, and the kick offset reads the delay, window by window,
// also where one deck plays through its bass band cut as a bass swap cuts it.
TEST(DJMixMeasureRender, ReadsAKnownKickOffsetOnRealMusic) {
    struct Case {
        const char* track;
        double from, bpm;      // 70 s from here, on a grid this fast
        double matchedShare;   // windows with kicks enough on both copies, at least
        double delayMs;
        bool cutLater;         // which copy goes through the bass band at `gainDB`
        float gainDB;
        double onsetShare;     // windows the onsets read, at least
    };
    // subcities plays its kicks on every beat there; desert3 leaves beats out, so that only some
    // windows hold kicks enough to read. The onsets read most windows (in subcities from 30 s,
    // about a third of them do not clear the bar: nothing there tells one lag from another).
    const Case cases[] = {
        {"subcities", 60, 135, 0.5, 12, true, 0, 0.9},    {"subcities", 60, 135, 0.5, -7, true, 0, 0.9},
        {"subcities", 60, 135, 0.5, 12, false, -12, 0.9}, {"subcities", 60, 135, 0.5, 12, false, -24, 0.9},
        {"subcities", 30, 135, 0.5, -7, true, -24, 0.6},  {"subcities", 120, 135, 0.5, 12, false, -24, 0.9},
        {"desert3", 0, 138, 0.1, 12, true, 0, 0.9},       {"desert3", 0, 138, 0.1, 12, false, -12, 0.9},
        {"desert3", 60, 138, 0.1, 12, false, -24, 0.9},   {"desert3", 120, 138, 0.1, -7, true, -24, 0.9},
        {"subcities", 60, 135, 0.5, 45, true, 0, 0.9},    {"desert3", 0, 138, 0.1, -40, false, -24, 0.9},
    };
    QTemporaryDir files;
    QString missing;
    const QStringList paths = gameMusic(files, {"subcities", "desert3"}, &missing);
    if (paths.isEmpty()) GTEST_SKIP() << missing.toStdString();
    std::map<QString, DecodedAudio> decoded;
    for (const QString& path : paths) {
        QString error;
        auto audio = decodeAudioFile(path, &error);
        ASSERT_TRUE(audio) << error.toStdString();
        decoded.emplace(QFileInfo(path).baseName(), std::move(*audio));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.track << " " << c.delayMs << " ms, bass " << c.gainDB << " dB on the "
                                        << (c.cutLater ? "later" : "earlier") << " copy");
        const DecodedAudio& audio = decoded.at(QString::fromLatin1(c.track));
        const double rate = audio.sampleRate;
        const int64_t from = int64_t(c.from * rate), length = int64_t(70 * rate);
        ASSERT_GT(audio.frames(), from + length);
        std::vector<float> track(size_t(length), 0.0f);
        for (const auto& channel : audio.channelData)
            for (int64_t i = 0; i < length; ++i) track[size_t(i)] += channel[size_t(from + i)] / float(audio.channelData.size());
        mixcheck::Transition t;
        t.start = 10;
        t.end = 60;
        for (mixcheck::TrackGrid* g : {&t.fromTrack, &t.toTrack}) {
            g->bpm = c.bpm;
            for (double b = 0; b < 80; b += 60.0 / g->bpm) g->beatGrid.push_back(b);
        }
        for (double m = 0; m < 70; m += 0.0116) t.trace.push_back({m, {m, m}});
        const int64_t delay = std::llround(c.delayMs / 1000 * rate);
        std::vector<float> later(track.size(), 0.0f);
        for (int64_t i = std::max<int64_t>(0, delay); i < length && i - delay < length; ++i)
            later[size_t(i)] = 0.5f * track[size_t(i - delay)];
        std::vector<float>& cut = c.cutLater ? later : track;
        cut = mixcheck::test::throughBassEq(cut, rate, c.gainDB);
        const mixcheck::Report r = mixcheck::measure(t, track, later, rate);
        const double truth = 1000.0 * double(delay) / rate;
        EXPECT_GE(r.matchedWindows, c.matchedShare * r.windows);
        ASSERT_TRUE(r.medianMs);
        EXPECT_NEAR(*r.medianMs, truth, 1.0);
        for (const mixcheck::WindowOffset& w : r.offsets) EXPECT_NEAR(w.offsetMs, truth, 2.0) << "window at " << w.time;
        // The onsets, which need no kicks, read the same delay; and a copy is not drifting.
        EXPECT_GE(r.onsetMatchedWindows, c.onsetShare * r.windows);
        ASSERT_TRUE(r.onsetMedianMs);
        EXPECT_NEAR(*r.onsetMedianMs, truth, 1.0);
        for (const mixcheck::WindowOffset& w : r.onsetOffsets) EXPECT_NEAR(w.offsetMs, truth, 2.0) << "onsets at " << w.time;
        ASSERT_TRUE(r.onsetDriftMsPer10s);
        EXPECT_NEAR(*r.onsetDriftMsPer10s, 0, 0.5);
        if (r.driftMsPer10s) EXPECT_NEAR(*r.driftMsPer10s, 0, 0.5);
    }
}

// How far the incoming deck's output lies behind its own track as its reported positions say it
// plays (the track's samples read at each block's positions: no stretcher, no equaliser, no
// effects), per 2 s window (one a second) where the deck is heard, by their onsets above the low band (ms,
// 1 ms steps; negative: the output is early): the windows that lie inside the transition, where
// the strategy shapes the deck, apart from those after it. A deck whose audio ran ahead of or
// behind its positions would misplace its beats by that much against the grid the engine aligns
// it by.
struct IncomingLags {
    std::vector<double> during, after;
};
IncomingLags incomingBehindItsPositions(const tools::AutoMixResult& mix, const tools::AutoMixTransition& t, const QString& incomingPath) {
    const auto source = decodeAudioFile(incomingPath);
    if (!source || source->channelData.empty()) return {};
    const int deck = t.fromDeck == 1 ? 1 : 0;   // the incoming deck, 0-based
    const std::vector<float> src = AccurateBPMDetector::mixToMono(source->channelData, source->frames(), int(source->channelData.size()));
    const std::vector<float> played = mixcheck::monoOf(mix.deckAudio[deck], 2);
    std::vector<float> asPositioned(played.size(), 0.0f);
    for (size_t r = 1; r < mix.deckTrace.size(); ++r) {
        const tools::AutoMixDeckTrace &a = mix.deckTrace[r - 1], &b = mix.deckTrace[r];
        const double p0 = a.position[deck] * kRate, p1 = b.position[deck] * kRate;
        if (p1 <= p0) continue;
        for (int64_t k = a.frame; k < b.frame && size_t(k) < played.size(); ++k) {
            const double p = p0 + (p1 - p0) * double(k - a.frame) / double(b.frame - a.frame);
            const size_t i = size_t(p);
            if (i + 1 >= src.size()) break;
            const float f = float(p - double(i));
            asPositioned[size_t(k)] = src[i] * (1.0f - f) + src[i + 1] * f;
        }
    }
    const mixcheck::Onsets heard = mixcheck::onsetEnvelope(played, kRate), meant = mixcheck::onsetEnvelope(asPositioned, kRate);
    const double beatMs = 60000.0 / t.fromTrack->smartBPM();
    IncomingLags lags;
    // From the transition's start to the render's end, a window every second: the deck is heard
    // in only the last several seconds of some strategies' runs, which windows overlapping by half
    // read more than once.
    for (int64_t from = t.startFrame; from + 2 * int64_t(kRate) <= int64_t(played.size()); from += int64_t(kRate)) {
        double level = 0;
        for (int64_t k = from; k < from + 2 * int64_t(kRate); ++k) level += double(played[size_t(k)]) * played[size_t(k)];
        if (std::sqrt(level / (2 * kRate)) < 1e-3) continue;
        const int64_t step0 = int64_t(double(from) / kRate * 1000.0);
        if (const auto lag = mixcheck::onsetLag(meant, heard, step0, step0 + 2000, beatMs, mixcheck::Options{}))
            (from + 2 * int64_t(kRate) <= t.endFrame ? lags.during : lags.after).push_back(lag->steps);
    }
    return lags;
}

// Each strategy shapes the incoming deck its own way (a bass cut and swap, a dip under the
// vocals) and enters it at its own point, while the deck plays stretched to the outgoing tempo
// (125 -> 128 BPM) and the drift correction nudges its rate: its beats are heard where its
// positions say throughout, inside the transition as after it. The stretcher smears a drum's attack a little ahead of itself (about
// 2 ms at this sample rate, 1 ms at 44.1 kHz; a click's not at all), hence the margin.
TEST(DJMixMeasureRender, TheIncomingDeckIsHeardWhereItsPositionsSayInAQuickSwapAndAVocalDodge) {
    QTemporaryDir files;
    const QStringList paths = writePair(files);
    ASSERT_EQ(paths.size(), 2);
    using S = planning::TransitionStrategy;
    for (const S strategy : {S::energyMatchQuickSwap, S::vocalDodge}) {
        SCOPED_TRACE(planning::displayName(strategy).toStdString());
        const tools::AutoMixResult mix = renderPair(paths, strategy);
        ASSERT_EQ(mix.transitions.size(), 1);
        const tools::AutoMixTransition& t = mix.transitions.first();
        ASSERT_TRUE(t.completed);
        ASSERT_EQ(t.to, QFileInfo(paths[1]).completeBaseName());
        const IncomingLags lags = incomingBehindItsPositions(mix, t, paths[1]);
        std::cout << "transition " << double(t.endFrame - t.startFrame) / kRate << " s; " << lags.during.size()
                  << " windows read inside the transition, " << lags.after.size() << " after it" << std::endl;
        // Several windows on each side: a check the shaped deck slips by unread shows nothing.
        EXPECT_GE(lags.during.size(), 3u);
        EXPECT_GE(lags.after.size(), 3u);
        for (const auto* part : {&lags.during, &lags.after})
            for (const double lag : *part)
                EXPECT_LE(std::abs(lag), 4.0) << "the incoming deck's onsets " << lag << " ms from its positions";
    }
}

} // namespace
