// What plays next: the play history, the single next-track choice, the playlist context and mixing
// mode, the Up Next queue (generated on a worker over plain records, edited by the user, topped up
// when short) and the auto-queue that keeps the idle deck filled, with the discovery catalogue as
// its first source in discovery mode. GUI thread; only the queue builders (the generation and the
// rebuild after a Play Next) run on a worker, and they see copies, never a Track.
//
// Guarantees the rules below rely on:
// - tracks whose files failed to open never enter a pool (generation, choice, regeneration,
//   refill, the auto-queue's pick from Up Next, the catalogue);
// - only the newest queue request (a generation, a Play Next) is published, its history clean-up
//   edits the live history (entries added since its snapshot stay), and what was played or
//   skipped since it was planned stays out of it;
// - one auto-queue run per idle deck at a time: a trigger meanwhile is remembered and runs once
//   the current run ends; a run checks the deck again before it loads;
// - a newer Play Next cancels the load of an earlier one on the same deck;
// - a Play Next never loads onto a transition's incoming deck: its load waits for the transition
//   to end and then goes to the deck idle at that moment, unless another choice replaced it;
// - the playing track is never loaded onto the other deck;
// - a catalogue track's load (which analyses the file first, for seconds) is its deck's pending
//   load: a transition taking the deck drops it, and none starts onto a transition's incoming deck.
#include "engine/DJEngine.h"

#include "engine/DJProfile.h"
#include "engine/RemoteControl.h"
#include "engine/SessionAnalyzer.h"
#include "platform/Log.h"

#include <QDateTime>

namespace ryvo {

using selection::TrackRecord;

namespace {
constexpr int kQueueLength = 10;
constexpr int kRefillThreshold = 4;
constexpr int kQueueWaitSleeps = 15;
constexpr double kQueueWaitSeconds = 0.2;

QString modeName(MixingMode m) {
    return m == MixingMode::currentPlaylist ? QStringLiteral("currentPlaylist") : QStringLiteral("allPlaylists");
}
int deckIndex(int number) { return number == 1 ? 0 : 1; }
bool sameId(const TrackPtr& a, const TrackPtr& b) { return a && b && a->id() == b->id(); }
} // namespace

struct DJEngine::SelectionOps {
    static int idleDeck(const DJEngine& e) { return e.m_activeDeckNumber == 1 ? 2 : 1; }
    static const TrackPtr& deckTrack(const DJEngine& e, int number) { return number == 1 ? e.m_deck1Track : e.m_deck2Track; }
    static void setDeckTrack(DJEngine& e, int number, TrackPtr t) {
        if (number == 1) e.setDeck1Track(std::move(t));
        else e.setDeck2Track(std::move(t));
    }

    static std::optional<TrackRecord> record(const DJEngine& e, const TrackPtr& t) {
        if (!t) return std::nullopt;
        return e.selectionRecord(*t);
    }
    static bool libraryEmpty(const DJEngine& e) {
        return e.m_selection.library ? e.m_selection.library->records.isEmpty() : e.m_selection.allTracks.isEmpty();
    }
    // The track of the library's `index`th record; none when a snapshot's track is gone.
    static TrackPtr pick(const DJEngine& e, const QVector<TrackRecord>& lib, int index) {
        if (!e.m_selection.library) return e.m_selection.allTracks.value(index);
        return index >= 0 && index < lib.size() && e.m_selection.resolve ? e.m_selection.resolve(lib[index].id) : nullptr;
    }
    static QVector<TrackPtr> picks(const DJEngine& e, const QVector<TrackRecord>& lib, const QVector<int>& indices) {
        QVector<TrackPtr> out;
        for (int i : indices)
            if (TrackPtr t = pick(e, lib, i)) out.push_back(std::move(t));
        return out;
    }
    // Appends an id to the play history and trims it to its limit; returns the entries kept.
    static int appendToHistory(DJEngine& e, const QUuid& id) {
        auto& history = e.m_selection.recentlyPlayedTracks;
        history.push_back(id);
        ++e.m_selection.historyAppends;
        const int limit = e.maxRecentlyPlayed();
        if (history.size() > limit) history.erase(history.begin(), history.begin() + (history.size() - limit));
        return int(history.size());
    }
    // The mix's anchor tempo; the playing track's tempo becomes it when the mix has none yet.
    static std::optional<double> anchor(DJEngine& e) {
        auto& a = e.m_selection.anchorTempo;
        if (!a && e.m_currentTrack) setAnchor(e, e.m_currentTrack->smartBPM());
        return a;
    }
    static void setAnchor(DJEngine& e, double bpm) {
        if (std::isfinite(bpm) && bpm > 0) e.m_selection.anchorTempo = bpm;
        else e.m_selection.anchorTempo.reset();
    }
    static QVector<TrackRecord> library(const DJEngine& e) {
        if (const auto& snapshot = e.m_selection.library) return LibrarySnapshot::withCachedProfiles(snapshot)->records;
        QVector<TrackRecord> out;
        out.reserve(e.m_selection.allTracks.size());
        QHash<QString, double> weights;   // genres repeat across a library
        for (const TrackPtr& t : e.m_selection.allTracks) out.push_back(record(e, *t, &weights));
        return out;
    }
    static TrackRecord record(const DJEngine& e, const Track& t, QHash<QString, double>* weights) {
        TrackRecord r;
        r.id = t.id();
        r.title = t.title();
        r.genre = t.genre();
        r.bpm = t.smartBPM();
        r.key = t.camelotKey();
        r.timeSignature = t.timeSignature().value_or(QString());
        const auto p = e.m_intelligenceEngine.trackProfile(t);
        r.profile = {p.bass, p.mid, p.high};
        r.energy = e.m_intelligenceEngine.trackEnergy(t);
        auto w = weights ? weights->constFind(r.genre) : QHash<QString, double>::const_iterator();
        if (weights && w != weights->constEnd()) {
            r.spectralWeight = *w;
        } else {
            r.spectralWeight = DJIntelligenceEngine::genreSpectralWeight(r.genre);
            if (weights) weights->insert(r.genre, r.spectralWeight);
        }
        return r;
    }
    // What every chain (regeneration, refill) starts from: the library, the reference track, the
    // tracks on the decks left out, history, failures and the playlist context.
    static selection::ChainInput chainInput(const DJEngine& e, const QVector<TrackRecord>& lib, const Track& reference,
                                            int wanted) {
        selection::ChainInput in;
        in.library = &lib;
        in.reference = e.selectionRecord(reference);
        for (const TrackPtr& t : {e.m_currentTrack, e.m_deck1Track, e.m_deck2Track})
            if (t) in.excluded.insert(t->id());
        in.history = e.m_selection.recentlyPlayedTracks;
        in.failed = e.m_selection.failedToLoadTracks;
        in.mode = mode(e);
        in.playlist = playlist(e);
        in.target = target(e);
        in.expanded = e.m_biometricExpandedFromPlaylist;
        in.wanted = wanted;
        return in;
    }
    static selection::Mode mode(const DJEngine& e) {
        return e.m_mixingMode == MixingMode::currentPlaylist ? selection::Mode::currentPlaylist : selection::Mode::allPlaylists;
    }
    static std::optional<selection::PlaylistRecord> playlist(const DJEngine& e) {
        if (!e.m_currentPlaylist) return std::nullopt;
        selection::PlaylistRecord p;
        p.name = e.m_currentPlaylist->name();
        const auto& ids = e.m_currentPlaylist->trackIDs();
        p.trackIDs = QSet<QUuid>(ids.begin(), ids.end());
        p.entryCount = ids.size();
        return p;
    }
    static std::optional<int> target(const DJEngine& e) {
        const QVariant& v = e.m_biometricTargetBPM;
        if (!v.isValid() || v.isNull()) return std::nullopt;
        bool ok = false;
        const int t = v.toInt(&ok);
        return ok ? std::optional<int>(t) : std::nullopt;
    }
    // The heart-rate expansion beyond the playlist starts (or goes on): the playlist and mode are
    // saved only by the first expansion.
    static void expand(DJEngine& e, const QString& message) {
        if (!e.m_biometricExpandedFromPlaylist) {
            e.m_biometrics.preBiometricPlaylist = e.m_currentPlaylist;
            e.m_biometrics.preBiometricMixingMode = e.m_mixingMode;
        }
        e.setBiometricExpandedFromPlaylist(true);
        e.setBiometricExpandedMessage(message);
    }
    static selection::LearnedInputs learned() {
        const auto& profile = SessionAnalyzer::shared().currentProfile();
        if (!profile) return {};
        QVector<QPair<QString, int>> top;
        for (const auto& entry : profile->topGenres) top.push_back({entry.name, entry.count});
        QHash<QString, int> skips;
        for (auto it = profile->skipGenres.begin(); it != profile->skipGenres.end(); ++it) skips.insert(it.key(), it.value());
        QHash<QString, QHash<QString, int>> byTime;
        for (auto it = profile->genreByTimeOfDay.begin(); it != profile->genreByTimeOfDay.end(); ++it) {
            QHash<QString, int> genres;
            for (auto g = it->begin(); g != it->end(); ++g) genres.insert(g.key(), g.value());
            byTime.insert(it.key(), genres);
        }
        const int hour = Clock::shared().currentDateTime().toLocalTime().time().hour();
        return selection::learnedInputs(profile->totalSessions, top, skips, byTime, DJProfile::timeOfDayBucket(hour));
    }

