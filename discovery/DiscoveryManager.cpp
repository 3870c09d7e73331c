// The catalogue client: listing, cover and audio cache, downloads and play reports. GUI thread; the
// transfers run in Qt's network stack and answer on the GUI thread, and a page's body is read on the
// background pool (parsePage) before its result comes back to the GUI thread.
#include "discovery/DiscoveryManager.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>

#ifndef RYVO_DISCOVERY_BASE_URL
// A build may define its own base address ahead of this default, and an environment variable of
// the same name, read in defaultBaseURL, goes before either.
#define RYVO_DISCOVERY_BASE_URL "https://api.ryvo.app"
#endif

namespace ryvo {

namespace {

constexpr int kCoverEdge = 256;   // covers are drawn at 44 pt; keep enough for high-density screens
// The leading dot makes these files hidden on Unix. evictOldest lists without QDir::Hidden and so
// passes them over, while audioCacheDirectory asks for hidden files to clear them out. Both depend
// on the dot staying.
const QLatin1String kPartialPrefix(".partial-");

// Gate for request addresses and for each redirect target: other schemes such as file: are
// refused, and so is a web address without a host.
bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The request paths appended later start with a slash, so the base must not end with one: "
// host/api// " becomes "host/api".
QString trimmedBase(QString base) {
    base = base.trimmed();
    while (base.endsWith(u'/')) base.chop(1);
    return base;
}

// Removes the oldest files of `folder` (by modification time) until it holds at most `maxBytes`;
// `keep` and unfinished downloads are never removed.
void evictOldest(const QString& folder, qint64 maxBytes, const QString& keep) {
    QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    // The kept file counts towards the total although it is never removed. With sizes 40, 30 and
    // 50 (oldest first) and a limit of 100, the total is 120; removing the 40 leaves 80 and the
    // loop stops.
    qint64 total = 0;
    for (const QFileInfo& f : files) total += f.size();
    if (total <= maxBytes) return;
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
    for (const QFileInfo& f : files) {
        if (total <= maxBytes) break;
        if (f.absoluteFilePath() == QFileInfo(keep).absoluteFilePath()) continue;
        // A file that cannot be removed stays in the total, so the next oldest goes instead. The
        // size subtracted is the one QFileInfo cached during the summing above, since the file
        // itself is gone by now.
        if (QFile::remove(f.absoluteFilePath())) {
            total -= f.size();
            logLine(QStringLiteral("🧹 Discovery: Evicted ") + f.fileName() + QStringLiteral(" from the cache"));
        }
    }
}

} // namespace

// The bookkeeping of one transfer: bytes so far, why it was stopped, its deadline.
struct DiscoveryManager::Transfer {
    qint64 received = 0;
    int redirects = 0;
    // Empty while the transfer is healthy. Once set, further chunks are dropped and the finished
    // handler reports this text in place of the network stack's own error.
    QString failure;
    std::unique_ptr<Timer> deadline;
};

// One transfer shared by all callers that ask for the same track id while it runs; finishDownload
// answers them in the order they asked.
struct DiscoveryManager::PendingDownload {
    QVector<DownloadDone> waiters;
};

DiscoveryManager::DiscoveryManager(const QString& baseURL, QObject* parent)
    : QObject(parent), m_baseURL(trimmedBase(baseURL)), m_network(new QNetworkAccessManager(this)) {}

DiscoveryManager::~DiscoveryManager() = default;

// Allocated once and never deleted, so its network objects are not torn down by static destruction
// after the application object is gone.
DiscoveryManager& DiscoveryManager::shared() {
    static DiscoveryManager* instance = new DiscoveryManager();
    return *instance;
}

QString DiscoveryManager::defaultBaseURL() {
    // An empty variable counts as unset, since qgetenv returns an empty array for both.
    const QByteArray env = qgetenv("RYVO_DISCOVERY_BASE_URL");
    return trimmedBase(env.isEmpty() ? QStringLiteral(RYVO_DISCOVERY_BASE_URL) : QString::fromUtf8(env));
}

// ---- transfers ----

QNetworkReply* DiscoveryManager::startRequest(const QUrl& url, const QByteArray& method, int timeoutMs, qint64 maxBytes,
                                              TransferDone done, std::function<bool(const QByteArray&)> sink,
                                              bool stallTimeout) {
    // A refused address is still answered through done, but posted, so the caller's callback does
    // not run before startRequest has returned. The null result tells the caller there is no reply
    // to keep track of.
    if (!isWebAddress(url)) {
        mainthread::post([done] { done(0, {}, QStringLiteral("unsupported URL")); }, this);
        return nullptr;
    }
    QNetworkRequest request(url);
    // Each redirect is checked by hand: the network stack would otherwise follow any scheme it knows.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // One hop more than allowed reaches our own check below: past its limit the network stack ends
    // the transfer as if the last redirect were the server's answer (status 100, no error).
    request.setMaximumRedirectsAllowed(m_limits.maxRedirects + 1);
    QNetworkReply* reply;
    // Any method other than "POST" is sent as a GET. The POST has an empty body.
    if (method == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = m_network->post(request, QByteArray());
    } else {
        reply = m_network->get(request);
    }

    // The handlers below outlive this call and share one state and one body through these
    // pointers. Without a sink the body gathers here; with one it stays empty and done receives an
    // empty array.
    auto state = std::make_shared<Transfer>();
    auto body = std::make_shared<QByteArray>();
    QPointer<QNetworkReply> guard(reply);
    // The first reason wins, so a later one cannot hide what really ended the transfer. It has to
    // be recorded before abort(), because aborting emits finished and that handler reads it. The
    // guard covers a reply that has already been deleted.
    const auto stop = [guard, state](const QString& why) {
        if (state->failure.isEmpty()) state->failure = why;
        if (guard) guard->abort();
    };
    // Arming again replaces the previous deadline. Armed once, it limits the whole transfer; armed
    // at each chunk (stallTimeout), it limits only the silence between chunks, so a long download
    // may go on as long as data arrives.
    const auto arm = [state, stop, timeoutMs] {
        state->deadline = Clock::shared().scheduleTimer(timeoutMs / 1000.0, false,
                                                        [stop] { stop(QStringLiteral("The request timed out.")); });
    };
    arm();

    // Under the user-verified policy the transfer goes on only after redirectAllowed is emitted,
    // so each branch must either emit it or stop. With a limit of 5 the fifth redirect still
    // passes and the sixth stops the transfer.
    connect(reply, &QNetworkReply::redirected, reply, [reply, state, stop, maxRedirects = m_limits.maxRedirects](const QUrl& to) {
        if (++state->redirects > maxRedirects)
            stop(QStringLiteral("Too many redirects (more than %1).").arg(maxRedirects));
        else if (isWebAddress(to))
            Q_EMIT reply->redirectAllowed();
        else
            stop(QStringLiteral("Refused a redirect to ") + to.scheme() + QStringLiteral(":"));
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, state, body, sink, stop, arm, maxBytes, stallTimeout] {
        const QByteArray chunk = reply->readAll();
        if (!state->failure.isEmpty()) return;
        // The size is checked before the chunk is stored, so neither the body nor the sink takes
        // in more than maxBytes. With a limit of 100, chunks of 60 and 50 end the transfer at 110
        // and the second is not kept. Bytes of an error page count as well.
        state->received += chunk.size();
        if (state->received > maxBytes) return stop(QStringLiteral("The reply is larger than %1 bytes.").arg(maxBytes));
        if (stallTimeout) arm();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!sink) body->append(chunk);
        // Only a successful reply's body reaches the file; an error page is read and dropped.
        else if (status == 200 && !sink(chunk)) stop(QStringLiteral("Could not write the downloaded file."));
    });
    // Turns the end of the transfer into one call of done. A non-empty error means no usable
    // answer and comes with status 0; an empty error means the server answered, possibly with 404
    // or 500, and the caller judges the status. The context object is the manager, so nothing runs
    // here once it is destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply, state, body, done] {
        m_pageReplies.remove(reply);
        state->deadline.reset();
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Our own reason is tested first: an aborted reply may still carry a status of 200 or a
        // general cancellation error, and either would hide the timeout, size or redirect message.
        if (!state->failure.isEmpty()) return done(0, {}, state->failure);
        // No HTTP status means no answer arrived at all, as when the host cannot be found or the
        // connection is refused.
        if (status <= 0) return done(0, {}, reply->errorString());
        // A redirect loop ends with the network stack giving up on a redirect, and the status
        // then left (100 here, or the redirect's own) is no answer of the server's.
        if (state->redirects > 0 && (status < 200 || (status >= 300 && status < 400)))
            return done(0, {}, QStringLiteral("The redirects led to no reply (a redirect loop?) after %1 of them.").arg(state->redirects));
        if (status == 200 && reply->error() != QNetworkReply::NoError)
            return done(0, {}, reply->errorString());   // the connection broke mid-body
        // A body shorter than announced is a transfer cut off, whatever the network stack says.
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        // With 1000 bytes announced and 800 received, the reply is a failure despite its status
        // 200. Encoded replies are left out of the comparison, because the header may give the
        // compressed length while the count holds decoded bytes.
        if (status == 200 && announced.isValid() && !reply->hasRawHeader("Content-Encoding") &&
            announced.toLongLong() != state->received)
            return done(0, {}, QStringLiteral("The transfer ended after %1 of %2 bytes.")
                                   .arg(state->received)
                                   .arg(announced.toLongLong()));
        done(status, *body, {});
    });
    return reply;
}

