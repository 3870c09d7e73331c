#include "engine/LibrarySnapshot.h"

#include "engine/DJIntelligenceEngine.h"
#include "engine/RemoteControl.h"
#include "library/ModelStore.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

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
    // Keys and meters are a few dozen texts across any library: each is kept once.
    QSet<QString> texts;
    const auto shared = [&texts](const QString& text) { return *texts.insert(text); };
    for (const TrackSummary& s : rows) {
        selection::TrackRecord r;
        r.id = s.id;
        r.title = s.title;
        r.bpm = s.smartBPM;
        r.key = shared(s.camelotKey);
        r.timeSignature = shared(s.timeSignature.value_or(QString()));
        auto g = genres.constFind(s.genre);
        if (g == genres.constEnd())
            g = genres.insert(s.genre, {DJIntelligenceEngine::genreSpectralProfile(s.genre),
                                        DJIntelligenceEngine::genreSpectralWeight(s.genre)});
        r.genre = g.key();   // one text per genre, shared by its tracks (and compared as such)
        r.profile = {g->first.bass, g->first.mid, g->first.high};
        r.spectralWeight = g->second;
        out->records.push_back(std::move(r));
        out->detectedBpm.push_back(s.bpm);
    }
    out->profilesApplied = DJIntelligenceEngine::cachedProfileCount();
    refreshProfiles(out->records, out->detectedBpm);
    QVector<QPair<QString, double>> genreTempos;
    genreTempos.reserve(out->records.size());
    for (const selection::TrackRecord& r : std::as_const(out->records)) genreTempos.push_back({r.genre, r.bpm});
    out->genreStatistics = remote::genreStatistics(genreTempos);
    // Made here, off the GUI thread, so that the first queue and the first watch status over
    // this library find them ready.
    out->chainScratch();
    out->places();
    return out;
}

bool LibrarySnapshot::profilesCurrent() const { return profilesApplied == DJIntelligenceEngine::cachedProfileCount(); }

std::shared_ptr<const LibrarySnapshot> LibrarySnapshot::withCachedProfiles(std::shared_ptr<const LibrarySnapshot> snapshot) {
    if (!snapshot || snapshot->profilesCurrent()) return snapshot;
    auto out = std::make_shared<LibrarySnapshot>(*snapshot);
    out->m_scratch.slot = snapshot->m_scratch.slot;
    // Counted before the cache is read: a profile stored meanwhile makes the next call look again.
    out->profilesApplied = DJIntelligenceEngine::cachedProfileCount();
    refreshProfiles(out->records, out->detectedBpm);
    return out;
}

void LibrarySnapshot::refreshProfiles(QVector<selection::TrackRecord>& records, const QVector<double>& detectedBpm) {
    // The cache holds the few tracks profiled so far and the library may hold 100,000: the cache
    // is read once, indexed by title, and a record is written (and the shared list copied) only
    // when it has a profile.
    const QHash<QString, DJIntelligenceEngine::TrackProfile> cached = DJIntelligenceEngine::cachedProfiles();
    if (cached.isEmpty()) return;
    // A key is the title, "-" and the whole tempo; a title may itself hold "-", so each "-" of a
    // key is a possible end of its title.
    QHash<QString, QVector<std::pair<QString, const DJIntelligenceEngine::TrackProfile*>>> byTitle;
    for (auto it = cached.cbegin(); it != cached.cend(); ++it)
        for (qsizetype dash = it.key().indexOf(u'-'); dash >= 0; dash = it.key().indexOf(u'-', dash + 1))
            byTitle[it.key().left(dash)].push_back({it.key().mid(dash + 1), &it.value()});
    const QVector<selection::TrackRecord>& read = records;
    for (qsizetype i = 0; i < read.size() && i < detectedBpm.size(); ++i) {
        const auto found = byTitle.constFind(read[i].title);
        if (found == byTitle.constEnd()) continue;
        const double bpm = detectedBpm[i];
        if (!std::isfinite(bpm) || std::abs(bpm) >= 1e15) continue;
        const QString tempo = QString::number(qint64(bpm));
        for (const auto& [text, p] : *found) {
            if (text != tempo) continue;
            selection::TrackRecord& r = records[i];
            r.profile = {p->bassProminence, p->midProminence, p->highProminence};
            r.energy = p->energy;
            break;
        }
    }
}

std::shared_ptr<const LibrarySnapshot> LibrarySnapshot::without(const QUuid& id) const {
    auto out = std::make_shared<LibrarySnapshot>();
    out->profilesApplied = profilesApplied;
    out->records.reserve(records.size());
    out->detectedBpm.reserve(detectedBpm.size());
    std::vector<qsizetype> gone;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records[i].id == id) {
            gone.push_back(i);
            continue;
        }
        out->records.push_back(records[i]);
        out->detectedBpm.push_back(detectedBpm.value(i));
    }
    // The places shift down by the records taken out before them: cheaper than indexing the
    // library again when the watches next ask.
    std::shared_ptr<const Places> kept;
    {
        ScratchSlot& slot = *m_scratch.slot;
        const std::lock_guard<std::mutex> hold(slot.lock);
        if (slot.placesOf == records.size()) kept = slot.places;
    }
    if (kept && !gone.empty()) {
        auto moved = std::make_shared<Places>(*kept);
        moved->remove(id);
        for (auto it = moved->begin(); it != moved->end(); ++it)
            if (*it > gone.front()) *it -= std::upper_bound(gone.cbegin(), gone.cend(), *it) - gone.cbegin();
        kept = std::move(moved);
    }
    if (kept) {
        out->m_scratch.slot->places = std::move(kept);
        out->m_scratch.slot->placesOf = out->records.size();
    }
    return out;
}

std::shared_ptr<const selection::ChainScratch> LibrarySnapshot::chainScratch() const {
    ScratchSlot& slot = *m_scratch.slot;
    const std::lock_guard<std::mutex> hold(slot.lock);
    if (!slot.scratch || !slot.scratch->fits(records)) slot.scratch = std::make_shared<const selection::ChainScratch>(records);
    return slot.scratch;
}

std::shared_ptr<const LibrarySnapshot::Places> LibrarySnapshot::places() const {
    ScratchSlot& slot = *m_scratch.slot;
    const std::lock_guard<std::mutex> hold(slot.lock);
    if (!slot.places || slot.placesOf != records.size()) {
        auto made = std::make_shared<Places>();
        made->reserve(records.size());
        for (qsizetype i = 0; i < records.size(); ++i) made->insert(records[i].id, i);
        slot.places = std::move(made);
        slot.placesOf = records.size();
    }
    return slot.places;
}

} // namespace ryvo