    // ---- loads the selection code starts ----

    // Drops the pending selection load on a deck; its waiting caller ends without a load.
    static void cancelPendingLoad(DJEngine& e, int deck) {
        auto& slot = e.m_selection.pendingLoads[deckIndex(deck)];
        if (!slot.serial) return;
        slot.serial = 0;
        slot.handle.cancel();
        slot.playNext = nullptr;
        auto cancelled = std::move(slot.cancelled);
        slot.cancelled = nullptr;
        if (cancelled) cancelled();
    }
    static void load(DJEngine& e, const TrackPtr& track, int deck, std::function<void(bool)> done,
                     std::function<void()> cancelled) {
        pending(
            e, deck, [&e, track, deck](std::function<void(bool)> finished) { return e.loadTrack(track, deck, false, std::move(finished)); },
            std::move(done), std::move(cancelled));
    }
    // Runs `start` (a load onto `deck` that calls its argument when it ends) as the deck's
    // pending load: a transition that claims the deck cancels it and calls `cancelled` instead.
    static void pending(DJEngine& e, int deck, const std::function<TaskHandle(std::function<void(bool)>)>& start,
                        std::function<void(bool)> done, std::function<void()> cancelled) {
        auto& slot = e.m_selection.pendingLoads[deckIndex(deck)];
        const quint64 serial = ++e.m_selection.loadSerial;
        slot.serial = serial;
        slot.cancelled = std::move(cancelled);
        slot.playNext = nullptr;
        QPointer<DJEngine> weak(&e);
        TaskHandle handle = start([weak, deck, serial, done](bool ok) {
            if (weak) {
                auto& s = weak->m_selection.pendingLoads[deckIndex(deck)];
                if (s.serial == serial) {
                    s.serial = 0;
                    s.handle = TaskHandle();
                    s.cancelled = nullptr;
                    s.playNext = nullptr;
                }
            }
            if (done) done(ok);
        });
        if (slot.serial == serial) slot.handle = handle;   // a failed-at-once load has already cleared it
    }

    // The Play Next's own load onto deck `d`, as a separate main-thread task; only the newest one
    // for a deck loads. One that waited for a transition loads only while it is still the next
    // track (a manual selection or a skip may have replaced it in between).
    static void postPlayNextLoad(DJEngine& e, const TrackPtr& track, int d, bool onlyWhileNext) {
        cancelPendingLoad(e, d);
        auto& slot = e.m_selection.pendingLoads[deckIndex(d)];
        const quint64 serial = ++e.m_selection.loadSerial;
        slot.serial = serial;
        slot.playNext = track;
        QPointer<DJEngine> weak(&e);
        mainthread::post(
            [weak, track, d, serial, onlyWhileNext] {
                if (!weak) return;
                DJEngine& e = *weak;
                auto& slot = e.m_selection.pendingLoads[deckIndex(d)];
                if (slot.serial != serial) return;   // superseded
                if (onlyWhileNext && !sameId(e.m_nextTrack, track)) {
                    slot.serial = 0;
                    slot.playNext = nullptr;
                    logLine(QStringLiteral("⏭️ '") + track->title() + QStringLiteral("' is no longer next — not loaded"));
                    return;
                }
                logLine(QStringLiteral("📥 Loading manually queued track '") + track->title() +
                        QStringLiteral("' to Deck %1 (replacing any existing track)").arg(d));
                Deck& deck = e.deck(d);
                SelectionOps::setDeckTrack(e, d, nullptr);
                deck.file.reset();
                SelectionOps::load(e, track, d, {}, {});
                if (slot.serial) slot.playNext = track;   // a transition may still claim the deck
            },
            &e);
    }