// ---- listing ----

void DiscoveryManager::setLoading(bool on) {
    // Like the setters below, this emits only on a real change, so listeners are not woken by a
    // repeated value.
    if (m_isLoading == on) return;
    m_isLoading = on;
    Q_EMIT isLoadingChanged();
}

void DiscoveryManager::setErrorMessage(std::optional<QString> message) {
    if (m_errorMessage == message) return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void DiscoveryManager::setHasMorePages(bool on) {
    if (m_hasMorePages == on) return;
    m_hasMorePages = on;
    Q_EMIT hasMorePagesChanged();
}

void DiscoveryManager::setFilter(const DiscoveryFilter& filter) {
    // Only stores the filter. The list and the offset still belong to the earlier one until
    // fetchTracks runs, as resetFilters does right after this call.
    if (m_filter == filter) return;
    m_filter = filter;
    Q_EMIT filterChanged();
}

void DiscoveryManager::fetchPage(qint64 offset, PageDone done) {
    QUrl url(m_baseURL + QStringLiteral("/api/discover"), QUrl::StrictMode);
    QByteArray query;
    auto items = m_filter.queryItems();
    items.append({QStringLiteral("limit"), QString::number(pageSize)});
    items.append({QStringLiteral("offset"), QString::number(offset)});
    // Names and values are encoded one by one before joining, so a separator inside a value cannot
    // split the query: "R&B" is sent as "R%26B".
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) query += '&';
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    if (url.isValid()) url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!isWebAddress(url)) {
        mainthread::post([done] { done(std::nullopt, QStringLiteral("unsupported URL")); }, this);
        return;
    }
    QPointer<DiscoveryManager> weak(this);
    // Exactly one of two results reaches done: a page with an empty error, or no page with the
    // reason. A status other than 200 counts as a failure here.
    QNetworkReply* reply = startRequest(url, "GET", m_limits.pageTimeoutMs, m_limits.maxPageBytes,
                                        [weak, done](int status, QByteArray body, QString error) {
        if (!error.isEmpty()) return done(std::nullopt, error);
        if (status != 200) return done(std::nullopt, QStringLiteral("Server returned status %1").arg(status));
        // A page of megabytes takes a while to read; the window keeps drawing meanwhile.
        runTask<ParsedPage>([body = std::move(body)](const CancellationToken&) { return parsePage(body); },
                            [done](ParsedPage parsed) {
                                // parsePage only collects its log lines; they are written here,
                                // back on the GUI thread.
                                for (const QString& line : parsed.logLines) logLine(line);
                                done(std::move(parsed.page), parsed.error);
                            },
                            weak.data());
    });
    // Listed so that fetchTracks can abort it; the finished handler of startRequest takes it off
    // the list again.
    if (reply) m_pageReplies.insert(reply);
}

