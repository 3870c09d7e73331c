// The track pipeline on generated files: stage order, progress, provisional cues, the result's
// fields, a manual genre, when a genre may move the tempo, vocal detection present or failing, and a
// file that cannot be opened.
#include "analysis/AnalysisSupport.h"
#include "analysis/AudioAnalyzerPipeline.h"
#include "analysis/GenreModel.h"
#include "analysis/ImportAnalysis.h"
#include "analysis/Signals.h"
#include "analysis/vocal/VocalDetectionManager.h"
#include "platform/Log.h"
#include "platform/decode/SampleBufferPool.h"
#include "support/HostileFiles.h"
#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace ryvo;

// FFTW keeps its cached plans for the life of the process in memory LeakSanitizer cannot trace
// back to the plan cache; those blocks are not leaks of the pipeline.
extern "C" const char* __lsan_default_suppressions() { return "leak:fftwf_malloc_plain\n"; }

namespace {

// A 16-bit PCM WAV of the signal; returns its path.
QString writeWav(const QString& path, const DecodedAudio& a) {
    return wav::writePlanar(path, a.channelData, int(a.sampleRate)) ? path : QString();
}

struct VocalDetectorScope {
    explicit VocalDetectorScope(VocalDetectionManager::Detector d) { VocalDetectionManager::shared().setDetector(std::move(d)); }
    ~VocalDetectorScope() { VocalDetectionManager::shared().setDetector(nullptr); }
};

// True when the lines starting with each prefix appear in this order.
bool inOrder(const QStringList& lines, const QStringList& prefixes) {
    int at = 0;
    for (const QString& line : lines)
        if (at < prefixes.size() && line.startsWith(prefixes[at])) ++at;
    return at == prefixes.size();
}

// A model whose answer ignores the features: `label` with `probability` (from its bias); `scale`
// sets how far a track's features (band levels in dB) lie from the mean of zero the model learned
// from, in standard deviations; `recordings` gives it held-out evidence on recordings backing the
// label (38 of the 40 held-out files it gave the label were of that genre). Returns its path.
QString constantModel(const QTemporaryDir& dir, const QString& label, double probability, double scale, bool recordings) {
    GenreModel m;
    for (int i = 0; i < 30; ++i) m.inputs << QStringLiteral("f%1").arg(i);
    m.labels = {label, QStringLiteral("Ambient")};
    m.mean.assign(30, 0.0);
    m.scale.assign(30, scale);
    m.weights.assign(2, std::vector<double>(30, 0.0));
    m.bias = {std::log(probability / (1 - probability)), 0.0};
    m.evidence.recordings = recordings;
    m.evidence.heldOut.insert(label, {40, 38});
    QFile f(dir.filePath(QStringLiteral("%1-%2-%3-%4.json").arg(label).arg(probability).arg(scale).arg(recordings)));
    return f.open(QIODevice::WriteOnly) && f.write(m.toJson()) > 0 ? f.fileName() : QString();
}

struct ModelScope {
    explicit ModelScope(const QString& path) { AudioAnalyzer::setGenreModelPath(path); }
    ~ModelScope() { AudioAnalyzer::setGenreModelPath(QString()); }
};

double gridInterval(const AnalysisResult& r) {
    std::vector<double> d;
    for (size_t i = 1; i < r.beatGrid->size(); ++i) d.push_back((*r.beatGrid)[i] - (*r.beatGrid)[i - 1]);
    std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(d.size() / 2), d.end());
    return d[d.size() / 2];
}

} // namespace