    static void waitForTransition(DJEngine& e, const TrackPtr& track, int deck) {
        e.m_selection.playNextAfterTransition = track;
        logLine(QStringLiteral("⏳ Deck %1 is taken by a transition — '").arg(deck) + track->title() +
                QStringLiteral("' loads once it ends"));
    }

    // ---- auto-queue ----

    struct Run {
        TrackPtr playing;
        int deck = 2;
        std::function<void()> done;
    };

    static void finishRun(DJEngine& e, const std::shared_ptr<Run>& run) {
        const int i = deckIndex(run->deck);
        e.m_selection.autoQueueRunning[i] = false;
        if (e.m_selection.autoQueueAgain[i]) {
            e.m_selection.autoQueueAgain[i] = false;
            QPointer<DJEngine> weak(&e);
            const TrackPtr playing = e.m_currentTrack ? e.m_currentTrack : run->playing;
            if (playing) mainthread::post([weak, playing] { if (weak) weak->autoQueueNextTrack(playing); }, &e);
        }
        if (run->done) run->done();
    }

    // Whether the run may still load onto its deck: the deck is still idle and empty, nothing
    // was chosen for it meanwhile, and no transition is filling it with its own incoming track
    // (its load lands after it, or after an abort that has already queued another track).
    static bool deckStillFree(const DJEngine& e, const Run& run) {
        return !e.m_nextTrack && !e.m_isTransitioning && e.m_activeDeckNumber != run.deck && !deckTrack(e, run.deck);
    }

    static void waitForQueue(DJEngine& e, const std::shared_ptr<Run>& run, int sleeps) {
        if (e.m_upcomingTracks.isEmpty() && sleeps < kQueueWaitSleeps) {
            QPointer<DJEngine> weak(&e);
            Clock::shared().after(kQueueWaitSeconds, [weak, run, sleeps] {
                if (weak) waitForQueue(*weak, run, sleeps + 1);
            });
            return;
        }
        if (e.m_upcomingTracks.isEmpty() && sleeps > 0)
            logLine(QStringLiteral("⏳ Queue still empty after waiting — using intelligent fallback"));
        discoveryStep(e, run);
    }

    static void discoveryStep(DJEngine& e, const std::shared_ptr<Run>& run) {
        if (!e.m_selection.discoveryMode) return queueStep(e, run);
        const auto item = e.nextDiscoveryTrack();
        if (!item) {
            logLine(QStringLiteral("🌐 Discovery: No more tracks, falling back to Library"));
            e.m_selection.discoveryMode = false;
            return queueStep(e, run);
        }
        if (!deckStillFree(e, *run)) return stopped(e, run);
        logLine(QStringLiteral("🌐 Auto-queuing Discovery track: ") + item->title);
        QPointer<DJEngine> weak(&e);
        e.autoQueueDiscoveryTrack(*item, run->deck, [weak, run](bool ok) {
            if (!weak) return;
            if (ok) return finishRun(*weak, run);
            if (!deckStillFree(*weak, *run)) return stopped(*weak, run);
            logLine(QStringLiteral("⚠️ Discovery download failed, falling back to Library"));
            queueStep(*weak, run);
        });
    }

    static void stopped(DJEngine& e, const std::shared_ptr<Run>& run) {
        if (e.m_isTransitioning && !e.m_nextTrack && !deckTrack(e, run->deck))
            logLine(QStringLiteral("⏭️ Deck %1 is taken by a transition — auto-queue run ends").arg(run->deck));
        else
            logLine(QStringLiteral("⏭️ Deck %1 was filled meanwhile — auto-queue run ends").arg(run->deck));
        finishRun(e, run);
    }

    static void loadThenRefill(DJEngine& e, const std::shared_ptr<Run>& run, const TrackPtr& track) {
        QPointer<DJEngine> weak(&e);
        load(e, track, run->deck,
             [weak, run](bool) {
                 if (!weak) return;
                 weak->refillQueueIfNeeded([weak, run] { if (weak) finishRun(*weak, run); });
             },
             [weak, run] { if (weak) finishRun(*weak, run); });
    }

    static void queueStep(DJEngine& e, const std::shared_ptr<Run>& run) {
        if (!deckStillFree(e, *run)) return stopped(e, run);
        // What plays now is never loaded onto the other deck, whatever the run was started with.
        QSet<QUuid> playing;
        for (const TrackPtr& t : {run->playing, e.m_currentTrack, e.m_deck1Track, e.m_deck2Track})
            if (t) playing.insert(t->id());
        const QSet<QUuid> played(e.m_selection.recentlyPlayedTracks.begin(), e.m_selection.recentlyPlayedTracks.end());
        TrackPtr chosen;
        for (const TrackPtr& t : e.m_upcomingTracks) {
            if (playing.contains(t->id()) || played.contains(t->id()) || e.m_selection.failedToLoadTracks.contains(t->id()))
                continue;
            chosen = t;
            break;
        }
        if (chosen) {
            const int position = 1 + firstIndexOfTrack(e.m_upcomingTracks, chosen).value_or(0);
            logLine(QStringLiteral("🎯 Auto-queuing from queue: ") + chosen->title() +
                    QStringLiteral(" (position #%1 in Up Next)").arg(position));
            QVector<TrackPtr> queue = e.m_upcomingTracks;
            removeTracksWithSameID(queue, chosen);
            e.setUpcomingTracks(queue);
            return loadThenRefill(e, run, chosen);
        }
        if (!e.m_upcomingTracks.isEmpty()) {
            logLine(QStringLiteral("🧹 Clearing %1 invalid track(s) from queue (duplicates of loaded tracks)")
                        .arg(e.m_upcomingTracks.size()));
            e.setUpcomingTracks({});
        }
        if (libraryEmpty(e)) {
            logLine(QStringLiteral("⏭️ No tracks available for auto-queue"));
            return finishRun(e, run);
        }
        const TrackPtr pick = e.selectNextTrack(run->playing);
        if (!pick || playing.contains(pick->id())) {
            logLine(QStringLiteral("⏭️ No suitable track found for auto-queue"));
            return finishRun(e, run);
        }
        logLine(QStringLiteral("🎯 Auto-queuing (intelligent): ") + pick->title() + QStringLiteral(" to Deck %1").arg(run->deck));
        loadThenRefill(e, run, pick);
    }
};

// ---- play history ----

int DJEngine::maxRecentlyPlayed() const {
    const int base = m_selection.baseMaxRecentlyPlayed;
    if (m_mixingMode != MixingMode::currentPlaylist || !m_currentPlaylist) return base;
    return std::max<int>(base, m_currentPlaylist->trackIDs().size());
}

void DJEngine::markAsPlayed(const TrackPtr& track) {
    if (!track) return;
    const int kept = SelectionOps::appendToHistory(*this, track->id());
    logLine(QStringLiteral("📝 Marked as played: '") + track->title() + QStringLiteral("' (recently played: %1)").arg(kept));
}

QVector<TrackPtr> DJEngine::upNextDisplayList() const {
    if (!m_nextTrack) return m_upcomingTracks;
    QVector<TrackPtr> out{m_nextTrack};
    for (const TrackPtr& t : m_upcomingTracks)
        if (t->id() != m_nextTrack->id()) out.push_back(t);
    return out;
}

std::optional<int> DJEngine::firstIndexOfTrack(const QVector<TrackPtr>& list, const TrackPtr& track) {
    if (!track) return std::nullopt;
    for (int i = 0; i < list.size(); ++i)
        if (list[i] && list[i]->id() == track->id()) return i;
    return std::nullopt;
}

void DJEngine::removeTracksWithSameID(QVector<TrackPtr>& list, const TrackPtr& track) {
    if (!track) return;
    const QUuid id = track->id();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const TrackPtr& t) { return t && t->id() == id; }), list.end());
}

