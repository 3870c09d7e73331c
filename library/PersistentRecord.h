// Base of the library's persistent records (Track, Playlist, Genre). A record belongs to at most one
// ModelContext and is used on that context's thread. Every field write marks the field changed, so
// a save writes only what changed and concurrent saves of different fields never undo each other.
#pragma once

#include <QUuid>
#include <bitset>
#include <memory>

namespace ryvo {

class ModelContext;

class PersistentRecord {
public:
    virtual ~PersistentRecord() = default;
    PersistentRecord(const PersistentRecord&) = delete;
    PersistentRecord& operator=(const PersistentRecord&) = delete;

    ModelContext* modelContext() const { return m_store.context; }
    // True once the record was deleted from its context (or found deleted by another context's save).
    bool isDeleted() const { return m_store.deleted; }
    bool hasChanges() const { return m_store.changed.any(); }

    // Bookkeeping of the store; only ModelContext changes it.
    struct StoreState {
        ModelContext* context = nullptr;
        qint64 rowId = 0;            // 0 until the row exists in the store
        std::bitset<64> changed;     // fields written since the last save or refresh
        bool deleted = false;
        // The stored text of the record's id list as it was last decoded into the record (its
        // size and hash; size -1 when unknown): a re-read of a row whose list text is the same
        // keeps the list the record holds instead of decoding it again. Any write of a field
        // forgets it, so a list changed here is never taken for the stored one.
        qint64 idListTextSize = -1;
        size_t idListTextHash = 0;
    };
    StoreState& storeState() { return m_store; }

protected:
    PersistentRecord() = default;
    void touch(int field);

private:
    StoreState m_store;
};

} // namespace ryvo
