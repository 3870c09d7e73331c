// Track profiles for transition planning: spectral and vocal prominence guessed from the genre, a
// synthetic energy curve sampled every 16 beats, an entry and an exit point, and a recommended
// transition type — all derived from a track's stored metadata (genre, tempo, duration, cue
// points), never from its audio. Profiles live in one process-wide cache keyed by title and whole
// tempo; an entry is built once and never replaced.
//
// Threads: analyzeTrack runs on the GUI thread and on the cue-point analysis workers;
// trackProfile and genreSpectralWeight also on the queue builder's worker. The cache is guarded
// by its own mutex, so lookups and inserts from these threads never overlap. Everything else is
// pure.
#pragma once

#include "library/Track.h"

#include <QString>
#include <QUrl>
#include <QVector>
#include <optional>

namespace ryvo {

class DJIntelligenceEngine {
public:
    enum class TransitionType { bassHandoff, frequencyBased, energyMatched, quick };
    static QString caseName(TransitionType type);

    struct EnergyPoint {
        double timestamp = 0;   // seconds
        float energy = 0;
        bool isOptimalForTransition = false;
    };

    struct TrackProfile {
        float bassProminence = 0, midProminence = 0, highProminence = 0, vocalPresence = 0;
        float energy = 0;   // mean of the energy points
        QVector<EnergyPoint> energyPoints;
        double optimalEntryPoint = 0, optimalExitPoint = 0;   // seconds
        TransitionType recommendedTransitionType = TransitionType::frequencyBased;
    };

    struct TransitionPlan {
        bool useFrequencyCrossfade = false, useBassHandoff = false, useHighFrequencyManagement = false;
        double crossfadeDuration = 0, incomingEntryPoint = 0, outgoingExitPoint = 0;   // seconds
    };

    // Genre defaults of the spectral and vocal prominence (0–1).
    struct SpectralProfile {
        float bass = 0, mid = 0, high = 0, vocal = 0;
    };
    struct SpectralTriple {
        float bass = 0, mid = 0, high = 0;
    };
    struct EnergyProfile {
        QVector<EnergyPoint> points;
        double entry = 0, exit = 0;   // seconds
    };

    // The cached profile of the track, or a new one built, stored and returned. `audioURL` is only
    // logged. A track whose tempo is not a finite number gets a profile that is not cached.
    TrackProfile analyzeTrack(const Track& track, const QUrl& audioURL);

    // 0–1; from the two profiles, or from the genre words when either has none.
    float vocalClashRisk(const Track& outgoing, const Track& incoming) const;
    // The profile's energy; nothing when the track has no profile.
    std::optional<float> trackEnergy(const Track& track) const;
    // The profile's (bass, mid, high), or the genre defaults when the track has no profile.
    SpectralTriple trackProfile(const Track& track) const;
    // How much spectral likeness counts when scoring a next track of this genre.
    static double genreSpectralWeight(const QString& genre);
    // Seconds, 12–32; 32 when either track has no profile.
    float optimalCrossfadeDuration(const Track& outgoing, const Track& incoming) const;
    // Nothing when either track has no profile.
    std::optional<TransitionPlan> transitionPlan(const Track& outgoing, const Track& incoming) const;

    // The pieces the operations above are made of.
    static SpectralProfile genreSpectralProfile(const QString& genre);
    static bool isLikelyVocal(const Track& track, double time);
    static EnergyProfile buildEnergyProfile(const Track& track);
    static float genreVocalClashRisk(const QString& outgoingGenre, const QString& incomingGenre);
    static float camelotCompatibility(const QString& keyA, const QString& keyB);
    static TransitionPlan makeTransitionPlan(const TrackProfile& outgoing, const TrackProfile& incoming,
                                             float crossfadeDuration);
    // title + "-" + whole part of the detected tempo; nothing when the tempo is not a finite number
    // (or too large for a whole number), so such a track never has a cached profile.
    static std::optional<QString> profileKey(const Track& track);
    // A copy of the cached profile under the track's key.
    static std::optional<TrackProfile> cachedProfile(const Track& track);
    // The same for a track known by its title and detected tempo (Track.bpm) only; any thread.
    static std::optional<TrackProfile> cachedProfile(const QString& title, double bpm);
    static int cachedProfileCount();
    // Every cached profile by its key (profileKey), as one copy taken under the cache's lock.
    static QHash<QString, TrackProfile> cachedProfiles();
};

} // namespace ryvo