std::optional<int> DJEngine::firstIndexInSet(const QVector<QUuid>& list, const QSet<QUuid>& set) {
    return selection::firstIndexInSet(list, set);
}

void DJEngine::setAllTracks(QVector<TrackPtr> tracks) {
    tracks.removeAll(nullptr);
    m_selection.allTracks = std::move(tracks);
    m_selection.library.reset();
    m_selection.resolve = nullptr;
}

namespace {
// A large library's snapshot takes a while to free: a worker lets go of a replaced one.
void releaseOnWorker(std::shared_ptr<const LibrarySnapshot> previous) {
    if (previous && previous.use_count() == 1 && previous->size() > 0)
        backgroundPool().start([previous = std::move(previous)]() mutable { previous.reset(); });
}
} // namespace

void DJEngine::setLibrary(std::shared_ptr<const LibrarySnapshot> library, std::function<TrackPtr(const QUuid&)> resolve) {
    m_selection.allTracks.clear();
    std::shared_ptr<const LibrarySnapshot> previous =
        std::exchange(m_selection.library, library ? std::move(library) : std::make_shared<const LibrarySnapshot>());
    m_selection.resolve = std::move(resolve);
    releaseOnWorker(std::move(previous));
}

QVector<QUuid> DJEngine::libraryIds() const {
    if (m_selection.library) return m_selection.library->ids();
    QVector<QUuid> out;
    for (const TrackPtr& t : m_selection.allTracks) out.push_back(t->id());
    return out;
}

int DJEngine::librarySize() const {
    return m_selection.library ? m_selection.library->size() : int(m_selection.allTracks.size());
}

void DJEngine::removeFromLibrary(const QUuid& id) {
    if (m_selection.library) {
        releaseOnWorker(std::exchange(m_selection.library, m_selection.library->without(id)));
        return;
    }
    m_selection.allTracks.removeIf([&](const TrackPtr& t) { return t->id() == id; });
}

QVector<TrackPtr> DJEngine::libraryTracks(const QSet<QUuid>* only) const {
    QVector<TrackPtr> out;
    if (!m_selection.library) {
        for (const TrackPtr& t : m_selection.allTracks)
            if (!only || only->contains(t->id())) out.push_back(t);
        return out;
    }
    if (!m_selection.resolve) return out;
    for (const TrackRecord& r : m_selection.library->records)
        if (!only || only->contains(r.id))
            if (TrackPtr t = m_selection.resolve(r.id)) out.push_back(std::move(t));
    return out;
}

TrackPtr DJEngine::libraryTrackTitled(const QString& name) const {
    if (!m_selection.library) return remote::findTrackByTitle(m_selection.allTracks, name);
    if (name.trimmed().isEmpty() || !m_selection.resolve) return nullptr;
    const QString wanted = name.toLower();
    // The snapshot's titles narrow the search; the track's own title decides (it may have been
    // renamed since the snapshot was read).
    for (const TrackRecord& r : m_selection.library->records) {
        if (!r.title.toLower().contains(wanted)) continue;
        if (TrackPtr t = m_selection.resolve(r.id); t && t->title().toLower().contains(wanted)) return t;
    }
    return nullptr;
}

void DJEngine::setAllPlaylists(QVector<PlaylistPtr> playlists) {
    playlists.removeAll(nullptr);
    m_selection.allPlaylists = std::move(playlists);
}

selection::TrackRecord DJEngine::selectionRecord(const Track& t) const { return SelectionOps::record(*this, t, nullptr); }

// ---- next-track choice ----

TrackPtr DJEngine::selectNextTrack(const TrackPtr& current) {
    if (m_nextTrack) {
        logLine(QStringLiteral("✅ Using manually queued track: ") + m_nextTrack->title());
        return m_nextTrack;
    }
    if (!current) return nullptr;
    const QVector<TrackRecord> lib = SelectionOps::library(*this);
    selection::ChoiceInput in;
    in.library = &lib;
    in.current = selectionRecord(*current);
    for (const TrackPtr& t : {m_currentTrack, SelectionOps::deckTrack(*this, m_activeDeckNumber)})
        if (t) in.alsoExcluded.insert(t->id());
    in.history = m_selection.recentlyPlayedTracks;
    in.failed = m_selection.failedToLoadTracks;
    in.mode = SelectionOps::mode(*this);
    in.playlist = SelectionOps::playlist(*this);
    in.target = SelectionOps::target(*this);
    in.expanded = m_biometricExpandedFromPlaylist;
    in.tolerance = m_biometrics.bpmMatchTolerance;
    in.anchor = SelectionOps::anchor(*this);
    const selection::ChoiceResult r = selection::chooseNextTrack(in, logLine);
    if (r.history) m_selection.recentlyPlayedTracks = *r.history;
    if (r.expand) SelectionOps::expand(*this, r.expandMessage);
    return r.pick >= 0 ? SelectionOps::pick(*this, lib, r.pick) : nullptr;
}

double DJEngine::energySimilarity(const Track& a, const Track& b) const {
    return selection::energySimilarity(selectionRecord(a), selectionRecord(b));
}

// ---- playlist context and mixing mode ----

void DJEngine::claimDeckForTransition(int number) {
    // A Play Next still on its way to this deck is not lost: it loads after the transition.
    const TrackPtr playNext = m_selection.pendingLoads[deckIndex(number)].playNext;
    if (m_selection.pendingLoads[deckIndex(number)].serial && sameId(playNext, m_nextTrack))
        SelectionOps::waitForTransition(*this, playNext, number);
    SelectionOps::cancelPendingLoad(*this, number);
}

