// The client of the online discovery catalogue: lists the catalogue page by page under the user's
// filter, keeps a local cache of covers and audio, downloads a chosen item's audio and reports its
// play. One shared instance for the process; everything runs on the GUI thread, except the transfers
// themselves (in the network stack) and the reading of a page's JSON (on a worker thread).
//
// What the catalogue sends is untrusted: only http and https are followed (redirects included),
// item ids become file names only after sanitising, file extensions come from a fixed list, every
// transfer has a size cap and a time-out, a cover is stored only when it decodes as an image, and
// the audio cache is bounded (oldest files evicted first).
#pragma once

#include "discovery/DiscoveryTrack.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace ryvo {

class DiscoveryManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasMorePages READ hasMorePages NOTIFY hasMorePagesChanged)
    Q_PROPERTY(int trackCount READ trackCount NOTIFY tracksChanged)
public:
    // Answers on the GUI thread with the item's complete audio file in the cache, or with nothing and
    // a readable description of the failure.
    using DownloadDone = std::function<void(std::optional<QUrl> file, QString error)>;
    // One page as received: its valid items, and how many entries of the reply it read (valid or
    // malformed), which the paging follows.
    struct Page {
        QVector<DiscoveryTrack> tracks;
        qsizetype entries = 0;
    };
    // A page, or nothing with the error's readable description.
    using PageDone = std::function<void(std::optional<Page> page, QString error)>;

    // Caps and time-outs of the transfers (milliseconds, bytes). Tests shrink them.
    struct Limits {
        int pageTimeoutMs = 30000;
        int coverTimeoutMs = 30000;
        int playReportTimeoutMs = 60000;
        int audioStallTimeoutMs = 60000;       // no byte for this long ends an audio download
        qint64 maxPageBytes = 8 << 20;
        qint64 maxCoverBytes = 5 << 20;
        qint64 maxAudioBytes = qint64(300) << 20;
        qint64 maxAudioCacheBytes = qint64(2) << 30;
        qint64 maxCoverCacheBytes = qint64(100) << 20;
        int maxCoversInMemory = 400;
        int maxRedirects = 5;
    };

    static constexpr qint64 pageSize = 30;
    // A page is read up to this many entries (a backend may send a few more than asked, never
    // thousands); the rest of an oversized reply is left unread and said once.
    static constexpr qsizetype kMaxEntriesPerPage = 2 * pageSize;
    // Malformed entries of one page each get a log line up to this many, then one line counts the rest.
    static constexpr qsizetype kMaxSkipLinesPerPage = 5;
    // Reads a page's body (JSON parse and item checks; worker thread): the page, or nothing with
    // why, and the log lines it is worth.
    struct ParsedPage {
        std::optional<Page> page;
        QString error;
        QStringList logLines;
    };
    static ParsedPage parsePage(const QByteArray& body);

    // The base address is the deployment's catalogue backend (scheme and host); the process-wide
    // instance takes defaultBaseURL().
    explicit DiscoveryManager(const QString& baseURL = defaultBaseURL(), QObject* parent = nullptr);
    ~DiscoveryManager() override;
    static DiscoveryManager& shared();
    // The environment's RYVO_DISCOVERY_BASE_URL when set, else the build's setting; a trailing
    // slash is dropped.
    static QString defaultBaseURL();

    QString baseURL() const { return m_baseURL; }
    const Limits& limits() const { return m_limits; }
    void setLimits(const Limits& limits) { m_limits = limits; }

    // ---- listing ----
    const QVector<DiscoveryTrack>& tracks() const { return m_tracks; }
    int trackCount() const { return int(m_tracks.size()); }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    const DiscoveryFilter& filter() const { return m_filter; }
    // Writing the filter sends nothing; fetchTracks() applies it.
    void setFilter(const DiscoveryFilter& filter);
    bool hasMorePages() const { return m_hasMorePages; }
    qint64 currentOffset() const { return m_currentOffset; }

    // Loads the first page under the current filter and replaces the list when it arrives; a reply
    // to any earlier listing request is dropped from then on. `done` runs when this request ends
    // (also when a newer one superseded it).
    Q_INVOKABLE void fetchTracks() { fetchTracks(nullptr); }
    void fetchTracks(std::function<void()> done);
    // Appends the next page; does nothing while a page is loading or after the last page.
    Q_INVOKABLE void loadMore() { loadMore(nullptr); }
    void loadMore(std::function<void()> done);
    // One request for pageSize items from `offset` under the current filter; changes no state. The
    // reply is read on a worker thread and answered on the GUI thread.
    void fetchPage(qint64 offset, PageDone done);
    // The default filter, then fetchTracks().
    Q_INVOKABLE void resetFilters() { resetFilters(nullptr); }
    void resetFilters(std::function<void()> done);

    // ---- cache, downloads, play reports ----
    QString cacheDirectory() const;
    QString coverCacheDirectory() const;
    QString audioCacheDirectory() const;
    // The file-name stem of an item's cache files: the id itself when it is made only of letters,
    // digits, dashes and underscores (and not too long), else "@" and a hash of the id.
    static QString cacheFileStem(const QString& id);
    // The audio extension an item is cached under: the stream address's path extension, lower-cased,
    // when it is one of the audio formats the player reads, else "mp3".
    static QString audioExtension(const QString& streamURL);
    static const QStringList& audioExtensions();

    const QHash<QString, QImage>& coverArtCache() const { return m_coverArtCache; }
    QImage coverArt(const QString& id) const { return m_coverArtCache.value(id); }
    const QSet<QString>& downloadingTrackIDs() const { return m_downloadingTrackIDs; }

    // Puts the item's cover into coverArtCache, from the file cache or from the network.
    void loadCoverArt(const DiscoveryTrack& track);
    // The cached audio file, or a download into the cache; a second call for an item whose download
    // is under way waits for that download instead of starting another.
    virtual void downloadTrack(const DiscoveryTrack& track, DownloadDone done);
    bool isTrackCached(const DiscoveryTrack& track) const { return cachedAudioURL(track).has_value(); }
    std::optional<QUrl> cachedAudioURL(const DiscoveryTrack& track) const;
    // Tells the backend the item was played; `done` gets whether the backend accepted it (status 2xx).
    void reportPlay(const QString& trackId, std::function<void(bool accepted)> done = {});

