// The engine's phrase and section caches: each loaded track's phrase grid and song sections,
// computed once from its stored values and kept for the engine's life. GUI thread only.
#include "engine/DJEngine.h"

namespace ryvo {

namespace {
QString cacheKey(const Track& track) { return track.id().toString(QUuid::WithoutBraces).toUpper(); }
} // namespace

void DJEngine::phraseAnalysis(const TrackPtr& track) {
    if (!track) return;
    const QString key = cacheKey(*track);
    if (m_phraseAnalysisCache.contains(key)) return;
    m_phraseAnalysisCache.insert(key, PhraseAlignmentEngine::analyzePhrases(track->beatGrid(), track->energyCurve(),
                                                                            track->timeSignature(), track->smartBPM(),
                                                                            track->duration()));
}

void DJEngine::structureAnalysis(const TrackPtr& track) {
    if (!track) return;
    const QString key = cacheKey(*track);
    if (m_structureAnalysisCache.contains(key)) return;
    phraseAnalysis(track);
    const auto phrases = m_phraseAnalysisCache.constFind(key);
    if (phrases == m_phraseAnalysisCache.constEnd()) return;
    m_structureAnalysisCache.insert(
        key, TrackStructureAnalyzer::analyze(phrases->barPositions, phrases->detectedPhraseLength, track->energyCurve(),
                                             track->vocalTimeline(), track->smartBPM(), track->duration(),
                                             track->genre()));
}

std::optional<TrackSection> DJEngine::sectionAt(const Track& track, double time) const {
    const auto it = m_structureAnalysisCache.constFind(cacheKey(track));
    if (it == m_structureAnalysisCache.constEnd()) return std::nullopt;
    return it->sectionAt(time);
}

} // namespace ryvo
