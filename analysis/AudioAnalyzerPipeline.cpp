// Track analysis pipeline; runs on a worker thread, progress goes to the GUI thread.
#include "analysis/AudioAnalyzerPipeline.h"

#include "analysis/AccurateBPMDetector.h"
#include "analysis/AnalysisSupport.h"
#include "analysis/ChromaKeyDetector.h"
#include "analysis/FeatureExtractor.h"
#include "analysis/structure/PhraseAlignmentEngine.h"
#include "analysis/structure/TrackStructureAnalyzer.h"
#include "analysis/vocal/VocalDetectionManager.h"
#include "platform/Log.h"
#include "platform/decode/AudioFile.h"
#include "platform/decode/SampleBufferPool.h"

#include <QScopeGuard>
#include <QFileInfo>
#include <QPointer>

#include <cmath>

namespace ryvo {

using analysis::fmt;

namespace {

// Everything after the decode, on the samples held (`levels` scanned from them).
AnalysisResult analyzeHeldAudio(const AudioAnalyzer& analyzer, const QString& path, const DecodedAudio& audio,
                                const analysis::LevelScan& levels, const std::optional<QString>& manualGenre,
                                const std::function<void(double)>& report, const std::function<void(const char*)>& stage) {
    // Both callers have already rejected audio with no usable rate, so dividing by `sampleRate`
    // further down is sound.
    const int64_t length = audio.frames();
    const double sampleRate = audio.sampleRate;
    // The samples are decoded, level-scanned and checked by now, so the first stage ends here and
    // its time includes the level scan.
    stage("decode");
    report(0.3);

    logLine(QStringLiteral("   Extracting features..."));
    // A FeatureError from here leaves the function and ends the analysis, as do the errors of the
    // tempo and key detectors below.
    const FeatureDictionary features = FeatureExtractor().extractFeatures(audio, &levels);
    stage("features");
    report(0.4);

    logLine(QStringLiteral("   Detecting BPM, beat grid, and time signature..."));
    // Kept const as the measured reading: `bpm`, the meter and the confidence are stored from it,
    // while the tempo correction further down works on a copy.
    const BeatGridAnalysis grid = AccurateBPMDetector().analyze(audio);
    logLine(QStringLiteral("   BPM analysis complete: ") + analysis::shortestDecimal(grid.bpm) +
            QStringLiteral(", beat grid: ") + QString::number(grid.beatGrid.size()) +
            QStringLiteral(" positions (full-track), meter: ") + grid.timeSignature);
    stage("tempo");
    report(0.6);

    logLine(QStringLiteral("   Creating model features..."));
    FeatureDictionary modelFeatures = features;
    // The tempo joins a copy of the features as a share of 300 BPM, capped at 1: 150 BPM gives
    // 0.5, and 300 or more gives 1. It has to be the uncorrected tempo, because the correction
    // depends on the genre this input helps to predict.
    modelFeatures.insert(QStringLiteral("f29"), std::min(grid.bpm / 300.0, 1.0));
    logLine(QStringLiteral("   Model features: ") + QString::number(modelFeatures.size()) + QStringLiteral(" dimensions"));
    report(0.7);

    logLine(QStringLiteral("   Detecting key..."));
    const KeyDetection key = ChromaKeyDetector().detectKey(audio);
    logLine(QStringLiteral("   Key analysis complete: ") + key.key + QStringLiteral(" → ") + key.camelot);
    stage("key");
    report(0.8);

    QString predicted;
    // The genre that may move the tempo and the vocal threshold: the user's, or a model label the
    // model can back (AudioAnalyzer::whyGuess); a guess moves neither.
    std::optional<QString> actingGenre = manualGenre;
    // Stays empty for a manual genre, so the "BPM kept as detected" line below appears for a model
    // guess alone.
    std::optional<QString> guessedBecause;
    if (manualGenre) {
        // With a manual genre the prediction goes into the log and nowhere else; the result, the
        // tempo and the vocal threshold take the user's genre.
        predicted = analyzer.predictGenre(modelFeatures);
        logLine(QStringLiteral("   Auto-detected genre: ") + predicted + QStringLiteral(" (will use manual: ") +
                *manualGenre + QStringLiteral(")"));
    } else {
        logLine(QStringLiteral("   Detecting genre..."));
        const GenrePrediction prediction = analyzer.predictGenreWithConfidence(modelFeatures);
        predicted = prediction.label;
        guessedBecause = AudioAnalyzer::whyGuess(prediction);
        // For a guess `actingGenre` stays empty, which later keeps the measured tempo and grid and
        // asks for the vocal expectation without a genre.
        if (!guessedBecause) actingGenre = predicted;
        logLine(QStringLiteral("   Genre analysis complete: ") + predicted);
    }
    stage("genre");
    report(0.9);

    // Unlike `actingGenre` this one has a value even for a guess: the label is still stored with
    // the track and passed to the section analysis.
    const QString workingGenre = manualGenre ? *manualGenre : predicted;
    // Looked up without inserting; when the extractor gave no such feature, the energy falls back
    // to 0.7 instead of reading as silence.
    const auto f28 = features.constFind(QStringLiteral("f28"));
    // The classifier keeps its raw "f28"; the track's energy is that level on the 0…1 scale the
    // transition rules read.
    const double energy = f28 != features.constEnd() ? AudioAnalyzer::trackEnergyFromRMS(f28.value()) : 0.7;

    // Created before the vocal step because that step fills its fields on success alone; after a
    // failure they keep the defaults of AnalysisResult.
    AnalysisResult result;
    logLine(QStringLiteral("   Detecting vocals..."));
    QString vocalError;
    // Failure comes back as an empty optional with its reason in `vocalError`, so the analysis
    // goes on without vocals. The decoded samples are passed along with the path.
    if (const auto vocals = VocalDetectionManager::shared().detectVocals(path, &vocalError, &audio)) {
        const QString method = rawValue(vocals->method);
        logLine(QStringLiteral("   Vocal detection complete: ") + method);
        const GenreVocalExpectation expectation = vocalExpectation(actingGenre);
        logLine(QStringLiteral("   Genre vocal expectation: ") + vocalExpectationLabel(expectation) +
                QStringLiteral(" (threshold: ") + fmt("%.2f", vocalThreshold(expectation)) + QStringLiteral(")"));
        // Must be given the same genre as the expectation logged above, or the log would show a
        // threshold other than the one that decided.
        const bool hasVocals = hasSignificantVocals(vocals->timeline, actingGenre);
        logLine(QStringLiteral("   Has vocals: ") + (hasVocals ? QStringLiteral("true") : QStringLiteral("false")) +
                QStringLiteral(" (genre-adjusted), Confidence: ") + fmt("%.2f", vocals->confidence));
        result.vocalTimeline = vocals->timeline;
        result.hasVocals = hasVocals;
        result.vocalDetectionMethod = method;
        result.vocalDetectionConfidence = vocals->confidence;
    } else {
        logLine(QStringLiteral("   ⚠️ Vocal detection failed: ") + vocalError);
    }
    stage("vocals");

    logLine(QStringLiteral("   Calculating loudness..."));
    // Unmeasurable audio gets the neutral figures: −14 LUFS, no gain change.
    const LoudnessFigures loudness = analyzer.calculateLoudness(audio, &levels).value_or(LoudnessFigures{-14.0, 0.0, -14.0, 0.0});
    logLine(QStringLiteral("   Loudness: ") + fmt("%.1f", loudness.lufs) + QStringLiteral(" LUFS, Peak: ") +
            fmt("%.1f", loudness.peakDB) + QStringLiteral(" dB"));
    stage("loudness");

    logLine(QStringLiteral("   Computing energy curve..."));
    const std::optional<std::vector<double>> curve = analyzer.computeEnergyCurve(audio, &levels);
    // A missing curve is logged as 0 points; the result itself keeps it as missing.
    logLine(QStringLiteral("   Energy curve: ") + QString::number(curve ? curve->size() : 0) +
            QStringLiteral(" points (1 per second)"));
    stage("energyCurve");
    // Progress reaches 1.0 before the tempo correction and the structure cues are done, so it does
    // not mean that the result is ready.
    report(1.0);

    if (manualGenre)
        logLine(QStringLiteral("   Using manual genre: ") + *manualGenre);
    else
        logLine(QStringLiteral("   Using auto-detected genre: ") + predicted);
    if (guessedBecause)
        logLine(QStringLiteral("     🔧 BPM kept as detected: genre ") + predicted + QStringLiteral(" is a guess (") + *guessedBecause +
                QStringLiteral(")"));
    // The grid follows the corrected tempo (whole octaves only), so both describe the same beats.
    BeatGridAnalysis beats = grid;
    // `beats` is passed by reference and may be rewritten: if the genre turns 70 BPM into 140, it
    // gains a beat between each two. Read `beats` after this call, not before.
    const double smartBPM = actingGenre ? AudioAnalyzer::tempoWithGrid(beats, *actingGenre, double(length) / sampleRate) : grid.bpm;
    // The cast cuts the fraction off for the log, so 127.9 shows as 127. Converting a non-finite
    // double to an integer is undefined, hence the check.
    logLine(QStringLiteral("  ✅ BPM: ") + QString::number(std::isfinite(smartBPM) ? int64_t(smartBPM) : 0) +
            QStringLiteral(", Key: ") + key.camelot + QStringLiteral(", Energy: ") + fmt("%.2f", energy));
    stage("tempoCorrection");

    const double duration = double(length) / sampleRate;
    result.filename = QFileInfo(path).fileName();
    // `bpm` keeps the measured tempo and `smartBPM` the corrected one; the stored beat grid
    // belongs to `smartBPM`.
    result.bpm = grid.bpm;
    result.smartBPM = smartBPM;
    result.camelotKey = key.camelot;
    result.keySignature = key.key;
    result.energy = energy;
    result.genre = workingGenre;
    result.duration = duration;
    result.cueIn = 16.0;
    // The later of a quarter of the track and 32 s: a 300 s track gets 75 s, and one shorter than
    // 128 s gets 32 s.
    result.cueDrop = std::max(0.25 * duration, 32.0);
    // The later of 32 s before the end and 80 % of the track, which cross at 160 s: 300 s gives
    // 268 (against 240), 100 s gives 80 (against 68).
    result.cueOut = std::max(duration - 32.0, 0.8 * duration);
    result.beatGrid = beats.beatGrid;
    result.beatGridSampleFrames = beats.beatGridSampleFrames;
    result.beatGridSampleRate = grid.beatGridSampleRate;
    result.timeSignature = grid.timeSignature;
    result.gridConfidence = grid.gridConfidence;
    result.energyCurve = curve;
    result.lufs = loudness.lufs;
    result.peakDB = loudness.peakDB;
    result.rmsDB = loudness.rmsDB;
    result.normalizedGain = loudness.normalizedGain;

    // The peak and the breakdown the transition rules look for, read from the same phrases and
    // sections the engine finds in the stored track when it plays it.
    const auto toList = [](const std::optional<std::vector<double>>& v) -> std::optional<QVector<double>> {
        // A missing list stays missing instead of becoming an empty one, so the structure code can
        // tell the two apart.
        if (!v) return std::nullopt;
        return QVector<double>(v->begin(), v->end());
    };
    const std::optional<QVector<double>> curveList = toList(curve);
    // Takes the corrected grid together with the corrected tempo; mixing either with the measured
    // one would put the bars at the wrong spacing after an octave step.
    const PhraseAnalysisResult phrases = PhraseAlignmentEngine::analyzePhrases(
        toList(beats.beatGrid), curveList, grid.timeSignature, smartBPM, duration);
    // Needs the bar positions and phrase length found just above and the vocal timeline stored
    // earlier, so it has to come after both.
    const TrackStructureAnalyzer::StructureCues cues = TrackStructureAnalyzer::structureCues(
        TrackStructureAnalyzer::sections(phrases.barPositions, phrases.detectedPhraseLength, curveList,
                                         toList(result.vocalTimeline), smartBPM, duration, workingGenre));
    result.cuePeak = cues.peak;
    result.cueBreak = cues.breakdown;
    stage("structure");
    return result;
}

} // namespace

// Loads and checks the audio, then leaves the analysis to analyzeHeldAudio. Failed checks after
// the decode empty `decoded` and set `openError`, so that one branch at the end logs and throws
// for them.
AnalysisResult analyzeTrack(const AudioAnalyzer& analyzer, const QString& path,
                            const std::optional<QString>& manualGenre, const AnalysisProgress& progress,
                            const CancellationToken* cancel, const AnalysisStageHook& stageDone) {
    // The posted call copies `progress` and the value, because it may run on the GUI thread after
    // this function has returned.
    auto report = [&](double value) {
        if (progress) mainthread::post([progress, value]() { progress(value); });
    };
    auto stage = [&](const char* name) {
        if (stageDone) stageDone(name);
    };

    logLine(QStringLiteral("🔍 Analyzing: ") + QFileInfo(path).fileName());
    report(0.1);

    // One decode shared by every analyser; each reads from the start of the same samples. The
    // samples are held until the analysis ends, so it counts against the program's whole-file limit.
    const analysis::FullFileAnalysisSlot slot(cancel);
    // Thrown before anything is decoded; the caller sees the same error as for an unreadable file.
    if (!slot.acquired()) throw AnalysisError::noAudioData;
    QString openError;
    // Every whole-track level the analysis reports comes from one scan of the samples, made as
    // they are decoded.
    std::optional<analysis::LevelScanner> scanner;
    // The samples go into buffers an earlier analysis kept, and back to the pool when this one ends
    // (thrown out of or not), for the next.
    SampleBufferPool& pool = SampleBufferPool::shared();
    std::optional<DecodedAudio> decoded = decodeAudioFileToFit(
        path, &openError, cancel, analysis::kMaxAnalysisSamples, analysis::kMinAnalysisRate,
        [&scanner](const DecodedRun& run) {
            // The scanner is made on the first run, which brings the channel count and rate of the
            // samples as delivered; a file that delivers no run leaves it empty.
            if (!scanner) scanner.emplace(run.channelCount, run.sampleRate);
            scanner->add(run.channels, run.frames);
        },
        &pool);
    // Declared after `decoded` and `pool`, so it runs while both still exist. Nothing may keep
    // pointers into the channels past this function, since a later analysis can reuse the buffers.
    const auto handBack = qScopeGuard([&] {
        if (decoded)
            for (auto& channel : decoded->channelData) pool.giveBack(std::move(channel));
    });
    // This limit counts frames per channel and is checked apart from the sample bound given to the
    // decoder.
    if (decoded && decoded->frames() > analysis::kMaxBufferFrames) {
        decoded.reset();
        openError = QStringLiteral("The file is too long to be read into one buffer");
    }
    analysis::LevelScan levels;
    if (decoded) {
        if (scanner) levels = scanner->finish();
        // The running scan is used only if it covers the samples finally held; otherwise they are
        // scanned afresh, so the levels describe the audio the analysers read.
        if (!levels.covers(*decoded)) levels = analysis::scanLevels(*decoded);
        // Frames far beyond full scale reach the analysis as silence; the decoder tells their peak.
        if (const auto peak = analysis::damagedPeakDB(levels, decoded->damagedPeak)) {
            // Dropping the audio sends this case into the failure branch below, with the peak as
            // the logged reason.
            decoded.reset();
            openError = analysis::damagedPeakText(*peak);
        }
    }
    if (!decoded || decoded->sampleRate <= 0) {
        logLine(QStringLiteral("  ❌ Failed to load audio file: ") +
                (openError.isEmpty() ? QStringLiteral("No audio data") : openError));
        // The reason is in the log alone; the thrown value does not carry it.
        throw AnalysisError::noAudioData;
    }
    return analyzeHeldAudio(analyzer, path, *decoded, levels, manualGenre, report, stage);
}

// Takes no analysis slot and no pooled buffers: the samples belong to the caller and must stay
// unchanged until this returns.
AnalysisResult analyzeDecodedTrack(const AudioAnalyzer& analyzer, const QString& path, const DecodedAudio& audio,
                                   const std::optional<QString>& manualGenre) {
    logLine(QStringLiteral("🔍 Analyzing: ") + QFileInfo(path).fileName());
    const analysis::LevelScan levels = analysis::scanLevels(audio);
    std::optional<double> damaged;
    // The tests run in order and `damaged` is set by the last one, so the log names a damaged peak
    // only when the audio passed the others. The bound counts samples over the channels: 10
    // million stereo frames count as 20 million.
    if (audio.sampleRate <= 0 || audio.frames() == 0 || audio.frames() * audio.channels > analysis::kMaxAnalysisSamples ||
        (damaged = analysis::damagedPeakDB(levels, audio.damagedPeak))) {
        logLine(QStringLiteral("  ❌ Failed to load audio file: ") +
                (damaged ? analysis::damagedPeakText(*damaged) : QStringLiteral("No audio data")));
        throw AnalysisError::noAudioData;
    }
    return analyzeHeldAudio(analyzer, path, audio, levels, manualGenre, [](double) {}, [](const char*) {});
}

QString describeAnalysisError(std::exception_ptr error) {
    try {
        // Rethrowing is how the type behind an exception_ptr is recovered. A null pointer throws
        // nothing and falls through to the last return.
        if (error) std::rethrow_exception(error);
    } catch (AnalysisError e) {
        // Indexed by the enum's value, so the names must follow the order of AnalysisError, with
        // one for each enumerator. The tables below depend on their own enums in the same way.
        static const char* names[] = {"bufferCreationFailed", "noAudioData", "modelNotLoaded"};
        return QStringLiteral("AnalysisError.") + QLatin1String(names[int(e)]);
    } catch (BPMDetectionError e) {
        static const char* names[] = {"bufferCreationFailed", "noAudioData", "fftSetupFailed", "noSteadyBeat"};
        return QStringLiteral("BPMDetectionError.") + QLatin1String(names[int(e)]);
    } catch (KeyDetectionError e) {
        static const char* names[] = {"bufferCreationFailed", "noAudioData"};
        return QStringLiteral("KeyDetectionError.") + QLatin1String(names[int(e)]);
    } catch (FeatureError e) {
        static const char* names[] = {"bufferCreationFailed", "noAudioData", "fftSetupFailed"};
        return QStringLiteral("FeatureError.") + QLatin1String(names[int(e)]);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
    return QStringLiteral("Unknown error");
}

TaskHandle analyzeTrackInBackground(const QString& path, const std::optional<QString>& manualGenre,
                                    AnalysisProgress progress, std::function<void(AnalysisOutcome)> done,
                                    QObject* context) {
    // Shared with the task, which runs after this function has returned and so cannot use a local
    // analyzer.
    auto analyzer = std::make_shared<AudioAnalyzer>();
    // The guard is made here, on the caller's thread, and read on the GUI thread only.
    AnalysisProgress guarded;
    // Without a callback `guarded` stays empty, and analyzeTrack then posts no progress at all.
    if (progress) {
        QPointer<QObject> guard(context);
        // A null `guard` can mean that no context was given or that it has since been destroyed.
        // This flag tells them apart: the first still reports progress, the second goes quiet.
        const bool bound = context != nullptr;
        guarded = [progress = std::move(progress), guard, bound](double value) {
            if (!bound || guard) progress(value);
        };
    }
    return runTask<AnalysisOutcome>(
        [analyzer, path, manualGenre, guarded](const CancellationToken& token) {
            AnalysisOutcome outcome;
            try {
                // The exception is caught inside the task and turned into text, so a failed
                // analysis reaches `done` as an ordinary outcome with no result.
                outcome.result = analyzeTrack(*analyzer, path, manualGenre, guarded, &token);
            } catch (...) {
                outcome.error = describeAnalysisError(std::current_exception());
            }
            return outcome;
        },
        std::move(done), context);
}

} // namespace ryvo