TEST(AnalysisPipeline, StagesProgressAndResultFields) {
    QTemporaryDir dir;
    struct Case {
        double seconds;
        std::optional<QString> manualGenre;
        double cueDrop, cueOut;
        std::optional<size_t> curvePoints;
    };
    const Case cases[] = {
        {20, std::nullopt, 32.0, 16.0, 20},
        {9, QString("Techno"), 32.0, 7.2, std::nullopt},
    };
    AudioAnalyzer analyzer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const DecodedAudio audio = test::clickTrack(120, c.seconds, 0.25);
        const QString path = writeWav(dir.filePath(QString("clicks-%1.wav").arg(c.seconds)), audio);
        LogCapture log;
        QList<double> progress;
        const AnalysisResult r = analyzeTrack(analyzer, path, c.manualGenre, [&](double v) { progress.append(v); });
        ASSERT_TRUE(test::pumpUntil([&] { return progress.size() == 8; }));
        EXPECT_EQ(progress, (QList<double>{0.1, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9, 1.0}));

        EXPECT_EQ(r.filename, QFileInfo(path).fileName());
        EXPECT_NEAR(r.duration, c.seconds, 1e-6);
        EXPECT_NEAR(r.bpm, 120, 2);
        EXPECT_EQ(r.cueIn, 16.0);
        EXPECT_DOUBLE_EQ(r.cueDrop, c.cueDrop);
        EXPECT_NEAR(r.cueOut, c.cueOut, 1e-9);
        EXPECT_FALSE(r.cueBreak || r.cuePeak || r.vocalSegments);
        // The frequency analysis of the shared decode: one value per whole second.
        ASSERT_TRUE(r.vocalTimeline && r.hasVocals);
        EXPECT_EQ(r.vocalTimeline->size(), size_t(c.seconds));
        EXPECT_EQ(r.vocalDetectionMethod, "Frequency Analysis");
        EXPECT_EQ(r.vocalDetectionConfidence, 0.7);
        ASSERT_TRUE(r.beatGrid && r.beatGridSampleFrames && r.beatGridSampleRate && r.timeSignature && r.gridConfidence);
        EXPECT_EQ(r.beatGrid->size(), r.beatGridSampleFrames->size());
        EXPECT_EQ(*r.beatGridSampleRate, 44100);
        EXPECT_TRUE(r.lufs && r.peakDB && r.rmsDB && r.normalizedGain);
        EXPECT_EQ(r.energyCurve ? std::optional<size_t>(r.energyCurve->size()) : std::nullopt, c.curvePoints);
        EXPECT_FALSE(r.camelotKey.isEmpty());
        // The energy is the file's channel-0 level on the rules' 0…1 scale, not the raw RMS.
        double squares = 0;
        for (float v : audio.channelData[0]) squares += double(v) * v;
        const double rms = std::sqrt(squares / double(audio.channelData[0].size()));
        EXPECT_NEAR(r.energy, AudioAnalyzer::trackEnergyFromRMS(rms), 0.005) << rms;
        if (c.manualGenre) {
            EXPECT_EQ(r.genre, *c.manualGenre);
            EXPECT_TRUE(log.contains("(will use manual: Techno)"));
            EXPECT_TRUE(log.contains("   Using manual genre: Techno"));
        }
        EXPECT_TRUE(log.contains(QString("   Energy curve: %1 points (1 per second)").arg(c.curvePoints.value_or(0))));
        EXPECT_TRUE(inOrder(log.lines(), {"🔍 Analyzing: clicks-", "   Extracting features...",
                                          "   Detecting BPM, beat grid, and time signature...", "   BPM analysis complete: ",
                                          "   Creating model features...", "   Model features: 30 dimensions",
                                          "   Detecting key...", "   Key analysis complete: ",
                                          c.manualGenre ? "   Auto-detected genre: " : "   Genre analysis complete: ",
                                          "   Detecting vocals...", "🎵 [VocalDetection] Using Standard frequency detection",
                                          "   Vocal detection complete: Frequency Analysis",
                                          "   Calculating loudness...", "   Loudness: ", "   Computing energy curve...",
                                          "   Energy curve: ", "   Using ", "  ✅ BPM: "}))
            << log.lines().join("\n").toStdString();
    }
}

