// Confirms or corrects the genre classifier's label for a newly analysed track: from an in-memory
// cache of earlier internet answers, else from the iTunes Search API, else from keyword rules on the
// title and artist. Never fails: every problem ends in one of those fallbacks.
//
// The service is a QObject living on the GUI thread; lookups start there and the network transfer
// runs asynchronously, so the GUI thread is never blocked. Worker threads use lookupGenreAndWait.
// The search address is the user setting "genreLookupBaseURL" (default the public HTTPS endpoint).
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace ryvo {

class CancellationToken;

enum class GenreSource { coreMLOnly, coreMLConfirmed, internetCorrected, cachedInternet, manual };
QString rawValue(GenreSource source);   // "CoreML", "CoreML+iTunes", "iTunes", "Cached", "Manual"
std::optional<GenreSource> genreSourceFromRawValue(const QString& raw);

struct GenreLookupResult {
    QString finalGenre;
    std::optional<QString> itunesGenre;
    QString coreMLGenre;
    GenreSource source = GenreSource::coreMLOnly;
};

class GenreLookupService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kBaseURLKey = "genreLookupBaseURL";
    static QString defaultBaseURL();

    explicit GenreLookupService(QObject* parent = nullptr);
    ~GenreLookupService() override;

    // The process's service, made on first use on the GUI thread and kept for the process's life.
    static GenreLookupService& shared();

    // On the service's thread; `done` runs there once.
    void lookupGenre(const QString& title, const QString& artist, const QString& coreMLGenre, double bpm,
                     std::function<void(GenreLookupResult)> done);
    // From any other thread: runs the lookup on the service's thread and waits for it. When `cancel`
    // is set meanwhile it stops waiting and returns the label as it stands.
    GenreLookupResult lookupGenreAndWait(const QString& title, const QString& artist, const QString& coreMLGenre,
                                         double bpm, const CancellationToken* cancel = nullptr);

    // The genre the search finds for a track, or nothing (request failed, status not 200, unexpected
    // JSON, no results, empty search term). On the service's thread.
    void fetchITunesGenre(const QString& title, const QString& artist, std::function<void(std::optional<QString>)> done);

    // Seconds without data before a request is given up, and seconds for the whole transfer
    // (8 and 12 unless changed). Timers run on Clock::shared().
    void setTimeouts(double requestSeconds, double resourceSeconds);
    void clearCache();
    int cacheSize() const { return int(m_cache.size()); }

    // Pieces of the lookup, pure functions.
    static QString cacheKey(const QString& title, const QString& artist);
    static QString cleanSearchText(const QString& text);
    static QString searchTerm(const QString& title, const QString& artist);
    static QUrl searchURL(const QString& baseURL, const QString& term);
    static std::optional<QString> genreFromSearchResults(const QByteArray& body, const QString& cleanedTitle,
                                                         const QString& cleanedArtist);
    static QString normalizeITunesGenre(const QString& genre);
    static QString normalizeCoreMLGenre(const QString& genre);
    static QString mapITunesGenre(const QString& genre, const QString& title, double bpm);
    static std::optional<QString> detectGenreFromKeywords(const QString& title, const QString& artist, double bpm);

    static const QStringList& titleCleanupPatterns();
    static const QStringList& electronicGenreKeywords();
    static const QStringList& indianKeywords();
    static const QStringList& indianDJNames();
    static const QStringList& indianArtistNames();
    static const QStringList& indianCities();
    static const QStringList& kpopArtistNames();
    static const QStringList& reggaetonKeywords();
    static const QStringList& reggaetonArtistNames();

private:
    GenreLookupResult resultForInternetGenre(const QString& genre, const QString& title, const QString& coreMLGenre,
                                             double bpm, bool fromCache) const;
    QNetworkAccessManager* network();

    QNetworkAccessManager* m_network = nullptr;
    QHash<QString, QString> m_cache;
    double m_requestTimeout = 8.0;
    double m_resourceTimeout = 12.0;
};

} // namespace ryvo