// Runs on a background thread, so it must not touch the manager's members: everything it finds
// goes into the returned value, and a filled error means that page is unset.
DiscoveryManager::ParsedPage DiscoveryManager::parsePage(const QByteArray& body) {
    ParsedPage out;
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError) {
        out.error = QStringLiteral("The data couldn’t be read: ") + parse.errorString();
        return out;
    }
    if (!doc.isObject()) {
        out.error = QStringLiteral("The data couldn’t be read: not a JSON object");
        return out;
    }
    QString why;
    QStringList skipped;
    auto response = DiscoverResponse::fromJson(doc.object(), &why, &skipped, kMaxEntriesPerPage);
    if (!response) {
        out.error = QStringLiteral("The data couldn’t be read: ") + why;
        return out;
    }
    // A badly broken page must not flood the log. If the cap were 5 and 8 entries were skipped, 5
    // get a line each and one more line counts the other 3.
    for (qsizetype i = 0; i < std::min(skipped.size(), kMaxSkipLinesPerPage); ++i)
        out.logLines << QStringLiteral("⚠️ Discovery: Skipped malformed catalogue entry ") + skipped[i];
    if (skipped.size() > kMaxSkipLinesPerPage)
        out.logLines << QStringLiteral("⚠️ Discovery: Skipped %1 more malformed catalogue entries of this page")
                            .arg(skipped.size() - kMaxSkipLinesPerPage);
    if (response->entryCount > response->entriesRead)
        out.logLines << QStringLiteral("⚠️ Discovery: Ignored %1 catalogue entries beyond the %2 a page may hold")
                            .arg(response->entryCount - response->entriesRead)
                            .arg(kMaxEntriesPerPage);
    // The page carries the number of entries read, not the number of tracks kept, because the
    // caller advances its offset by it.
    out.page = Page{std::move(response->tracks), response->entriesRead};
    return out;
}