TrackPtr DJEngine::takePlayNextAfterTransition(const TrackPtr& incoming) {
    TrackPtr track = std::exchange(m_selection.playNextAfterTransition, nullptr);
    if (!track || !sameId(track, m_nextTrack)) return nullptr;
    if (sameId(track, incoming) || sameId(track, m_currentTrack)) {
        logLine(QStringLiteral("⚠️ '") + track->title() + QStringLiteral("' is playing now — not loaded onto the other deck"));
        return nullptr;
    }
    return track;
}

void DJEngine::resumePlayNext(const TrackPtr& track) {
    if (!track) return;
    SelectionOps::postPlayNextLoad(*this, track, SelectionOps::idleDeck(*this), true);
}

void DJEngine::clearIdleDeck() {
    const int n = SelectionOps::idleDeck(*this);
    SelectionOps::cancelPendingLoad(*this, n);
    Deck& d = deck(n);
    d.segmentGeneration += 1;
    d.node->stop();
    d.isPlaying = false;
    d.file.reset();
    d.node->setSource(nullptr);
    SelectionOps::setDeckTrack(*this, n, nullptr);
    setNextTrack(nullptr);
}

void DJEngine::setPlaylist(PlaylistPtr playlist) {
    const QString oldName = m_currentPlaylist ? m_currentPlaylist->name() : QStringLiteral("All");
    const QString newName = playlist ? playlist->name() : QStringLiteral("All");
    setCurrentPlaylist(std::move(playlist));
    if (m_mixingMode == MixingMode::allPlaylists) {
        logLine(QStringLiteral("🎵 Playlist set to '") + newName + QStringLiteral("' (queue unchanged — mode is All Playlists)"));
        return;
    }
    if (oldName == newName) return;
    logLine(QStringLiteral("🎵 Active playlist changed: '") + oldName + QStringLiteral("' → '") + newName +
            QStringLiteral("' — refreshing queue"));
    if (!m_isTransitioning) clearIdleDeck();
    generateQueue();
}

void DJEngine::setMixingMode(ryvo::engine::MixingMode value) {
    publish(m_mixingMode, value, &DJEngine::mixingModeChanged);
    logLine(QStringLiteral("🎛️ Mixing mode set to: ") + modeName(value));
    if (value == MixingMode::currentPlaylist && !m_currentPlaylist && m_currentTrack) {
        PlaylistPtr found;
        for (const PlaylistPtr& p : m_selection.allPlaylists)
            if (p->trackIDs().contains(m_currentTrack->id())) {
                found = p;
                break;
            }
        if (found) {
            setCurrentPlaylist(found);
            logLine(QStringLiteral("🎛️ Auto-inferred playlist '") + found->name() + QStringLiteral("' from current track '") +
                    m_currentTrack->title() + QStringLiteral("'"));
        } else {
            logLine(QStringLiteral("⚠️ Current track '") + m_currentTrack->title() +
                    QStringLiteral("' not in any playlist — currentPlaylist filter won't apply"));
        }
    }
    if (!m_isTransitioning) {
        clearIdleDeck();
        logLine(QStringLiteral("🎛️ Cleared opposite deck %1 for mode change").arg(SelectionOps::idleDeck(*this)));
    }
    generateQueue();
}

void DJEngine::setPlaylistContext(const TrackPtr& track, const std::optional<QString>& hint) {
    if (!track) return;
    PlaylistPtr result;
    bool fromHint = false;
    if (hint) {
        const QString wanted = hint->toLower();
        for (const PlaylistPtr& p : m_selection.allPlaylists)
            if (p->name().toLower() == wanted && p->trackIDs().contains(track->id())) {
                result = p;
                fromHint = true;
                break;
            }
    }
    if (!result) {
        for (const PlaylistPtr& p : m_selection.allPlaylists)
            if (p->trackIDs().contains(track->id())) {
                result = p;
                break;
            }
    }
    if (!result) {
        logLine(QStringLiteral("🎵 Track '") + track->title() + QStringLiteral("' not in any playlist — keeping mode: ") +
                modeName(m_mixingMode));
        return;
    }
    setCurrentPlaylist(result);
    publish(m_mixingMode, MixingMode::currentPlaylist, &DJEngine::mixingModeChanged);
    logLine(QStringLiteral("🎵 Playlist context set to '") + result->name() +
            (fromHint ? QStringLiteral("' (from hint) — mode: Current Playlist") : QStringLiteral("' (auto-detected) — mode: Current Playlist")));
    NotificationCenter::defaultCenter().post(QStringLiteral("DJPlaylistContextChanged"), nullptr,
                                             {{QStringLiteral("playlist_name"), result->name()}});
}

void DJEngine::handleRyvoModeDidChange(const Notification& n) {
    const QVariant raw = n.userInfo.value(QStringLiteral("mode"));
    if (raw.typeId() != QMetaType::QString) return;
    const QString mode = raw.toString();
    if (mode != QLatin1String("solo") && mode != QLatin1String("dj") && mode != QLatin1String("pro")) return;
    const bool hadTarget = SelectionOps::target(*this).has_value();
    setBiometricTargetBPM(QVariant());
    setBiometricEnergyLevel(QVariant());
    setBiometricHRZone(QVariant());
    cancelBiometricTransitionTask();
    if (m_biometricExpandedFromPlaylist) {
        if (m_biometrics.preBiometricMixingMode) publish(m_mixingMode, *m_biometrics.preBiometricMixingMode, &DJEngine::mixingModeChanged);
        if (m_biometrics.preBiometricPlaylist) setCurrentPlaylist(m_biometrics.preBiometricPlaylist);
        setBiometricExpandedFromPlaylist(false);
        setBiometricExpandedMessage(QVariant());
        m_biometrics.preBiometricPlaylist = nullptr;
        m_biometrics.preBiometricMixingMode.reset();
    }
    if (!hadTarget) return;
    logLine(QStringLiteral("💓 Biometric state cleared (Ryvo mode → ") + mode +
            QStringLiteral(") — regenerating queue without biometric target"));
    generateQueue();
}

// ---- Up Next generation ----