Q_SIGNALS:
    void tracksChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void hasMorePagesChanged();
    void filterChanged();
    void coverArtChanged(const QString& id);
    // The item whose download started or ended.
    void downloadingTrackIDsChanged(const QString& id);

private:
    struct Transfer;
    struct PendingDownload;
    using TransferDone = std::function<void(int status, QByteArray body, QString error)>;

    // Starts one GET or POST with the caps, the time-out and the http(s)-only redirect rule. With a
    // `sink` the body goes there instead of into memory.
    QNetworkReply* startRequest(const QUrl& url, const QByteArray& method, int timeoutMs, qint64 maxBytes,
                                TransferDone done, std::function<bool(const QByteArray&)> sink = {},
                                bool stallTimeout = false);
    void setLoading(bool on);
    void setErrorMessage(std::optional<QString> message);
    void setHasMorePages(bool on);
    void setDownloading(const QString& id, bool on);
    void finishDownload(const QString& id, std::optional<QUrl> file, const QString& error);
    void storeCover(const QString& id, QImage image);
    void evictAudioCache(const QString& keep);
    QString ensureFolder(const QString& path) const;

    QString m_baseURL;
    Limits m_limits;
    QNetworkAccessManager* m_network;

    QVector<DiscoveryTrack> m_tracks;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    DiscoveryFilter m_filter;
    bool m_hasMorePages = true;
    qint64 m_currentOffset = 0;
    // Every listing request carries the generation it was started in; fetchTracks() starts a new
    // one, so replies to an older filter or offset are recognised and dropped.
    quint64 m_generation = 0;
    QSet<QNetworkReply*> m_pageReplies;

    QHash<QString, QImage> m_coverArtCache;
    QVector<QString> m_coverOrder;        // oldest first, for the in-memory bound
    QSet<QString> m_coverFetches;         // ids whose cover is being fetched
    QSet<QString> m_downloadingTrackIDs;
    QHash<QString, std::shared_ptr<PendingDownload>> m_downloads;

    mutable QString m_cacheDirectory, m_coverCacheDirectory, m_audioCacheDirectory;
};

} // namespace ryvo