// The vocal threshold follows the genre the user gave or a model label the model backs; a label
// that is a guess leaves the threshold of a track without a genre.
TEST(AnalysisPipeline, VocalResultIsJudgedByTheWorkingGenre) {
    QTemporaryDir dir;
    const QString path = writeWav(dir.filePath("clicks.wav"), test::clickTrack(128, 12, 0.1));
    VocalDetectorScope scope([](const QString&, QString*) {
        VocalDetectionResult v;
        v.timeline = std::vector<double>(12, 0.35);   // mean 0.35: vocal for a vocal genre only
        v.hasVocals = false;
        v.method = VocalDetectionMethod::stemBased;
        v.confidence = 0.66;
        return std::optional<VocalDetectionResult>(v);
    });
    AudioAnalyzer analyzer;
    const struct {
        const char* what;
        std::optional<QString> manualGenre;
        QString model;
        bool hasVocals;
        const char* expectation;
    } cases[] = {
        {"manual Pop", QString("Pop"), {}, true, "   Genre vocal expectation: high (vocal genre) (threshold: 0.30)"},
        {"manual Techno", QString("Techno"), {}, false, "   Genre vocal expectation: low (instrumental genre) (threshold: 0.50)"},
        {"backed Pop", std::nullopt, constantModel(dir, "Pop", 0.95, 1e4, true), true,
         "   Genre vocal expectation: high (vocal genre) (threshold: 0.30)"},
        {"Pop from a model fitted to generated examples", std::nullopt, constantModel(dir, "Pop", 0.99999, 1e4, false), false,
         "   Genre vocal expectation: moderate (threshold: 0.40)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelScope model(c.model);
        LogCapture log;
        const AnalysisResult r = analyzeTrack(analyzer, path, c.manualGenre);
        test::pumpEvents();
        EXPECT_EQ(r.hasVocals, c.hasVocals);
        EXPECT_EQ(r.vocalDetectionMethod, "Stem Separation (Demucs)");
        EXPECT_EQ(r.vocalDetectionConfidence, 0.66);
        EXPECT_EQ(r.vocalTimeline->size(), 12u);
        EXPECT_TRUE(log.contains(c.expectation)) << log.lines().join("\n").toStdString();
        EXPECT_TRUE(log.contains(QString("   Has vocals: %1 (genre-adjusted), Confidence: 0.66").arg(c.hasVocals ? "true" : "false")));
    }
}

// The genre correction may move a tempo only on a genre the user gave or a classifier's answer it
// can stand by: a label its held-out evidence on recordings backs, given with a high probability,
// from features like those it learned from. A guess (a model fitted to generated examples, a weak
// answer, features unlike anything the model learned from) leaves smartBPM at the detected tempo.
// Whatever the tempo, the grid describes its beats.
TEST(AnalysisPipeline, OnlyABackedOrManualGenreMovesTheTempoAndTheGridFollows) {
    QTemporaryDir dir;
    // 84 BPM clicks: "Drum & Bass" (160-180) asks for the double.
    const QString path = writeWav(dir.filePath("clicks.wav"), test::clickTrack(84, 20, 0.25));
    const QString dnb = QStringLiteral("Drum & Bass");
    struct Case {
        const char* what;
        QString modelPath;
        std::optional<QString> manualGenre;
        bool moved;
        const char* line;   // the tempo correction's line
    };
    const Case cases[] = {
        {"backed and confident", constantModel(dir, dnb, 0.95, 1e4, true), std::nullopt, true, "     🔧 BPM DOUBLED: "},
        {"fitted to generated examples", constantModel(dir, dnb, 0.99999, 1e4, false), std::nullopt, false,
         "     🔧 BPM kept as detected: genre Drum & Bass is a guess (the model shows no held-out evidence on recordings for it)"},
        {"weak", constantModel(dir, dnb, 0.5, 1e4, true), std::nullopt, false,
         "     🔧 BPM kept as detected: genre Drum & Bass is a guess (confidence 0.50 below 0.80)"},
        {"outside the training data", constantModel(dir, dnb, 0.95, 1.0, true), std::nullopt, false,
         "     🔧 BPM kept as detected: genre Drum & Bass is a guess (confidence 0.95, features outside what the model learned from)"},
        {"manual over a guess", constantModel(dir, dnb, 0.5, 1e4, false), dnb, true, "     🔧 BPM DOUBLED: "},
    };
    AudioAnalyzer analyzer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.modelPath.isEmpty());
        ModelScope model(c.modelPath);
        LogCapture log;
        const AnalysisResult r = analyzeTrack(analyzer, path, c.manualGenre);
        test::pumpEvents();
        EXPECT_EQ(r.genre, "Drum & Bass");
        ASSERT_NEAR(r.bpm, 84, 0.5);
        EXPECT_DOUBLE_EQ(r.smartBPM, c.moved ? 2 * r.bpm : r.bpm);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.lines().join("\n").toStdString();
        EXPECT_EQ(log.contains("     🔧 BPM kept as detected: "), !c.moved);
        ASSERT_TRUE(r.beatGrid && r.beatGridSampleFrames && r.beatGrid->size() > 8);
        EXPECT_EQ(r.beatGridSampleFrames->size(), r.beatGrid->size());
        EXPECT_NEAR(gridInterval(r), 60.0 / r.smartBPM, 1e-9);
        // And the grid runs from its first bar line to the end.
        EXPECT_NEAR(double(r.beatGrid->size()), (20 - r.beatGrid->front()) * r.smartBPM / 60, 1.0);
    }
}