void DJEngine::generateQueue(std::function<void()> published) {
    auto& sel = m_selection;
    if (SelectionOps::libraryEmpty(*this)) {
        logLine(QStringLiteral("⚠️ No tracks available for queue generation"));
        ++sel.queueGeneration;   // an earlier generation still running must not publish now
        setUpcomingTracks({});
        if (published) published();
        return;
    }
    if (!m_deck1Track && !m_deck2Track && !m_currentTrack) {
        logLine(QStringLiteral("📋 Queue skipped — no track loaded on any deck yet"));
        ++sel.queueGeneration;
        setUpcomingTracks({});
        if (published) published();
        return;
    }
    selection::QueueInput in;
    // A snapshot's records are copied and brought up to date on the worker, not here.
    const std::shared_ptr<const LibrarySnapshot> snapshot = sel.library;
    if (!snapshot) in.library = SelectionOps::library(*this);
    in.current = SelectionOps::record(*this, m_currentTrack);
    in.deck1 = SelectionOps::record(*this, m_deck1Track);
    in.deck2 = SelectionOps::record(*this, m_deck2Track);
    in.activeDeck = m_activeDeckNumber;
    in.history = sel.recentlyPlayedTracks;
    in.failed = sel.failedToLoadTracks;
    in.mode = SelectionOps::mode(*this);
    in.playlist = SelectionOps::playlist(*this);
    in.target = SelectionOps::target(*this);
    in.expandedOnEntry = m_biometricExpandedFromPlaylist;
    in.tolerance = 15.0;
    in.learned = SelectionOps::learned();
    in.anchor = SelectionOps::anchor(*this);

    // What the result's indices and head map back to, kept on this thread.
    const QVector<TrackPtr> tracks = sel.allTracks;
    const auto resolve = sel.resolve;
    const TrackPtr head = m_activeDeckNumber == 1 ? m_deck2Track : m_deck1Track;
    const MixingMode mode = m_mixingMode;
    const bool autoTransition = m_autoTransitionEnabled;
    const quint64 historyMark = sel.historyAppends;
    const quint64 generation = ++sel.queueGeneration;
    auto hook = sel.beforeQueueBuild;

    sel.queueTask.cancel();
    QPointer<DJEngine> weak(this);
    struct Built {
        selection::QueueGenerationResult result;
        std::shared_ptr<const LibrarySnapshot> library;   // the snapshot with the cached profiles
    };
    sel.queueTask = runTask<Built>(
        [in = std::move(in), snapshot, hook, generation](const CancellationToken& token) mutable {
            if (hook) hook(generation);
            // A newer request came before this one started: its result would be dropped anyway.
            if (token.isCancelled()) return Built{};
            // The snapshot's records are shared, not copied, unless a track was profiled since
            // they were read; the refreshed copy then replaces the engine's snapshot.
            std::shared_ptr<const LibrarySnapshot> library = LibrarySnapshot::withCachedProfiles(snapshot);
            if (library) {
                in.library = library->records;
                in.scratch = library->chainScratch();
            }
            return Built{selection::buildQueue(in, logLine), std::move(library)};
        },
        [weak, generation, tracks, snapshot, resolve, head, mode, autoTransition, historyMark,
         published](Built built) {
            if (!weak) return;
            DJEngine& e = *weak;
            auto& sel = e.m_selection;
            if (snapshot && sel.library == snapshot && built.library != snapshot) sel.library = built.library;
            if (generation != sel.queueGeneration) return;   // a newer generation was started
            const selection::QueueGenerationResult& r = built.result;
            QVector<TrackPtr> queue;
            if (r.head && head) queue.push_back(head);
            // Tracks played or skipped while this queue was planned stay out of it.
            QSet<QUuid> since;
            {
                const auto& history = sel.recentlyPlayedTracks;
                const quint64 added = std::min<quint64>(sel.historyAppends - historyMark, quint64(history.size()));
                for (qsizetype k = history.size() - qsizetype(added); k < history.size(); ++k) since.insert(history[k]);
            }
            for (int i : r.picks) {
                TrackPtr t = !snapshot ? tracks[i] : resolve ? resolve(snapshot->records[i].id) : nullptr;
                if (t && !since.contains(t->id())) queue.push_back(std::move(t));
            }
            e.setUpcomingTracks(queue);
            if (r.biometricExpandedMessage) {
                e.setBiometricExpandedFromPlaylist(r.biometricExpandedFromPlaylist);
                e.setBiometricExpandedMessage(*r.biometricExpandedMessage);
            } else if (r.biometricRevertExpansion) {
                e.setBiometricExpandedFromPlaylist(false);
                e.setBiometricExpandedMessage(QVariant());
            }
            if (r.clearedRecentlyPlayed) {
                // Remove the exhausted playlist's ids from the live history, sparing the entries
                // appended since the snapshot (they were played after this queue was planned).
                auto& history = sel.recentlyPlayedTracks;
                const quint64 added = sel.historyAppends - historyMark;
                const int keepFrom = int(std::max<qint64>(0, qint64(history.size()) - qint64(std::min<quint64>(added, quint64(history.size())))));
                QVector<QUuid> kept;
                for (int i = 0; i < history.size(); ++i)
                    if (i >= keepFrom || !r.removedFromHistory.contains(history[i])) kept.push_back(history[i]);
                history = kept;
            }
            logLine(QStringLiteral("📋 Generated queue with %1 tracks (mode: ").arg(queue.size()) +
                    (mode == MixingMode::currentPlaylist ? QStringLiteral("Current Playlist") : QStringLiteral("All Playlists")) +
                    QStringLiteral(")"));
            if (autoTransition && e.m_currentTrack && !e.m_isTransitioning) {
                const TrackPtr current = e.m_currentTrack;
                mainthread::post([weak, current] { if (weak) weak->autoQueueNextTrack(current); }, &e);
            }
            if (published) published();
        },
        this);
}

// ---- queue editing ----

void DJEngine::skipQueueTrack(const TrackPtr& track) {
    if (!track) return;
    logLine(QStringLiteral("⏭️ Skipping queue track: ") + track->title());
    if (sameId(m_nextTrack, track) && m_isTransitioning) {
        // The idle deck is the incoming one: it is not emptied under the fade. A Play Next of
        // this track waiting for the transition is dropped with it.
        if (sameId(m_selection.playNextAfterTransition, track)) m_selection.playNextAfterTransition = nullptr;
        setNextTrack(nullptr);
    } else if (sameId(m_nextTrack, track)) {
        const int n = SelectionOps::idleDeck(*this);
        SelectionOps::cancelPendingLoad(*this, n);
        Deck& d = deck(n);
        SelectionOps::setDeckTrack(*this, n, nullptr);
        d.file.reset();
        d.segmentGeneration += 1;
        d.node->stop();
        d.node->setSource(nullptr);
        d.isPlaying = false;
        setNextTrack(nullptr);
    }
    QVector<TrackPtr> queue = m_upcomingTracks;
    removeTracksWithSameID(queue, track);
    setUpcomingTracks(queue);
    // The skip holds past the next queue generation: the skipped track joins the play history, so
    // no later choice brings it back until the history lets it go (trimmed, or reset once
    // everything was played).
    const int kept = SelectionOps::appendToHistory(*this, track->id());
    logLine(QStringLiteral("📝 Skipped: '") + track->title() +
            QStringLiteral("' is left out of the queue like a played track (recently played: %1)").arg(kept));
    if (!m_nextTrack && !m_upcomingTracks.isEmpty() && m_currentTrack) {
        const TrackPtr first = m_upcomingTracks.first();
        logLine(QStringLiteral("📥 Auto-replacing skipped track with: ") + first->title());
        queueNext(first);
    }
}