void DiscoveryManager::fetchTracks(std::function<void()> done) {
    // The generation must rise before the aborts, since an aborted reply can answer at once and
    // has to find itself outdated. Emptying the set first matters too: the finished handler
    // removes its reply from m_pageReplies, which would change the set during the loop.
    const quint64 generation = ++m_generation;
    // Replies to the older filter or offset would be dropped anyway; stop their transfers.
    for (QNetworkReply* old : std::exchange(m_pageReplies, {})) old->abort();
    // Paging starts over, but the old tracks stay in the list until the first page arrives to
    // replace them.
    m_currentOffset = 0;
    setHasMorePages(true);
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<DiscoveryManager> weak(this);
    fetchPage(0, [weak, generation, done](std::optional<Page> page, QString error) {
        if (!weak) return;
        DiscoveryManager& m = *weak;
        // An outdated answer changes nothing, not even the loading flag, which by now belongs to
        // the newer fetch.
        if (generation == m.m_generation) {
            if (page) {
                // The offset and the end of the paging follow the entries the server sent, so a
                // malformed entry left out neither ends the paging nor repeats entries.
                m.m_tracks = std::move(page->tracks);
                m.m_currentOffset = page->entries;
                Q_EMIT m.tracksChanged();
                // A full page is taken to mean that more follow. With a page size of 50, 50
                // entries keep the paging going and 49 end it; a catalogue of exactly 100 costs
                // one further request that returns nothing.
                m.setHasMorePages(page->entries >= pageSize);
                logLine(QStringLiteral("🔍 Discovery: Loaded %1 tracks").arg(m.m_tracks.size()));
            } else {
                m.setErrorMessage(QStringLiteral("Failed to load tracks: ") + error);
                logLine(QStringLiteral("❌ Discovery fetch error: ") + error);
                // The list still shown belongs to an earlier listing: paging on from it would
                // repeat or mix entries, so only a new first page continues.
                m.setHasMorePages(false);
            }
            m.setLoading(false);
        }
        // Called after success, failure and for an outdated answer alike, so it says only that
        // this request is over.
        if (done) done();
    });
}

