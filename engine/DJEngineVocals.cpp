// The engine's vocal roles: the stem engine's vocal timeline for a loaded track, and the vocal
// clash check of a DJ-mix transition. The arithmetic lives in engine/vocals and the analysers.
#include "analysis/vocal/VocalClashDetector.h"
#include "engine/DJEngine.h"
#include "engine/vocals/StemVocalTimeline.h"
#include "library/FeatureFlags.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/decode/AudioFile.h"

#include <QPointer>

namespace ryvo {

// Replaces a track's vocal data with values measured from its separated vocal stem. The steps
// chain through callbacks: the stem client delivers the file paths, a task decodes and measures
// the vocal file, and its result goes to storeStemVocalTimeline. A step that fails leaves the
// track's vocal data as it was.
void DJEngine::analyzeVocalsWithStems(const TrackPtr& track, const QUrl& url) {
    if (!FeatureFlags::shared().useStemBasedVocalDetection()) {
        logLine(QStringLiteral("ℹ️ Stem-based detection disabled in settings - using FFT"));
        return;
    }
    if (!track || !url.isLocalFile()) return;
    // The callbacks can outlive the engine, so they hold a QPointer, which turns null when the
    // engine is destroyed, and test it before they use the engine.
    QPointer<DJEngine> weak(this);
    m_stemClient.separateAndWait(url.toLocalFile(), [weak, track](std::optional<StemPaths> stems) {
        if (!weak || !stems) return;
        // The client has checked the path; it is read as a path, never turned into an address.
        const QString vocals = stems->vocals;
        runTask<std::optional<std::vector<double>>>(
            [vocals](const CancellationToken& cancel) -> std::optional<std::vector<double>> {
                QString error;
                const auto audio = decodeAudioFile(vocals, &error, &cancel);
                // A failed decode ends as an empty result, which the second callback drops, so
                // nothing is stored.
                if (!audio) {
                    logLine(QStringLiteral("⚠️ Failed to analyze vocal stem: ") + error);
                    return std::nullopt;
                }
                // Only the first channel is measured; a stereo stem isn't mixed down first.
                const std::vector<float>& first = audio->channelData.front();
                return stemvocals::perSecond(
                    stemvocals::normalise(stemvocals::rmsSeries(first.data(), audio->frames(), audio->sampleRate)));
            },
            [weak, track](std::optional<std::vector<double>> timeline) {
                if (weak && timeline) weak->storeStemVocalTimeline(*timeline, track);
            },
            weak.data());
    });
}

// Overwrites the track's timeline, method, confidence and vocal flag together, so that they
// describe the same detection. The confidence is a fixed 0.95 and isn't derived from the timeline.
void DJEngine::storeStemVocalTimeline(const std::vector<double>& timeline, const TrackPtr& track) {
    if (!track) return;
    track->setVocalTimeline(QVector<double>(timeline.begin(), timeline.end()));
    track->setVocalDetectionMethod(QStringLiteral("Stem-based (Demucs)"));
    track->setVocalDetectionConfidence(0.95);
    const bool vocal = stemvocals::hasVocals(timeline);
    track->setHasVocals(vocal);
    logLine(QStringLiteral("✅ Dorlune Stem Engine: Enhanced vocal detection for '") + track->title() + QStringLiteral("'"));
    logLine(QStringLiteral("   Vocal presence: ") + (vocal ? QStringLiteral("YES") : QStringLiteral("NO")) +
            QStringLiteral(" (avg: ") + QString::asprintf("%.2f", stemvocals::mean(timeline)) + QStringLiteral(")"));
    logLine(QStringLiteral("   Timeline samples: ") + QString::number(timeline.size()));
    logLine(QStringLiteral("   Method: Stem-based (Demucs)"));
}

// Rates how the vocals of the two decks would collide over the crossfade, keeps the severity in
// m_transition and logs the advice. It neither delays nor alters the transition itself, whichever
// recommendation comes back. Without an outgoing track it returns early and the earlier severity
// stays.
void DJEngine::vocalClashCheck(int outgoingDeck, int incomingDeck, const Track& incoming, double crossfadeSeconds) {
    const TrackPtr& outgoing = outgoingDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!outgoing) return;
    std::optional<QVector<DropPoint>> drops;
    // The cue cache is looked up by the track id in upper case without braces; another spelling of
    // the id would miss. On a miss drops stays nullopt, so the detector gets no drop points.
    if (const auto it = m_intelligentCuePointsCache.constFind(outgoing->id().toString(QUuid::WithoutBraces).toUpper());
        it != m_intelligentCuePointsCache.constEnd())
        drops = it->dropPoints;
    const VocalClashDetector detector(0.5, 4, 30);
    const VocalClashResult r = detector.detectClash(*outgoing, incoming, drops, deck(outgoingDeck).position,
                                                    deck(incomingDeck).position, crossfadeSeconds);
    m_transition.lastVocalClashSeverity = r.severity;
    detector.printReport(r, outgoing->title(), incoming.title());
    // Severity is logged as a whole percentage: 0.42 becomes 42%.
    const QString percent = QString::asprintf("%.0f%%", r.severity * 100);
    switch (r.recommendation) {
    case ClashRecommendation::delayTransition:
        // Without a next clear point this case logs nothing of its own.
        if (r.nextClearPoint) {
            logLine(QStringLiteral("⏱️  Vocal clash detected - better timing in ") + QString::number(*r.nextClearPoint) +
                    QStringLiteral(" seconds"));
            logLine(QStringLiteral("   Continuing with current transition anyway (manual override)"));
        }
        break;
    case ClashRecommendation::useEQ:
        logLine(QStringLiteral("🎚️ Moderate vocal clash (severity: ") + percent + QStringLiteral(") - will use Vocal Dodge strategy"));
        break;
    case ClashRecommendation::mixAnyway:
        logLine(QStringLiteral("⚠️ Vocal clash unavoidable (severity: ") + percent + QStringLiteral(") - will use Vocal Dodge strategy"));
        break;
    case ClashRecommendation::clearToMix:
        logLine(QStringLiteral("✅ No vocal clash - proceeding with transition"));
        break;
    }
}

} // namespace ryvo