void DJEngine::promoteToPlayNext(const TrackPtr& track) {
    if (!track) return;
    logLine(QStringLiteral("⬆️ Promoting to Play Next: ") + track->title());
    // An entry of the list moves to the top; the entries it passes move down one place each,
    // they were chosen and have not played. A track from outside the list gets a fresh list.
    QVector<TrackPtr> shown = upNextDisplayList();
    if (firstIndexOfTrack(shown, track).value_or(0) > 0) {
        removeTracksWithSameID(shown, track);
        return queueNext(track, &shown);
    }
    queueNext(track);
}

void DJEngine::queueNext(const TrackPtr& track) { queueNext(track, nullptr); }

void DJEngine::queueNext(const TrackPtr& track, const QVector<TrackPtr>* following) {
    if (!track) return;
    logLine(QStringLiteral("⏭️ Queuing next: ") + track->title());
    const TrackPtr& playing = SelectionOps::deckTrack(*this, m_activeDeckNumber);
    if (sameId(track, m_currentTrack) || sameId(track, playing)) {
        logLine(QStringLiteral("⚠️ '") + track->title() + QStringLiteral("' is playing now — not loaded onto the other deck"));
        return;
    }
    setNextTrack(track);
    QVector<TrackPtr> queue = following ? *following : m_upcomingTracks;
    removeTracksWithSameID(queue, track);
    setUpcomingTracks(queue);
    // The choice shows at once; a queue planned before it (a generation, an earlier Play Next's
    // rebuild) is not published over it, and the rebuild after this track comes from a worker.
    if (following) {
        ++m_selection.queueGeneration;
        m_selection.queueTask.cancel();
    } else {
        regenerateQueue(track);
    }

    const int d = SelectionOps::idleDeck(*this);
    // During a transition the other deck is the incoming one, fading in: loading there would stop
    // it mid-mix. The load waits for the transition's end; a later Play Next replaces this one.
    if (m_isTransitioning) return SelectionOps::waitForTransition(*this, track, d);
    // Only the newest Play Next loads: an earlier one's pending load on this deck is dropped.
    SelectionOps::postPlayNextLoad(*this, track, d, false);
}

void DJEngine::regenerateQueue(const TrackPtr& basedOn, std::function<void()> published) {
    if (!basedOn || SelectionOps::libraryEmpty(*this)) return;
    auto& sel = m_selection;
    // This chain scores tempo, key and meter only: a snapshot's records serve as they are, without
    // the copy that would bring them the profiles cached since. Without a snapshot the records
    // are read from the tracks here, on this thread.
    const std::shared_ptr<const LibrarySnapshot> snapshot = sel.library;
    QVector<TrackRecord> lib = snapshot ? snapshot->records : SelectionOps::library(*this);
    selection::ChainInput in = SelectionOps::chainInput(*this, lib, *basedOn, kQueueLength - 1);
    in.library = nullptr;   // set on the worker, to the records the worker owns
    const QSet<QUuid> playlistIds = in.playlist ? in.playlist->trackIDs : QSet<QUuid>();
    const QVector<TrackPtr> tracks = sel.allTracks;
    const auto resolve = sel.resolve;
    const quint64 historyMark = sel.historyAppends;
    const quint64 generation = ++sel.queueGeneration;
    auto hook = sel.beforeQueueBuild;

    sel.queueTask.cancel();
    QPointer<DJEngine> weak(this);
    sel.queueTask = runTask<selection::ChainResult>(
        [in = std::move(in), lib = std::move(lib), snapshot, hook, generation](const CancellationToken& token) mutable {
            if (hook) hook(generation);
            if (token.isCancelled()) return selection::ChainResult{};
            in.library = &lib;
            if (snapshot) in.scratch = snapshot->chainScratch();
            return selection::regenerationChain(in, logLine);
        },
        [weak, generation, snapshot, tracks, resolve, historyMark, playlistIds, published](selection::ChainResult r) {
            if (!weak) return;
            DJEngine& e = *weak;
            auto& sel = e.m_selection;
            if (generation != sel.queueGeneration) return;   // a newer queue or Play Next came meanwhile
            if (r.stopped) {
                if (published) published();
                return;
            }
            if (r.expand) SelectionOps::expand(e, r.expandMessage);
            // Entries appended to the history since the chain was planned (played or skipped
            // meanwhile) stay in it and stay out of the queue.
            auto& history = sel.recentlyPlayedTracks;
            const quint64 added = std::min<quint64>(sel.historyAppends - historyMark, quint64(history.size()));
            const qsizetype keepFrom = history.size() - qsizetype(added);
            QSet<QUuid> since;
            for (qsizetype k = keepFrom; k < history.size(); ++k) since.insert(history[k]);
            if (r.history) {
                // The exhausted playlist's entries leave the history, as the chain planned.
                QVector<QUuid> kept;
                for (qsizetype k = 0; k < history.size(); ++k)
                    if (k >= keepFrom || !playlistIds.contains(history[k])) kept.push_back(history[k]);
                history = kept;
            }
            QVector<TrackPtr> queue;
            for (int i : r.picks) {
                TrackPtr t = !snapshot ? tracks.value(i) : resolve ? resolve(snapshot->records[i].id) : nullptr;
                if (t && !since.contains(t->id()) && !sameId(t, e.m_nextTrack)) queue.push_back(std::move(t));
            }
            e.setUpcomingTracks(queue);
            if (published) published();
        },
        this);
}

// ---- auto-queue onto the idle deck ----