void DiscoveryManager::loadMore(std::function<void()> done) {
    // The loading test keeps two requests from asking for the same offset and appending the same
    // page twice. When nothing is started, done runs at once, before loadMore returns.
    if (m_isLoading || !m_hasMorePages) {
        if (done) done();
        return;
    }
    // The generation is read but not raised: a later fetchTracks outdates this page, while this
    // page outdates nothing.
    const quint64 generation = m_generation;
    setLoading(true);
    QPointer<DiscoveryManager> weak(this);
    fetchPage(m_currentOffset, [weak, generation, done](std::optional<Page> page, QString error) {
        if (!weak) return;
        DiscoveryManager& m = *weak;
        if (generation == m.m_generation) {
            if (page) {
                m.m_tracks += page->tracks;
                m.m_currentOffset += page->entries;
                Q_EMIT m.tracksChanged();
                m.setHasMorePages(page->entries >= pageSize);
                logLine(QStringLiteral("🔍 Discovery: Loaded %1 more tracks (total: %2)")
                            .arg(page->tracks.size())
                            .arg(m.m_tracks.size()));
            } else {
                // Offset and hasMorePages stay as they were, so the next loadMore asks for the
                // same page again. The error goes to the log only, not to errorMessage.
                logLine(QStringLiteral("❌ Discovery load more error: ") + error);
            }
            m.setLoading(false);
        }
        if (done) done();
    });
}

void DiscoveryManager::resetFilters(std::function<void()> done) {
    setFilter(DiscoveryFilter{});
    fetchTracks(std::move(done));
}

// ---- cache folders and names ----

QString DiscoveryManager::ensureFolder(const QString& path) const {
    paths::ensureFolder(path);   // a failure shows when a file is written there
    return path;
}

QString DiscoveryManager::cacheDirectory() const {
    if (m_cacheDirectory.isEmpty())
        m_cacheDirectory = ensureFolder(QDir(paths::productFolder()).filePath(QStringLiteral("DiscoveryCache")));
    return m_cacheDirectory;
}

QString DiscoveryManager::coverCacheDirectory() const {
    if (m_coverCacheDirectory.isEmpty())
        m_coverCacheDirectory = ensureFolder(QDir(cacheDirectory()).filePath(QStringLiteral("covers")));
    return m_coverCacheDirectory;
}

QString DiscoveryManager::audioCacheDirectory() const {
    if (m_audioCacheDirectory.isEmpty()) {
        m_audioCacheDirectory = ensureFolder(QDir(cacheDirectory()).filePath(QStringLiteral("audio")));
        // Unfinished downloads of an earlier run that ended abruptly.
        const QDir dir(m_audioCacheDirectory);
        // Runs when the folder is first asked for. downloadTrack asks before it creates its
        // temporary file, so a partial file of this manager's own cannot be among those removed.
        for (const QString& name : dir.entryList({kPartialPrefix + u'*'}, QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(name));
    }
    return m_audioCacheDirectory;
}

// Turns a server-given id into a file name. A plain id is kept; an id such as "a/b" becomes "@"
// and the first 40 hex digits of its SHA-256, so its slash does not end up in the path. "@" is not
// among the plain characters, so a hashed name cannot equal a plain id.
QString DiscoveryManager::cacheFileStem(const QString& id) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    if (plain.match(id).hasMatch()) return id;
    return u'@' + QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
}

