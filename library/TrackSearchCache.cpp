#include "library/TrackSearchCache.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace ryvo {

ModelContext::SearchTexts narrowSearch(const ModelContext::SearchTexts& found, const QString& text) {
    QByteArray needle = text.toLatin1().toLower();
    const std::string_view want(needle.constData(), size_t(needle.size()));
    const std::boyer_moore_horspool_searcher searcher(want.begin(), want.end());
    ModelContext::SearchTexts out;
    const char* texts = found.texts.constData();
    qint32 begin = 0;
    for (size_t k = 0; k < found.ends.size(); ++k) {
        const qint32 end = found.ends[k];
        // The fields are joined by NULs, which a printable needle never spans.
        if (std::search(texts + begin, texts + end, searcher) != texts + end) {
            out.ids.push_back(found.ids[qsizetype(k)]);
            out.texts.append(texts + begin, end - begin);
            out.ends.push_back(qint32(out.texts.size()));
        }
        begin = end;
    }
    return out;
}

QVector<QUuid> TrackSearchCache::find(ModelContext& store, const QString& text) {
    const std::lock_guard<std::mutex> hold(m_lock);
    // Records inserted or deleted here and not saved are seen only by fetchTrackIds.
    if (store.hasChanges()) {
        m_kept.clear();
        m_lastSource = Source::store;
        return store.fetchTrackIds({.search = text});
    }
    const quint64 version = store.storeVersion();
    if (version != m_version) m_kept.clear();
    m_version = version;
    const auto keep = [this, &text](ModelContext::SearchTexts found) {
        m_kept.push_front({text, std::move(found)});
        const auto bytes = [](const Kept& k) {
            return k.found.texts.size() + k.found.ids.size() * qsizetype(sizeof(QUuid) + sizeof(qint32));
        };
        qsizetype total = 0;
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            total += bytes(*it);
            // The newest answer stays whatever its size.
            if (it != m_kept.begin() && (total > kMaxKeptBytes || size_t(it - m_kept.begin()) >= kMaxKept)) {
                m_kept.erase(it, m_kept.end());
                break;
            }
        }
        return m_kept.front().found.ids;
    };
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
        if (it->text == text) {
            std::rotate(m_kept.begin(), it, it + 1);
            m_lastSource = Source::kept;
            return m_kept.front().found.ids;
        }
    if (store.searchesByLike(text)) {
        // The fewest tracks to test: of the kept texts this one contains, the one whose answer
        // holds the fewest tracks. The empty text's answer is every track, which any text narrows.
        const Kept* from = nullptr;
        for (const Kept& k : m_kept)
            if ((k.text.isEmpty() || store.searchesByLike(k.text)) && text.contains(k.text, Qt::CaseInsensitive) &&
                (!from || k.found.ids.size() < from->found.ids.size()))
                from = &k;
        if (from) {
            m_lastSource = Source::narrowed;
            return keep(narrowSearch(from->found, text));
        }
    }
    m_lastSource = Source::store;
    return keep(store.fetchTrackSearchTexts({.search = text}));
}

TrackSearchCache::Source TrackSearchCache::lastSource() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_lastSource;
}

} // namespace ryvo