void DJEngine::autoQueueNextTrack(TrackPtr current, std::function<void()> done) {
    ++m_autoQueueRequests;
    if (m_nextTrack) {
        logLine(QStringLiteral("✅ Auto-queue skipped: User manually queued '") + m_nextTrack->title() +
                QStringLiteral("' - respecting user choice"));
        if (done) done();
        return;
    }
    const int target = SelectionOps::idleDeck(*this);
    if (SelectionOps::deckTrack(*this, target)) {
        logLine(QStringLiteral("⏭️ Deck %1 already loaded").arg(target));
        if (done) done();
        return;
    }
    const int i = deckIndex(target);
    if (m_selection.autoQueueRunning[i]) {
        // Single flight: this trigger is served by one more run once the current one has ended.
        m_selection.autoQueueAgain[i] = true;
        logLine(QStringLiteral("⏳ Auto-queue for Deck %1 already running — will check again when it ends").arg(target));
        if (done) done();
        return;
    }
    m_selection.autoQueueRunning[i] = true;
    auto run = std::make_shared<SelectionOps::Run>();
    run->playing = std::move(current);
    run->deck = target;
    run->done = std::move(done);
    SelectionOps::waitForQueue(*this, run, 0);
}

// ---- discovery fallback ----

void DJEngine::startDiscovery(QVector<DiscoveryTrack> tracks, DiscoveryManager* manager) {
    m_selection.discoveryTracks = std::move(tracks);
    m_selection.discoveryManager = manager;
    m_selection.discoveryMode = true;
}

std::optional<DiscoveryTrack> DJEngine::nextDiscoveryTrack() const {
    QSet<QUuid> used(m_selection.recentlyPlayedTracks.begin(), m_selection.recentlyPlayedTracks.end());
    for (const TrackPtr& t : {m_deck1Track, m_deck2Track})
        if (t) used.insert(t->id());
    for (const DiscoveryTrack& item : m_selection.discoveryTracks) {
        const QUuid id = discoveryTrackId(item.id);
        if (used.contains(id) || m_selection.failedToLoadTracks.contains(id)) continue;
        return item;
    }
    return std::nullopt;
}

void DJEngine::autoQueueDiscoveryTrack(const DiscoveryTrack& item, int deck, std::function<void(bool)> done) {
    QPointer<DiscoveryManager> manager = m_selection.discoveryManager;
    if (!manager) {
        logLine(QStringLiteral("⚠️ Discovery: No DiscoveryManager reference"));
        if (done) done(false);
        return;
    }
    QPointer<DJEngine> weak(this);
    manager->downloadTrack(item, [weak, item, deck, done](std::optional<QUrl> file, QString error) {
        if (!weak) return;
        if (!file) {
            logLine(QStringLiteral("❌ Discovery auto-queue failed for ") + item.title + QStringLiteral(": ") + error);
            if (done) done(false);
            return;
        }
        DJEngine& e = *weak;
        if (e.m_nextTrack || e.m_isTransitioning || SelectionOps::deckTrack(e, deck)) {
            // The deck was filled, or a transition took it, while the file came: it is not replaced.
            logLine(QStringLiteral("⏭️ Deck %1 was filled meanwhile — Discovery track not loaded").arg(deck));
            if (done) done(false);
            return;
        }
        const TrackPtr track = makeDiscoveryTrack(item, *file);
        e.loadDiscoveryTrack(track, *file, deck, [weak, item, deck, done](bool ok) {
            if (!weak) return;
            if (ok) logLine(QStringLiteral("🌐 Discovery auto-queued: ") + item.title + QStringLiteral(" → Deck %1").arg(deck));
            if (done) done(ok);
        });
    });
}

void DJEngine::loadDiscoveryTrack(TrackPtr track, const QUrl& url, int toDeck, std::function<void(bool)> done) {
    const int number = toDeck == 1 ? 1 : 2;
    const QString refused = QStringLiteral("⏭️ Deck %1 is taken by a transition — Discovery track '").arg(number) +
                            track->title() + QStringLiteral("' not loaded");
    // Until a transition ends, its incoming deck plays the transition's own track.
    if (m_isTransitioning && number != m_activeDeckNumber) {
        logLine(refused);
        if (done) done(false);
        return;
    }
    // This choice replaces a load still under way for the deck, as a newer Play Next does.
    SelectionOps::cancelPendingLoad(*this, number);
    SelectionOps::pending(
        *this, number,
        [this, track, url, number](std::function<void(bool)> finished) {
            return decodeDiscoveryTrack(track, url, number, std::move(finished));
        },
        done,
        [refused, done] {
            logLine(refused);
            if (done) done(false);
        });
}

// ---- refill ----

void DJEngine::refillQueueIfNeeded(std::function<void()> done) {
    const int n = m_upcomingTracks.size();
    if (n > kRefillThreshold) {
        logLine(QStringLiteral("📋 Queue has %1 tracks, no refill needed").arg(n));
        if (done) done();
        return;
    }
    if (!m_currentTrack) {
        if (done) done();
        return;
    }
    logLine(QStringLiteral("🔄 Queue low (%1 tracks), refilling...").arg(n));
    const QVector<TrackRecord> lib = SelectionOps::library(*this);
    selection::ChainInput in =
        SelectionOps::chainInput(*this, lib, n > 0 ? *m_upcomingTracks.last() : *m_currentTrack, kQueueLength - n);
    for (const TrackPtr& t : m_upcomingTracks) in.excluded.insert(t->id());
    if (m_selection.library) in.scratch = m_selection.library->chainScratch();
    const selection::ChainResult r = selection::refillChain(in, logLine);
    if (r.expand) SelectionOps::expand(*this, r.expandMessage);
    if (r.stopped) {
        if (done) done();
        return;
    }
    const QVector<TrackPtr> picks = SelectionOps::picks(*this, lib, r.picks);
    QPointer<DJEngine> weak(this);
    mainthread::post(
        [weak, picks, done] {
            if (!weak) {
                if (done) done();
                return;
            }
            DJEngine& e = *weak;
            // The queue may have changed meanwhile: append only what is not queued, loaded or
            // playing yet, and never past the queue's length.
            QSet<QUuid> present;
            for (const TrackPtr& t : e.m_upcomingTracks) present.insert(t->id());
            for (const TrackPtr& t : {e.m_currentTrack, e.m_deck1Track, e.m_deck2Track, e.m_nextTrack})
                if (t) present.insert(t->id());
            QVector<TrackPtr> queue = e.m_upcomingTracks;
            int added = 0;
            for (const TrackPtr& t : picks) {
                if (queue.size() >= kQueueLength) break;
                if (present.contains(t->id())) continue;
                present.insert(t->id());
                queue.push_back(t);
                ++added;
            }
            e.setUpcomingTracks(queue);
            logLine(QStringLiteral("   ✅ Added %1 tracks to queue (now %2 total)").arg(added).arg(queue.size()));
            if (done) done();
        },
        this);
}

} // namespace ryvo