const QStringList& DiscoveryManager::audioExtensions() {
    // The lookup order of cached files; every format the player decodes.
    static const QStringList list{QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("m4a"), QStringLiteral("aiff"),
                                  QStringLiteral("aif"), QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("aac")};
    return list;
}

QString DiscoveryManager::audioExtension(const QString& streamURL) {
    // Only the path of the address is looked at, so a query does not disturb it:
    // "/a/song.FLAC?x=1" gives "flac", while "/stream/12" gives "mp3". The result is always one of
    // audioExtensions, which cachedAudioURL relies on to find the file again.
    const QString suffix = QFileInfo(QUrl(streamURL).path()).suffix().toLower();
    return audioExtensions().contains(suffix) ? suffix : QStringLiteral("mp3");
}

std::optional<QUrl> DiscoveryManager::cachedAudioURL(const DiscoveryTrack& track) const {
    const QDir dir(audioCacheDirectory());
    const QString stem = cacheFileStem(track.id);
    // Each extension is tried, whatever the track's present stream address says; if several files
    // exist, the first in list order wins.
    for (const QString& ext : audioExtensions()) {
        const QString path = dir.filePath(stem + u'.' + ext);
        if (QFileInfo(path).isFile()) return QUrl::fromLocalFile(path);
    }
    return std::nullopt;
}

void DiscoveryManager::evictAudioCache(const QString& keep) {
    evictOldest(audioCacheDirectory(), m_limits.maxAudioCacheBytes, keep);
}

// ---- covers ----

