// Loading tracks onto decks. The file is found and checked on the GUI thread, decoded and
// resampled to the output rate on a worker thread, and the deck is set up back on the GUI thread
// in one step, so two loads never interleave within their set-up.
#include "engine/DJEngine.h"
#include "engine/RemoteControl.h"

#include "analysis/AnalysisSupport.h"
#include "analysis/AudioAnalyzerPipeline.h"
#include "analysis/structure/IntelligentCuePointAnalyzer.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/audio/Resample.h"
#include "platform/decode/AudioFile.h"

#include <QFileInfo>

namespace ryvo {

namespace {

// What a worker hands back: the deck buffer, or why there is none; and for a track analysed on
// the way, the analysis or why there is none.
struct Decoded {
    std::shared_ptr<const audio::PcmBuffer> pcm;
    IntelligentCuePointAnalyzer::AudioEnergyPtr cueEnergy;   // what the cue-point analysis reads
    int64_t fileFrames = 0;
    double fileRate = 0;
    QString error;
    bool analysed = false;
    std::optional<AnalysisResult> analysis;
    QString analysisError;
};

// What a load asks of the analysis: nothing, or the track analysed with this genre (if any) before
// it is mixed.
using AnalyseFirst = std::optional<std::optional<QString>>;

// A bookmark on this platform is the file's URL (or plain path) as UTF-8.
std::optional<QString> resolveBookmark(const QByteArray& data) {
    const QString text = QString::fromUtf8(data).trimmed();
    if (text.isEmpty()) return std::nullopt;
    const QUrl url(text);
    if (url.isLocalFile()) return url.toLocalFile();
    if (QFileInfo(text).isAbsolute()) return text;
    return std::nullopt;
}

// The track's cover for the reports is made here too, while the GUI thread waits for the audio:
// the reports of the load and of the transitions then find it made.
// A track that is analysed as it is loaded is decoded once for both: the analysis reads the
// samples the deck then takes (within the analysis's bound; a longer file it reads on its own).
std::function<Decoded(const CancellationToken&)> decodeWork(const QString& path, double rate, const QByteArray& artwork,
                                                           AnalyseFirst analyse = std::nullopt) {
    return [path, rate, artwork, analyse](const CancellationToken& token) {
        Decoded r;
        if (!artwork.isEmpty()) remote::coverThumbnailBase64(artwork);
        auto audio = decodeAudioFile(path, &r.error, &token);
        if (analyse && !token.isCancelled()) {
            r.analysed = true;
            try {
                const AudioAnalyzer analyzer;
                if (audio && audio->frames() * audio->channels <= analysis::kMaxAnalysisSamples) {
                    // The analysis holds its working buffers beside the samples: one whole-file
                    // analysis slot, as an analysis that decodes for itself takes.
                    const analysis::FullFileAnalysisSlot slot(&token);
                    if (!slot.acquired()) throw AnalysisError::noAudioData;
                    r.analysis = analyzeDecodedTrack(analyzer, path, *audio, *analyse);
                } else {
                    r.analysis = analyzeTrack(analyzer, path, *analyse, {}, &token);
                }
            } catch (...) {
                r.analysisError = describeAnalysisError(std::current_exception());
            }
        }
        if (!audio) return r;
        r.cueEnergy = IntelligentCuePointAnalyzer::energyOf(*audio);
        r.fileFrames = audio->frames();
        r.fileRate = audio->sampleRate;
        auto pcm = audio::makeDeckBuffer(std::move(audio->channelData), audio->sampleRate, rate, &r.error, &token);
        if (pcm) r.pcm = std::make_shared<const audio::PcmBuffer>(std::move(*pcm));
        return r;
    };
}

// The analysis a load made on the way, into the track (or what the catalogue said stays, with why).
void takeAnalysis(Track& track, const Decoded& r) {
    if (!r.analysed) return;
    if (r.analysis) {
        copyAnalysisInto(track, *r.analysis);
        track.setAnalyzedDate(Clock::shared().currentDateTime());
        logLine(QStringLiteral("🔬 Discovery track analyzed: ") + track.title() +
                QStringLiteral(" — %1 BPM, key ").arg(track.smartBPM(), 0, 'f', 1) + track.camelotKey());
    } else {
        // An unknown tempo keeps the deck out of tempo ramps.
        logLine(QStringLiteral("⚠️ Discovery track analysis failed: ") + track.title() + QStringLiteral(" — ") + r.analysisError);
    }
}

// Whether a catalogue track is analysed as it loads: when it has not been yet.
AnalyseFirst analyseFirst(const Track& track) {
    if (track.analyzedDate()) return std::nullopt;
    logLine(QStringLiteral("🔬 Analyzing Discovery track before mixing: ") + track.title());
    return std::optional<QString>(track.genre().isEmpty() ? std::nullopt : std::optional<QString>(track.genre()));
}

// A track made from a catalogue item knows its length only from the decoded file: the catalogue's
// duration may be absent or wrong, and a zero length would disable the planned transition and the
// end-of-track safety.
void takeDecodedLength(Track& track, int64_t frames, double rate) {
    if (rate <= 0 || frames <= 0) return;
    const double length = double(frames) / rate;
    track.setDuration(length);
    if (track.cueOut() <= 0 || track.cueOut() > length) track.setCueOut(length);
    if (track.cueIn() >= length) track.setCueIn(0);
}

} // namespace

std::optional<int64_t> DJEngine::framePosition(const audio::PcmBuffer& file, double seconds) {
    const double frame = seconds * file.sampleRate;
    if (!std::isfinite(frame) || frame >= double(file.frames()) || frame < -9.0e18) return std::nullopt;
    return int64_t(frame);
}

TaskHandle DJEngine::loadTrack(TrackPtr track, int toDeck, bool fromStart, std::function<void(bool)> done) {
    const int number = toDeck == 1 ? 1 : 2;
    auto fail = [this, track, done](const LoadError& e) {
        handleLoadFailure(track, e);
        if (done) done(false);
        return TaskHandle();
    };
    logLine(QStringLiteral("💿 Loading ") + track->title() + QStringLiteral(" to Deck %1").arg(number));
    if (fromStart) logLine(QStringLiteral("🎬 First track - will start from beginning (0.0s)"));
    if (const auto& art = track->artworkData())
        logLine(QStringLiteral("🎨 LOAD DEBUG: Track has artwork (%1 bytes)").arg(art->size()));
    else
        logLine(QStringLiteral("⚠️ LOAD DEBUG: Track has NO artwork (nil)"));

    QString path;
    if (const auto& bookmark = track->bookmarkData()) {
        const auto resolved = resolveBookmark(*bookmark);
        if (!resolved) return fail({QStringLiteral("NSCocoaErrorDomain"), 259, QStringLiteral("The bookmark data could not be resolved")});
        path = *resolved;
        const QFileInfo info(path);
        if (info.exists() && !info.isReadable()) {
            logLine(QStringLiteral("❌ Failed to access file - security scope denied"));
            return fail({QStringLiteral("DJEngine"), -1, QStringLiteral("Security scope access denied")});
        }
    } else if (const auto& url = track->fileURL(); url && url->isLocalFile()) {
        logLine(QStringLiteral("🌐 Discovery track: loading from cache URL"));
        path = url->toLocalFile();
    } else {
        return fail({QStringLiteral("DJEngine"), -1, QStringLiteral("No bookmark or file URL available")});
    }

    const QFileInfo info(path);
    logLine(QStringLiteral("🔍 Loading from: ") + path);
    logLine(QStringLiteral("🔍 File exists: ") + (info.exists() ? QStringLiteral("true") : QStringLiteral("false")));
    if (info.exists()) logLine(QStringLiteral("🔍 File size: %1 bytes").arg(info.size()));
    logLine(QStringLiteral("🔍 Attempting to load audio file..."));

    const QUrl url = QUrl::fromLocalFile(path);
    QPointer<DJEngine> weak(this);
    // The outer token lets a caller cancel the whole load, also while a catalogue track is still
    // being analysed before its decode starts.
    const CancellationToken outer;
    const bool transient = !track->bookmarkData() && isFromDiscovery(*track);
    auto decode = [weak, track, number, fromStart, url, path, done, outer, transient] {
        if (!weak || outer.isCancelled()) return;
        DJEngine& self = *weak;
        auto handle = runTask<Decoded>(
            decodeWork(path, self.m_graph.sampleRate(), track->artworkData().value_or(QByteArray()),
                       transient ? analyseFirst(*track) : std::nullopt),
            [weak, track, number, fromStart, url, path, done, outer, transient](Decoded r) {
                if (!weak || outer.isCancelled()) return;
                DJEngine& e = *weak;
                takeAnalysis(*track, r);
                if (!r.pcm) {
                    const QFileInfo f(path);
                    LoadError err{QStringLiteral("NSOSStatusErrorDomain"), 1954115647, r.error};
                    if (!f.exists()) err = {QStringLiteral("NSCocoaErrorDomain"), 260, QStringLiteral("The file doesn’t exist: ") + r.error};
                    else if (!f.isReadable()) err = {QStringLiteral("NSCocoaErrorDomain"), -54, r.error};
                    e.handleLoadFailure(track, err);
                    if (done) done(false);
                    return;
                }
                logLine(QStringLiteral("✅ Audio file loaded: %1 frames, %2Hz").arg(r.fileFrames).arg(r.fileRate));
                // Two loads of one track can be under way for a deck (a chosen track and the
                // automatic queue's pick of the same one). The later one to finish must not
                // replace the audio of a deck that already plays that track: it would stop the mix.
                const TrackPtr& held = number == 1 ? e.m_deck1Track : e.m_deck2Track;
                if (e.deck(number).isPlaying && held && held->id() == track->id()) {
                    logLine(QStringLiteral("🎯 Deck %1 already plays %2 — keeping it as it plays").arg(number).arg(track->title()));
                    if (done) done(true);
                    return;
                }
                if (transient) takeDecodedLength(*track, r.fileFrames, r.fileRate);
                e.deck(number).cueEnergy = r.cueEnergy;
                e.deck(number).cueEnergyTrack = track->id();
                e.finishLoad(track, e.deck(number), r.pcm, fromStart, url);
                if (done) done(true);
            },
            &self);
        self.m_loads.push_back(handle);
        if (self.m_loads.size() > 16) self.m_loads.erase(self.m_loads.begin());
    };
    decode();
    return TaskHandle(outer);
}

void DJEngine::finishLoad(const TrackPtr& track, Deck& d, audio::PcmBufferPtr file, bool fromStart, const QUrl& url) {
    const QString name = QStringLiteral("Deck %1").arg(d.number);
    d.file = file;
    if (d.number == 1) setDeck1Track(track);
    else setDeck2Track(track);
    d.duration = track->duration();
    d.position = 0;

    // While a Play Next waits for the transition this load belongs to, that choice stays the next
    // track: the incoming track is not.
    if (m_activeDeckNumber != d.number && !(m_isTransitioning && m_selection.playNextAfterTransition)) {
        setNextTrack(track);
        logLine(QStringLiteral("🎯 Next track queued: ") + track->title());
        m_wemboBridge->reportNextTrack(makeTrackInfo(*track));
    }

    requestCuePointAnalysis(track, url);
    phraseAnalysis(track);
    structureAnalysis(track);
    QPointer<DJEngine> weak(this);
    mainthread::post([weak, track, url] { if (weak) weak->analyzeVocalsWithStems(track, url); }, this);

    // The new audio replaces whatever the deck held; a deck that was playing stops.
    d.node->setSource(file);
    if (d.isPlaying) {
        d.isPlaying = false;
        if (d.number == m_activeDeckNumber) {
            setIsPlaying(false);
            stopPositionTimer();
        }
    }
    const int number = d.number;
    d.node->scheduleSegment(0, file->frames(), [number] {
        logLine(QStringLiteral("🎵 Deck %1 file scheduling complete").arg(number));
    });
    // A track that is heard alone (not brought in by a transition) is heard at its loudness
    // correction from the start, as it will be once a transition moves its fader.
    resetLevelTrim(d.number);
    if (d.number == m_activeDeckNumber && !m_isTransitioning) d.mixer->setOutputVolume(autoGainAdjusted(track, 1.0f));
    const double cue = fromStart ? 0.0 : track->cueIn();
    if (const auto start = framePosition(*file, cue)) {
        d.segmentGeneration += 1;
        d.node->stop();
        const int64_t from = std::max<int64_t>(*start, 0);
        d.node->scheduleSegment(from, file->frames() - from);
        d.position = double(from) / file->sampleRate;
        logLine(QStringLiteral("🎯 %1 cued at %2s").arg(name).arg(d.position, 0, 'f', 1));
    }
    setCanStartMix(m_deck1Track || m_deck2Track);
}

void DJEngine::handleLoadFailure(const TrackPtr& track, const LoadError& error) {
    logLine(QStringLiteral("❌ Failed to load track: ") + track->title());
    logLine(QStringLiteral("   Error: ") + error.description);
    if (error.code == 259) {
        logLine(QStringLiteral("   ⚠️ ERROR 259: File format issue - possibly corrupted or unsupported format"));
        logLine(QStringLiteral("   💡 SOLUTION: Try re-importing this track or check if the file is corrupted"));
    } else if (error.code == -54) {
        logLine(QStringLiteral("   ⚠️ ERROR -54: Permission denied - file access blocked"));
        logLine(QStringLiteral("   💡 SOLUTION: Check file permissions or move to accessible location"));
    } else if (error.domain == QLatin1String("NSOSStatusErrorDomain")) {
        logLine(QStringLiteral("   ⚠️ Audio file format error"));
        logLine(QStringLiteral("   💡 SOLUTION: File may be in unsupported format or corrupted"));
    }
    m_selection.failedToLoadTracks.insert(track->id());
    logLine(QStringLiteral("   ⛔ Marked track as failed - will not retry"));
    if (m_nextTrack && m_nextTrack->id() == track->id()) setNextTrack(nullptr);
    if (m_autoTransitionEnabled && m_currentTrack) {
        logLine(QStringLiteral("   🔄 Auto-selecting next best track..."));
        QPointer<DJEngine> weak(this);
        const TrackPtr current = m_currentTrack;
        mainthread::post([weak, current] { if (weak) weak->autoQueueNextTrack(current); }, this);
    }
}

TaskHandle DJEngine::decodeDiscoveryTrack(TrackPtr track, const QUrl& url, int toDeck, std::function<void(bool)> done) {
    const int number = toDeck == 1 ? 1 : 2;
    logLine(QStringLiteral("🌐 Loading Discovery track: ") + track->title() + QStringLiteral(" to Deck %1").arg(number));
    QPointer<DJEngine> weak(this);
    // The analysis of a whole catalogue file takes seconds: long enough for a transition to take
    // the deck, which cancels this token.
    const CancellationToken outer;
    {
        auto handle = runTask<Decoded>(
            decodeWork(url.toLocalFile(), m_graph.sampleRate(), track->artworkData().value_or(QByteArray()),
                       analyseFirst(*track)),
            [weak, track, number, done, outer](Decoded r) {
                if (!weak || outer.isCancelled()) return;
                DJEngine& e = *weak;
                takeAnalysis(*track, r);
                if (!r.pcm) {
                    logLine(QStringLiteral("❌ Failed to load Discovery track: ") + track->title() + QStringLiteral(" — ") + r.error);
                    // A catalogue file that does not open is a failed load like any other.
                    e.m_selection.failedToLoadTracks.insert(track->id());
                    if (done) done(false);
                    return;
                }
                logLine(QStringLiteral("✅ Discovery audio loaded: %1 frames, %2Hz").arg(r.fileFrames).arg(r.fileRate));
                takeDecodedLength(*track, r.fileFrames, r.fileRate);
                Deck& d = e.deck(number);
                d.file = r.pcm;
                if (number == 1) e.setDeck1Track(track);
                else e.setDeck2Track(track);
                d.duration = track->duration();
                d.position = 0;
                if (e.m_activeDeckNumber != number) {
                    e.setNextTrack(track);
                    logLine(QStringLiteral("🎯 Next track queued (Discovery): ") + track->title());
                }
                d.segmentGeneration += 1;
                d.node->setSource(r.pcm);
                if (d.isPlaying) {
                    d.isPlaying = false;
                    if (number == e.m_activeDeckNumber) {
                        e.setIsPlaying(false);
                        e.stopPositionTimer();
                    }
                }
                e.resetLevelTrim(number);
                if (number == e.m_activeDeckNumber && !e.m_isTransitioning) d.mixer->setOutputVolume(e.autoGainAdjusted(track, 1.0f));
                d.node->scheduleSegment(0, r.pcm->frames());
                logLine(QStringLiteral("🎯 Deck %1 cued at 0.0s (Discovery)").arg(number));
                e.setCanStartMix(e.m_deck1Track || e.m_deck2Track);
                if (done) done(true);
            },
            weak.data());
        m_loads.push_back(handle);
        if (m_loads.size() > 16) m_loads.erase(m_loads.begin());
    }
    return TaskHandle(outer);
}

} // namespace ryvo