TEST(AnalysisPipeline, UnreadableFileFailsAfterFirstProgress) {
    AudioAnalyzer analyzer;
    for (const QString& path : {test::fixturePath("import/broken.mp3"), test::fixturePath("import/none.wav")}) {
        LogCapture log;
        QList<double> progress;
        bool threw = false;
        try {
            analyzeTrack(analyzer, path, std::nullopt, [&](double v) { progress.append(v); });
        } catch (AnalysisError e) {
            threw = e == AnalysisError::noAudioData;
        }
        test::pumpEvents();
        EXPECT_TRUE(threw) << path.toStdString();
        EXPECT_EQ(progress, QList<double>{0.1});
        EXPECT_EQ(log.count("  ❌ Failed to load audio file: "), 1);
        EXPECT_EQ(describeAnalysisError(std::make_exception_ptr(AnalysisError::noAudioData)), "AnalysisError.noAudioData");
    }
}

// One analysis holds at most its bound of samples (512 MiB) whatever a file claims: a 140 KB FLAC
// of ten minutes of 8-channel 384 kHz audio (7.4 GB decoded), whose length is not believed, is
// refused as unreadable once its samples pass the bound, in a child that cannot map 1.25 GB more
// than it started with; so is a file whose stream states a length (four hours of 44.1 kHz stereo)
// that does not fit even as a mono mix at the lowest rate analysed, before a sample is decoded.
TEST(AnalysisPipeline, FilesThatDoNotFitTheAnalysisBoundAreNotRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString tiny = dir.filePath(QStringLiteral("claims-ten-minutes.flac"));
    const uint64_t frames = uint64_t(600) * 384000;
    ASSERT_TRUE(test::writeFile(tiny, test::flacFile(384000, 8, frames, frames)));
    // A stated length over what the lowest rate holds, of a file that holds a tenth of a second and
    // is large enough (10 MiB with what follows the frames) for its length to be believed.
    const QString stated = dir.filePath(QStringLiteral("states-over-the-bound.flac"));
    const uint64_t over = uint64_t(4 * 3600) * 44100;
    ASSERT_GT(double(over) / 44100 * analysis::kMinAnalysisRate, double(analysis::kMaxAnalysisSamples));
    ASSERT_TRUE(test::writeFile(stated, test::flacFile(44100, 2, 4410, over,
                                                       [](uint64_t f, int) { return int16_t(f * 37 % 4000); }) +
                                            QByteArray(10 << 20, '\0')));
    for (const QString& path : {tiny, stated}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EXIT(
            {
                test::limitAddressSpace(uint64_t(analysis::kMaxAnalysisSamples) * sizeof(float) + (uint64_t(768) << 20));
                AudioAnalyzer analyzer;
                QString error = QStringLiteral("analysed");
                try {
                    analyzeTrack(analyzer, path, std::nullopt);
                } catch (...) {
                    error = describeAnalysisError(std::current_exception());
                }
                std::fprintf(stderr, "%s\n", qPrintable(error));
                std::_Exit(error == QStringLiteral("AnalysisError.noAudioData") ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    QString error;
    EXPECT_FALSE(decodeAudioFile(stated, &error, nullptr, analysis::kMaxAnalysisSamples));
    EXPECT_TRUE(isTooLongError(error)) << error.toStdString();
}

// A file over the bound as it is, but whose mono mix fits (26 minutes of 44.1 kHz stereo silence,
// its stated length believed), is read and analysed within the same memory: the analysis gets
// past the decode to the analysers (silence has no beat, so the tempo detector ends it).
TEST(AnalysisPipeline, AFileOverTheBoundAsItIsIsAnalysedFromItsMonoMix) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("twenty-six-minutes.flac"));
    const uint64_t frames = uint64_t(26 * 60) * 44100;
    ASSERT_GT(frames * 2, uint64_t(analysis::kMaxAnalysisSamples));
    ASSERT_TRUE(test::writeFile(path, test::flacFile(44100, 2, frames, frames) + QByteArray(int(frames / 64), '\0')));
    EXPECT_EXIT(
        {
            test::limitAddressSpace(uint64_t(analysis::kMaxAnalysisSamples) * sizeof(float) + (uint64_t(768) << 20));
            AudioAnalyzer analyzer;
            QStringList stages;
            QString error = QStringLiteral("analysed");
            try {
                analyzeTrack(analyzer, path, std::nullopt, {}, nullptr,
                             [&](const char* stage) { stages << QString::fromLatin1(stage); });
            } catch (...) {
                error = describeAnalysisError(std::current_exception());
            }
            std::fprintf(stderr, "%s after %s\n", qPrintable(error), qPrintable(stages.join(',')));
            std::_Exit(stages.contains(QStringLiteral("features")) && !error.startsWith(QStringLiteral("AnalysisError"))
                           ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A stream that decodes far above full scale (a damaged MP3 or AAC frame turned into noise) is
// reported as damaged instead of being measured; loud but plausible audio is measured.
TEST(AnalysisPipeline, AStreamDecodedFarAboveFullScaleIsReportedAsDamaged) {
    QTemporaryDir dir;
    auto floatWav = [&](const QString& name, float amplitude) {
        const QString path = dir.filePath(name);
        const DecodedAudio a = test::tone(440, 2.0, amplitude);
        return wav::writePlanar(path, a.channelData, int(a.sampleRate), wav::Sample::Float32) ? path : QString();
    };
    // AAC keeps what it is given beyond full scale: encoded from a tone at +40 dBFS, it decodes at that.
    auto loudAac = [&]() -> QString {
        const QString source = floatWav("aac-source.wav", 100.0f), out = dir.filePath("loud.m4a");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-i", source, "-c:a", "aac", "-b:a", "128k", out});
        if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) return {};
        return out;
    };
    struct Case {
        const char* what;
        QString path;
        bool damaged;
    };
    const Case cases[] = {
        {"float WAV at +70 dBFS", floatWav("loud.wav", 3339.0f), true},
        {"AAC decoding at +40 dBFS", loudAac(), true},
        {"float WAV at +20 dBFS", floatWav("hot.wav", 10.0f), false},
    };
    AudioAnalyzer analyzer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.path.isEmpty()) << "could not make the file";
        LogCapture log;
        bool threw = false;
        std::optional<AnalysisResult> r;
        try {
            r = analyzeTrack(analyzer, c.path, std::nullopt);
        } catch (AnalysisError e) {
            threw = e == AnalysisError::noAudioData;
        }
        test::pumpEvents();
        EXPECT_EQ(threw, c.damaged);
        EXPECT_EQ(log.contains("the stream is damaged"), c.damaged) << log.lines().join("\n").toStdString();
        if (!c.damaged) {
            ASSERT_TRUE(r);
            ASSERT_TRUE(r->peakDB);
            EXPECT_NEAR(*r->peakDB, 20.0, 0.5);
        }
    }
}

// The import's analyses decode into buffers the ones before kept: whatever those hold, the result
// is the one an analysis into fresh memory gives. The pool keeps them while the import's analyser
// lives (one per import run, alive while the run has tracks to analyse) and frees them with it.
TEST(AnalysisPipeline, AnalysesIntoKeptBuffersGiveTheSameResultAndTheImportFreesThemWhenItsRunEnds) {
    QTemporaryDir dir;
    const DecodedAudio audio = test::clickTrack(124, 20, 0.1);
    const QString path = writeWav(dir.filePath("clicks.wav"), audio);
    SampleBufferPool& pool = SampleBufferPool::shared();
    LogCapture log;
    const AnalysisResult fresh = analyzeTrack(AudioAnalyzer(), path, std::nullopt);
    EXPECT_EQ(pool.heldBytes(), 0u);   // nobody keeps the pool: nothing outlives the analysis

    AnalyzeTrackFn analyze = makeImportAnalysisServices().makeAnalyzer();
    // Stale buffers, larger than the track and full of NaN, for the channels and the kicks' band.
    for (int i = 0; i < 3; ++i) pool.giveBack(std::vector<float>(size_t(audio.frames()) + 1000 * i, std::nanf("")));
    ASSERT_EQ(pool.heldBuffers(), 3u);
    const CancellationToken cancel;
    for (const char* round : {"into stale buffers", "into the buffers the analysis before handed back"}) {
        SCOPED_TRACE(round);
        QString error;
        const std::optional<AnalysisResult> kept = analyze(path, std::nullopt, cancel, &error);
        ASSERT_TRUE(kept) << error.toStdString();
        EXPECT_TRUE(*kept == fresh);
        EXPECT_EQ(kept->bpm, fresh.bpm);
        EXPECT_EQ(kept->beatGrid, fresh.beatGrid);
        EXPECT_EQ(kept->lufs, fresh.lufs);
        EXPECT_GE(pool.heldBytes(), 2 * audio.channelData[0].size() * sizeof(float));
        EXPECT_LE(pool.heldBytes(), pool.capBytes());
    }
    analyze = {};
    EXPECT_EQ(pool.heldBytes(), 0u);
}