void DiscoveryManager::storeCover(const QString& id, QImage image) {
    // The aspect ratio is kept, so 1000×500 becomes 256×128. Smaller covers are not enlarged.
    if (image.width() > kCoverEdge || image.height() > kCoverEdge)
        image = image.scaled(kCoverEdge, kCoverEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // m_coverOrder holds each cached id once, in the order of first storing. Storing a known id
    // again replaces its image without a second entry or a new place, and the oldest ids leave
    // memory first.
    if (!m_coverArtCache.contains(id)) m_coverOrder.append(id);
    m_coverArtCache.insert(id, image);
    while (m_coverOrder.size() > m_limits.maxCoversInMemory) m_coverArtCache.remove(m_coverOrder.takeFirst());
    Q_EMIT coverArtChanged(id);
}

void DiscoveryManager::loadCoverArt(const DiscoveryTrack& track) {
    if (!track.coverArtURL || track.coverArtURL->isEmpty()) return;
    // The second test keeps repeated calls, as while a list is scrolled, from starting a second
    // transfer for the same cover.
    if (m_coverArtCache.contains(track.id) || m_coverFetches.contains(track.id)) return;
    const QString file = QDir(coverCacheDirectory()).filePath(cacheFileStem(track.id) + QStringLiteral(".jpg"));
    if (QFileInfo(file).isFile()) {
        QImageReader reader(file);
        // The cache name ends in .jpg whatever the server sent, so the format has to come from the
        // content.
        reader.setDecideFormatFromContent(true);
        const QImage image = reader.read();
        if (!image.isNull()) return storeCover(track.id, image);
        // A cached file that does not decode is removed, and the code below fetches the cover
        // anew.
        QFile::remove(file);
    }
    const QUrl url(*track.coverArtURL, QUrl::StrictMode);
    if (!isWebAddress(url)) return;
    m_coverFetches.insert(track.id);
    QPointer<DiscoveryManager> weak(this);
    const QString id = track.id, title = track.title;
    startRequest(url, "GET", m_limits.coverTimeoutMs, m_limits.maxCoverBytes,
                 [weak, id, title, file](int status, QByteArray body, QString error) {
        if (!weak) return;
        DiscoveryManager& m = *weak;
        // Taken off before any return below, so that a failed cover can be asked for again.
        m.m_coverFetches.remove(id);
        const auto failed = [&](const QString& why) {
            logLine(QStringLiteral("⚠️ Cover art download failed for ") + title + QStringLiteral(": ") + why);
        };
        if (!error.isEmpty()) return failed(error);
        if (status != 200) return failed(QStringLiteral("Server returned status %1").arg(status));
        // Only bytes that decode as an image are kept: an error page never becomes a cover file.
        QImage image;
        if (!image.loadFromData(body)) return failed(QStringLiteral("the reply is not an image"));
        // QSaveFile puts the bytes under the final name only on commit, so a write that breaks off
        // leaves no partial cover there. The server's original bytes are stored, not the reduced
        // image. If storing fails, the cover is still shown from memory.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size() || !out.commit())
            failed(out.errorString());
        else
            evictOldest(m.coverCacheDirectory(), m.m_limits.maxCoverCacheBytes, file);
        m.storeCover(id, image);
    });
}

// ---- audio ----

void DiscoveryManager::setDownloading(const QString& id, bool on) {
    const bool changed = on ? !m_downloadingTrackIDs.contains(id) : m_downloadingTrackIDs.contains(id);
    if (!changed) return;
    if (on) m_downloadingTrackIDs.insert(id);
    else m_downloadingTrackIDs.remove(id);
    Q_EMIT downloadingTrackIDsChanged(id);
}

void DiscoveryManager::finishDownload(const QString& id, std::optional<QUrl> file, const QString& error) {
    // The entry is taken out before the waiters run: one that calls downloadTrack for the same id
    // again then finds the cached file or starts afresh, and does not join a list that has already
    // been answered.
    const auto pending = m_downloads.take(id);
    setDownloading(id, false);
    if (!pending) return;
    for (const DownloadDone& waiter : pending->waiters) waiter(file, error);
}

// Answers from the cache, joins a running download of the same id, or starts one. Results known at
// once are posted, so a caller sees its callback only after this call has returned, as with a real
// transfer.
void DiscoveryManager::downloadTrack(const DiscoveryTrack& track, DownloadDone done) {
    const auto fail = [this, done](const QString& error) {
        mainthread::post([done, error] { done(std::nullopt, error); }, this);
    };
    if (!track.streamURL || track.streamURL->isEmpty())
        return fail(QStringLiteral("No stream URL available for ") + track.title);
    const QUrl url(*track.streamURL, QUrl::StrictMode);
    if (!isWebAddress(url)) return fail(QStringLiteral("The stream address is not an http or https address: ") + *track.streamURL);

    const QString file = QDir(audioCacheDirectory()).filePath(cacheFileStem(track.id) + u'.' + audioExtension(*track.streamURL));
    if (QFileInfo(file).isFile()) {
        logLine(QStringLiteral("✅ Discovery: Using cached audio for ") + track.title);
        // Recently used files are the last to be evicted.
        QFile f(file);
        // Setting the time needs an open file. ReadWrite leaves the content alone, where WriteOnly
        // would truncate it.
        if (f.open(QIODevice::ReadWrite)) f.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        const QUrl local = QUrl::fromLocalFile(file);
        mainthread::post([done, local] { done(local, {}); }, this);
        return;
    }
    // A caller that joins gets the file of the running transfer, even if its own track names
    // another stream address.
    if (const auto pending = m_downloads.value(track.id)) {
        pending->waiters.append(std::move(done));
        return;
    }

    // Created in the cache folder itself, so that the final rename stays on one volume. It deletes
    // itself when the callbacks holding it are gone, which cleans up after every failure before
    // the rename.
    auto temp = std::make_shared<QTemporaryFile>(QDir(audioCacheDirectory()).filePath(kPartialPrefix + QStringLiteral("XXXXXX")));
    if (!temp->open()) return fail(QStringLiteral("Could not create a file in the audio cache: ") + temp->errorString());
    auto pending = std::make_shared<PendingDownload>();
    pending->waiters.append(std::move(done));
    // Registered before the request starts, so that the next call for this id joins it.
    m_downloads.insert(track.id, pending);
    setDownloading(track.id, true);
    logLine(QStringLiteral("⬇️ Discovery: Downloading audio for ") + track.title + QStringLiteral("..."));

    QPointer<DiscoveryManager> weak(this);
    const QString id = track.id, title = track.title;
    // Uses the stall timeout, so the length of the track does not matter, only that data keeps
    // coming. The sink writes each chunk to the temporary file, so the audio is not held in
    // memory.
    startRequest(
        url, "GET", m_limits.audioStallTimeoutMs, m_limits.maxAudioBytes,
        [weak, id, title, file, temp](int status, QByteArray, QString error) {
            if (!weak) return;
            DiscoveryManager& m = *weak;
            if (!error.isEmpty()) return m.finishDownload(id, std::nullopt, error);
            if (status != 200)
                return m.finishDownload(id, std::nullopt, QStringLiteral("Audio download failed with status %1").arg(status));
            // Writes are buffered, so a full disk may show only at the flush, and the size is
            // dependable only after it. An empty reply with status 200 must not become a cached
            // track.
            if (!temp->flush() || temp->size() == 0)
                return m.finishDownload(id, std::nullopt, QStringLiteral("The downloaded audio is empty."));
            // The rename does not replace an existing file, so one that has appeared under this
            // name since the check at the start has to go first.
            if (QFileInfo::exists(file)) QFile::remove(file);
            // Without this the temporary file object would delete the stored track when it is
            // destroyed. From here on a failed rename has to remove the file by hand.
            temp->setAutoRemove(false);
            if (!temp->rename(file)) {
                const QString why = temp->errorString();
                QFile::remove(temp->fileName());
                return m.finishDownload(id, std::nullopt, QStringLiteral("Could not store the downloaded audio: ") + why);
            }
            temp->close();
            logLine(QStringLiteral("✅ Discovery: Downloaded ") + title + QStringLiteral(" → ") + QFileInfo(file).fileName());
            // The cache is trimmed before the waiters hear of the file, and passing it as the one
            // to keep ensures that it survives. The play is reported once per finished transfer,
            // however many callers wait for it.
            m.evictAudioCache(file);
            m.reportPlay(id);
            m.finishDownload(id, QUrl::fromLocalFile(file), {});
        },
        [temp](const QByteArray& chunk) { return temp->write(chunk) == chunk.size(); }, true);
}

// ---- play reports ----

void DiscoveryManager::reportPlay(const QString& trackId, std::function<void(bool)> done) {
    // The callback is optional. Nothing in it or in the reply handler below uses the manager, so
    // no weak pointer is needed.
    const auto finish = [done](bool accepted) {
        if (done) done(accepted);
    };
    // "." and ".." would be read as path steps however they are encoded; a real id never is one.
    if (trackId.isEmpty() || trackId == QLatin1String(".") || trackId == QLatin1String("..")) {
        logLine(QStringLiteral("⚠️ Discovery: Failed to report play: invalid track id '") + trackId + u'\'');
        return finish(false);
    }
    // The id is encoded to stay a single path step: "a/b" is sent as "a%2Fb".
    const QUrl url(m_baseURL + QStringLiteral("/api/track/") + QString::fromLatin1(QUrl::toPercentEncoding(trackId)) +
                       QStringLiteral("/play"),
                   QUrl::StrictMode);
    if (!isWebAddress(url)) return finish(false);
    startRequest(url, "POST", m_limits.playReportTimeoutMs, m_limits.maxPageBytes,
                 [trackId, finish](int status, QByteArray, QString error) {
        if (!error.isEmpty()) {
            logLine(QStringLiteral("⚠️ Discovery: Failed to report play: ") + error);
            return finish(false);
        }
        // Any 2xx status counts as accepted, such as 204 with no content, whereas pages, covers
        // and audio need exactly 200. A refused report is logged and not sent again.
        if (status < 200 || status > 299) {
            logLine(QStringLiteral("⚠️ Discovery: Play report for track ") + trackId +
                    QStringLiteral(" not accepted (status %1)").arg(status));
            return finish(false);
        }
        logLine(QStringLiteral("📊 Discovery: Reported play for track ") + trackId);
        finish(true);
    });
}

} // namespace ryvo
