// The library search's answers kept for the next keystrokes: typing a search text one character
// at a time asks for texts that each contain the one before, and deleting them asks for those
// again. While the store has not changed, a text asked before is answered as it was, and an ASCII
// text that contains one asked before is answered by testing only that text's matches in memory
// (the store's search compares ASCII text by LIKE, which folds only ASCII letters, so a track
// matching the longer text matches the shorter one). The empty text's answer, every track with
// its texts, is kept too, so a first keystroke after it is answered in memory. Otherwise the
// store is searched. The answer is always the one fetchTrackIds gives for the text in the
// default order. Any thread; one search at a time runs through a cache (others wait).
#pragma once

#include "library/ModelStore.h"

#include <QString>
#include <QUuid>
#include <QVector>

#include <deque>
#include <mutex>

namespace ryvo {

class TrackSearchCache {
public:
    // The ids fetchTrackIds({.search = text}) answers on `store`, which must be the same context
    // on every call (the answers kept are of its store).
    QVector<QUuid> find(ModelContext& store, const QString& text);
    // How the last answer was reached (for tests and tools).
    enum class Source { store, kept, narrowed };
    Source lastSource() const;

    static constexpr size_t kMaxKept = 16;   // a typed word and its deletion
    // Past this many bytes of kept answers the oldest go (a one-letter search may list the whole
    // library: about 60 bytes a track).
    static constexpr qsizetype kMaxKeptBytes = 24 * 1024 * 1024;

private:
    struct Kept {
        QString text;
        ModelContext::SearchTexts found;
    };
    mutable std::mutex m_lock;
    quint64 m_version = 0;
    std::deque<Kept> m_kept;   // newest first
    Source m_lastSource = Source::store;
};

// The tracks of `found` whose texts contain `text` (one the store searches by LIKE), in their order.
ModelContext::SearchTexts narrowSearch(const ModelContext::SearchTexts& found, const QString& text);

} // namespace ryvo
