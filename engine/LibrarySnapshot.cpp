#include "engine/LibrarySnapshot.h"

#include "engine/DJIntelligenceEngine.h"
#include "library/ModelStore.h"

#include <QHash>

namespace ryvo {

QVector<QUuid> LibrarySnapshot::ids() const {
    QVector<QUuid> out;
    out.reserve(records.size());
    for (const selection::TrackRecord& r : records) out.push_back(r.id);
    return out;
}

std::shared_ptr<const LibrarySnapshot> LibrarySnapshot::read(ModelContext& context) {
    auto out = std::make_shared<LibrarySnapshot>();
    const QVector<TrackSummary> rows = context.fetchTrackSummaries({});
    out->records.reserve(rows.size());
    out->detectedBpm.reserve(rows.size());
    // Genres repeat across a library: their defaults are worked out once each.
    QHash<QString, std::pair<DJIntelligenceEngine::SpectralProfile, double>> genres;
    for (const TrackSummary& s : rows) {
        selection::TrackRecord r;
        r.id = s.id;
        r.title = s.title;
        r.genre = s.genre;
        r.bpm = s.smartBPM;
        r.key = s.camelotKey;
        r.timeSignature = s.timeSignature.value_or(QString());
        auto g = genres.constFind(s.genre);
        if (g == genres.constEnd())
            g = genres.insert(s.genre, {DJIntelligenceEngine::genreSpectralProfile(s.genre),
                                        DJIntelligenceEngine::genreSpectralWeight(s.genre)});
        r.profile = {g->first.bass, g->first.mid, g->first.high};
        r.spectralWeight = g->second;
        out->records.push_back(std::move(r));
        out->detectedBpm.push_back(s.bpm);
    }
    refreshProfiles(out->records, out->detectedBpm);
    return out;
}

void LibrarySnapshot::refreshProfiles(QVector<selection::TrackRecord>& records, const QVector<double>& detectedBpm) {
    if (DJIntelligenceEngine::cachedProfileCount() == 0) return;
    for (qsizetype i = 0; i < records.size() && i < detectedBpm.size(); ++i) {
        const auto p = DJIntelligenceEngine::cachedProfile(records[i].title, detectedBpm[i]);
        if (!p) continue;
        selection::TrackRecord& r = records[i];
        r.profile = {p->bassProminence, p->midProminence, p->highProminence};
        r.energy = p->energy;
    }
}

std::shared_ptr<const LibrarySnapshot> LibrarySnapshot::without(const QUuid& id) const {
    auto out = std::make_shared<LibrarySnapshot>();
    out->records.reserve(records.size());
    out->detectedBpm.reserve(detectedBpm.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records[i].id == id) continue;
        out->records.push_back(records[i]);
        out->detectedBpm.push_back(detectedBpm.value(i));
    }
    return out;
}

} // namespace ryvo
