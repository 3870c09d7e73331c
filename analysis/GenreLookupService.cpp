// Genre confirmation over the iTunes Search API, its cache and the keyword rules. GUI thread,
// except lookupGenreAndWait, which worker threads call.
#include "analysis/GenreLookupService.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>
#include <future>
#include <memory>

namespace ryvo {

namespace {

// An answer larger than this is not a search result; the transfer is dropped.
constexpr qint64 kMaxResponseBytes = 4 * 1024 * 1024;
// Internet genres are outside input; longer texts are cut before they are cached or stored.
constexpr int kMaxGenreLength = 128;

// Plain, case-sensitive substring test, so callers lower-case the text first and keep the word
// lists in lower case. A word also hits inside a longer one: "rap" is found in "trap". Empty words
// are skipped because contains() is true for an empty string.
bool containsAny(const QString& text, const QStringList& words) {
    for (const QString& w : words)
        if (!w.isEmpty() && text.contains(w)) return true;
    return false;
}

// Trims space separators and tabs at both ends (not line breaks).
QString trimSpaces(const QString& text) {
    auto isSpace = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && isSpace(text.at(begin))) ++begin;
    while (end > begin && isSpace(text.at(end - 1))) --end;
    // For a text made up of spaces, begin meets end and the result is empty, which
    // fetchITunesGenre relies on to spot a blank search term.
    return text.mid(begin, end - begin);
}

// A missing key or a non-string value gives an empty string, which the matching in
// genreFromSearchResults treats as no match.
QString jsonText(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

} // namespace

// These strings are the text form that genreSourceFromRawValue reads back, so they must stay
// distinct, and changing one makes text written earlier unreadable.
QString rawValue(GenreSource source) {
    switch (source) {
    case GenreSource::coreMLOnly: return QStringLiteral("CoreML");
    case GenreSource::coreMLConfirmed: return QStringLiteral("CoreML+iTunes");
    case GenreSource::internetCorrected: return QStringLiteral("iTunes");
    case GenreSource::cachedInternet: return QStringLiteral("Cached");
    case GenreSource::manual: return QStringLiteral("Manual");
    }
    return {};
}

// Compares the text with rawValue() of the listed sources, exactly and case-sensitively. A new
// enumerator must be added to this list too, or its own text would come back as nullopt.
std::optional<GenreSource> genreSourceFromRawValue(const QString& raw) {
    for (GenreSource s : {GenreSource::coreMLOnly, GenreSource::coreMLConfirmed, GenreSource::internetCorrected,
                          GenreSource::cachedInternet, GenreSource::manual})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QString GenreLookupService::defaultBaseURL() { return QStringLiteral("https://itunes.apple.com"); }

GenreLookupService::GenreLookupService(QObject* parent) : QObject(parent) {}
GenreLookupService::~GenreLookupService() = default;

GenreLookupService& GenreLookupService::shared() {
    // Never released: lookups may still be answering while the process ends.
    static GenreLookupService* service = [] {
        GenreLookupService* s = nullptr;
        // The service must be constructed on the GUI thread: a QObject belongs to the thread that
        // creates it, and lookupGenreAndWait posts its work to that thread even when a worker is
        // the first to ask for the service.
        mainthread::runSync([&] { s = new GenreLookupService(); });
        return s;
    }();
    return *service;
}

// Both values are read when a fetch starts, so a transfer already running keeps its old limits.
void GenreLookupService::setTimeouts(double requestSeconds, double resourceSeconds) {
    m_requestTimeout = requestSeconds;
    m_resourceTimeout = resourceSeconds;
}

// A lookup still in flight is not affected and will insert its answer after the clearing.
void GenreLookupService::clearCache() { m_cache.clear(); }

QNetworkAccessManager* GenreLookupService::network() {
    // Created on first use and parented to the service, which therefore deletes it. The call must
    // come from the service's thread, since parent and child have to live on the same one.
    if (!m_network) m_network = new QNetworkAccessManager(this);
    return m_network;
}

// ---- word lists --------------------------------------------------------------------------------

const QStringList& GenreLookupService::titleCleanupPatterns() {
    // Applied in this order by cleanSearchText, without regard to case. The bracket patterns
    // remove one bracketed part, while the "feat.", "ft." and "- dj" patterns cut everything up to
    // the end of the line.
    static const QStringList p = {R"(\(.*?remix.*?\))", R"(\(.*?edit.*?\))", R"(\(.*?mix.*?\))",
                                  R"(\(.*?version.*?\))", R"(\[.*?\])", R"(feat\..*)", R"(ft\..*)", R"(- dj.*)"};
    return p;
}

const QStringList& GenreLookupService::electronicGenreKeywords() {
    static const QStringList w = {"techno", "house", "trance", "deephouse", "progressive", "dubstep", "drum & bass",
                                  "dnb", "ambient", "electronic", "edm", "electro", "psytrance", "hardstyle", "minimal"};
    return w;
}

const QStringList& GenreLookupService::indianKeywords() {
    // detectGenreFromKeywords adds one point for each entry found, and overlapping entries count
    // separately: "dilbar" holds both "dil" and "dilbar" and so scores 2, enough to decide on its
    // own.
    static const QStringList w = {
        "dil", "pyar", "ishq", "mohabbat", "nasha", "aashiq", "jogi", "pardesi", "sanam", "chand", "raat", "baarish",
        "sawan", "dholna", "nachle", "chamma", "kajra", "munni", "sheila", "tamma", "garmi", "badtameez", "ghungroo",
        "zingaat", "malhari", "khalibali", "tattad", "nagada", "dhol", "bhangra", "desi", "jugni", "patola", "gabru",
        "mundian", "kangna", "ghoomar", "laung", "gawacha", "balam", "piya", "sajna", "mehbooba", "dilbar", "aankh",
        "maare", "husn", "naina", "sharara", "kala", "chashma", "swag", "wakhra", "sohni", "lagdi", "lahore",
        "kar gayi", "ban ja", "tera", "mera", "tujhe", "tumse", "humko", "hamein", "jaane", "jaan", "aari", "naach",
        "cham cham", "bole", "nach", "zara", "tauba", "habibi", "yaar", "chunar", "tere", "tumhi", "sapna", "deewani",
        "rang", "holi", "diwali", "navratri", "dandiya", "garba", "tamil", "telugu", "punjabi", "kannada", "malayalam",
        "bengali", "marathi", "bhojpuri", "rajasthani", "gujarati", "haryanvi"};
    return w;
}

const QStringList& GenreLookupService::indianDJNames() {
    // One hit here settles the matter in detectGenreFromKeywords, without the two points that the
    // general keywords need.
    static const QStringList w = {"dj chetas", "dj aqeel", "dj suketu", "dj notorious", "dj lloyd", "dj nyk",
                                  "dj ravish", "dj kiran kamath", "dj akhil talreja", "dj shadow dubai",
                                  "dj shilpi sharma", "dj rink"};
    return w;
}

const QStringList& GenreLookupService::indianArtistNames() {
    static const QStringList w = {"arijit singh", "shreya ghoshal", "a.r. rahman", "ar rahman", "badshah",
                                  "yo yo honey singh", "neha kakkar", "diljit dosanjh", "sonu nigam", "atif aslam",
                                  "pritam", "vishal-shekhar", "shankar mahadevan", "lata mangeshkar", "kishore kumar",
                                  "sunidhi chauhan", "guru randhawa", "sidhu moose wala", "ap dhillon", "mika singh"};
    return w;
}

const QStringList& GenreLookupService::indianCities() {
    // Weak evidence: however many cities appear, they add a single point together.
    static const QStringList w = {"bombay", "mumbai", "delhi", "pune", "bangalore", "chennai", "kolkata", "hyderabad",
                                  "jaipur", "lucknow", "goa", "chandigarh"};
    return w;
}

const QStringList& GenreLookupService::kpopArtistNames() {
    // Entries ending in a space match just where a space follows, so "exo " does not hit "exotic".
    static const QStringList w = {"blackpink", "bts ", "exo ", "twice ", "red velvet", "stray kids", "itzy",
                                  "aespa", "newjeans", "bigbang", "seventeen ", "txt "};
    return w;
}

const QStringList& GenreLookupService::reggaetonKeywords() {
    static const QStringList w = {"reggaeton", "dembow", "perreo", "baila", "dale", "mamacita", "papi", "caliente",
                                  "fuego", "loca", "despacito"};
    return w;
}

const QStringList& GenreLookupService::reggaetonArtistNames() {
    static const QStringList w = {"bad bunny", "daddy yankee", "j balvin", "ozuna", "karol g", "maluma",
                                  "nicky jam", "anuel aa", "don omar"};
    return w;
}

// ---- pure rules --------------------------------------------------------------------------------

QString GenreLookupService::cacheKey(const QString& title, const QString& artist) {
    // Lower-casing lets spellings that differ in case share an entry. The texts are not cleaned
    // first, so "Song" and "Song (Remix)" are cached apart.
    return title.toLower() + u'|' + artist.toLower();
}

QString GenreLookupService::cleanSearchText(const QString& text) {
    // Compiled once, on the first call, and reused after that.
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> list;
        for (const QString& p : titleCleanupPatterns()) {
            QRegularExpression re(p, QRegularExpression::CaseInsensitiveOption);
            if (re.isValid()) list.push_back(re);   // a pattern that does not compile is skipped
        }
        return list;
    }();
    QString cleaned = text;
    // Each pattern works on what the previous ones left. "Song (Club Remix) feat. X" loses "(Club
    // Remix)", then "feat. X", and the trim below turns the rest into "Song".
    for (const QRegularExpression& re : patterns) cleaned.remove(re);
    return trimSpaces(cleaned);
}

QString GenreLookupService::searchTerm(const QString& title, const QString& artist) {
    // The outer trim removes the joining space when the title or the artist is empty after
    // cleaning, and gives an empty term when both are. fetchITunesGenre builds the same string
    // itself because it also needs the two cleaned parts.
    return trimSpaces(cleanSearchText(title) + u' ' + cleanSearchText(artist));
}

QUrl GenreLookupService::searchURL(const QString& baseURL, const QString& term) {
    QString base = baseURL;
    while (base.endsWith(u'/')) base.chop(1);
    // Encoding keeps the term inside its own parameter: "a & b" becomes "a%20%26%20b", so its
    // ampersand cannot start a new one.
    const QByteArray encoded = QUrl::toPercentEncoding(term);   // keeps only A-Z a-z 0-9 - . _ ~
    // The term is already encoded, hence fromEncoded; strict mode makes a malformed address
    // invalid instead of repairing it.
    const QUrl url = QUrl::fromEncoded(base.toUtf8() + "/search?term=" + encoded + "&media=music&limit=5",
                                       QUrl::StrictMode);
    // The base comes from a user setting and can be any text. An address without a host, or with a
    // scheme other than http or https, becomes an empty QUrl, which fetchITunesGenre sees as
    // invalid and answers with nothing.
    if (!url.isValid() || url.host().isEmpty()) return {};
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return {};
    return url;
}

namespace {
// A genre from the service is shown, logged and stored as text: control characters (line
// breaks, terminal escapes) become spaces.
std::optional<QString> genreText(const QJsonValue& value) {
    // Nothing, rather than an empty text, for a value that is not a string, so that the caller can
    // go on to the next result.
    if (!value.isString()) return std::nullopt;
    QString g = value.toString().left(kMaxGenreLength);
    // Characters are replaced one for one, so the text stays within the length limit.
    for (QChar& c : g)
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    return g;
}
} // namespace

// Looks for the first result whose track and artist both resemble the cleaned search texts and
// that carries a genre; failing that, takes the genre of the first result. Nothing comes back for
// malformed JSON, an empty result list or a first result without a genre string.
std::optional<QString> GenreLookupService::genreFromSearchResults(const QByteArray& body, const QString& cleanedTitle,
                                                                  const QString& cleanedArtist) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue resultsValue = doc.object().value(QLatin1String("results"));
    if (!resultsValue.isArray()) return std::nullopt;
    const QJsonArray results = resultsValue.toArray();
    if (results.isEmpty()) return std::nullopt;
    // One entry that is not an object rejects the whole answer, so the toObject() calls below
    // always see real objects.
    for (const QJsonValue& v : results)
        if (!v.isObject()) return std::nullopt;

    const QString t = cleanedTitle.toLower();
    const QString a = cleanedArtist.toLower();
    // Substring both ways; an empty text matches nothing.
    auto related = [](const QString& x, const QString& y) {
        // Accepts "song" against "song (live)" in either direction. Without the emptiness tests a
        // missing name would match everything, because every string contains the empty one. With
        // an empty artist no result can match, and the first one is used.
        return !x.isEmpty() && !y.isEmpty() && (x.contains(y) || y.contains(x));
    };
    for (const QJsonValue& v : results) {
        const QJsonObject r = v.toObject();
        const QString name = jsonText(r, "trackName").toLower();
        const QString artist = jsonText(r, "artistName").toLower();
        if (related(name, t) && related(artist, a)) {
            // A matching result without a usable genre does not end the search; the loop goes on
            // to the next.
            if (const auto genre = genreText(r.value(QLatin1String("primaryGenreName")))) return genre;
        }
    }
    return genreText(results.first().toObject().value(QLatin1String("primaryGenreName")));
}

// Reduces a store genre to a broad family, solely for comparison with normalizeCoreMLGenre; the
// label given to the track comes from mapITunesGenre. The two functions must spell their families
// alike.
QString GenreLookupService::normalizeITunesGenre(const QString& genre) {
    const QString g = genre.toLower();
    struct Row { QStringList words; const char* family; };
    static const Row rows[] = {
        {{"dance", "electronic", "electronica"}, "electronic"},
        {{"hip-hop", "hip hop", "rap"}, "hiphop"},
        {{"pop"}, "pop"},
        {{"rock", "alternative", "metal", "punk"}, "rock"},
        {{"bollywood", "indian", "desi", "tamil", "telugu", "punjabi", "kannada", "hindi", "filmi"}, "bollywood"},
        {{"r&b", "soul", "rnb"}, "rnb"},
        {{"jazz"}, "jazz"},
        {{"classical", "soundtrack"}, "classical"},
        {{"reggae", "reggaeton", "dancehall"}, "reggae"},
        {{"latin", "afrobeat"}, "latin"},
        {{"country"}, "country"},
        {{"blues"}, "blues"},
        {{"world"}, "world"},
    };
    // The first row with a hit wins, so row order matters: "Pop/Rock" gives "pop" because that row
    // stands before "rock".
    for (const Row& row : rows)
        if (containsAny(g, row.words)) return QLatin1String(row.family);
    return QStringLiteral("other");
}

QString GenreLookupService::normalizeCoreMLGenre(const QString& genre) {
    const QString g = genre.toLower();
    // Tested before the table, so labels such as "Drum & Bass" or "Deephouse" all fall into
    // "electronic".
    if (containsAny(g, electronicGenreKeywords())) return QStringLiteral("electronic");
    struct Row { QStringList words; const char* family; };
    static const Row rows[] = {
        {{"bollywood", "tamil", "punjabi", "kannada"}, "bollywood"},
        {{"hip", "rap", "trap"}, "hiphop"},
        {{"pop"}, "pop"},
        {{"rock", "metal"}, "rock"},
        {{"jazz"}, "jazz"},
        {{"classical"}, "classical"},
        {{"reggae"}, "reggae"},
    };
    // "Bollywoodremix" has no electronic keyword and reaches the "bollywood" row. Labels such as
    // "R&B" have no row and end as "other".
    for (const Row& row : rows)
        if (containsAny(g, row.words)) return QLatin1String(row.family);
    return QStringLiteral("other");
}

// Turns a store genre into one of the application's labels, using title and tempo where the genre
// alone is too broad. Tests run from top to bottom and the first hit returns, so their order is
// part of the rule.
QString GenreLookupService::mapITunesGenre(const QString& genre, const QString& title, double bpm) {
    const QString g = genre.toLower();
    const QString t = title.toLower();
    if (containsAny(g, {"bollywood", "indian", "filmi", "desi", "tamil", "telugu", "punjabi", "kannada", "hindi",
                        "malayalam", "bengali", "marathi"})) {
        // A remix word in the title or a tempo of 115 and up selects the remix label;
        // detectGenreFromKeywords uses the same tempo limit.
        if (containsAny(t, {"remix", "mashup", "dj", "club", "edm"}) || bpm >= 115) return QStringLiteral("Bollywoodremix");
        return QStringLiteral("Bollywood");
    }
    if (containsAny(g, {"dance", "electronic", "electronica"})) {
        // The ranges share values and the earlier test wins: 135 gives Trance, 128 Progressive,
        // 122 and 120 House, 110 Deephouse. Tempos below 100, or between 155 and 160, match no
        // range and stay Electronic.
        if (bpm >= 135 && bpm <= 155) return QStringLiteral("Trance");
        if (bpm >= 125 && bpm <= 135) return QStringLiteral("Progressive");
        if (bpm >= 120 && bpm <= 130) return QStringLiteral("House");
        if (bpm >= 100 && bpm <= 120) return QStringLiteral("Deephouse");
        if (bpm >= 160) return QStringLiteral("Drum & Bass");
        return QStringLiteral("Electronic");
    }
    if (containsAny(g, {"hip-hop", "hip hop", "rap"})) return bpm >= 130 ? QStringLiteral("Trap") : QStringLiteral("Hip Hop");
    if (containsAny(g, {"pop"})) return QStringLiteral("Pop");
    if (containsAny(g, {"rock", "alternative", "metal"})) return QStringLiteral("Rock");
    if (containsAny(g, {"jazz"})) return QStringLiteral("Jazz");
    if (containsAny(g, {"classical", "soundtrack"})) return QStringLiteral("Classical");
    if (containsAny(g, {"r&b", "soul"})) return QStringLiteral("R&B");
    // Must come before the reggae test, because "reggaeton" contains "reggae" and would be caught
    // there.
    if (containsAny(g, {"reggaeton"})) return QStringLiteral("Reggaeton");
    if (containsAny(g, {"reggae", "dancehall"})) return QStringLiteral("Reggae");
    if (containsAny(g, {"latin", "afrobeat"})) return QStringLiteral("Latin");
    if (containsAny(g, {"country"})) return QStringLiteral("Country");
    // A genre without a rule is passed through as received. resultForInternetGenre hands it over
    // in lower case, so "Blues" ends as "blues".
    return genre;
}

std::optional<QString> GenreLookupService::detectGenreFromKeywords(const QString& title, const QString& artist,
                                                                   double bpm) {
    // Title and artist are searched as one text, so evidence from both adds up.
    const QString text = (title + u' ' + artist).toLower();
    int k = 0;
    for (const QString& w : indianKeywords())
        if (text.contains(w)) ++k;
    const bool dj = containsAny(text, indianDJNames());
    const bool star = containsAny(text, indianArtistNames());
    const bool city = containsAny(text, indianCities());
    const int s = k + (city ? 1 : 0);
    // An artist or DJ name is enough alone. Otherwise two points are needed, or one point together
    // with "dj ". "Holi DJ set" scores 1 for "holi" and has "dj ", so it qualifies, and the "dj "
    // then makes it Bollywoodremix at any tempo.
    const bool indian = star || dj || s >= 2 || (s >= 1 && text.contains(QLatin1String("dj ")));
    if (indian) {
        if (containsAny(text, {"remix", "mashup", "club", "edm", "dj "}) || text.contains(QLatin1String("- dj")) ||
            bpm >= 115)
            return QStringLiteral("Bollywoodremix");
        return QStringLiteral("Bollywood");
    }
    if (containsAny(text, kpopArtistNames())) return QStringLiteral("Pop");
    if (containsAny(text, reggaetonKeywords()) || containsAny(text, reggaetonArtistNames()))
        return QStringLiteral("Reggaeton");
    // No rule applied; lookupGenre then keeps the classifier's label.
    return std::nullopt;
}

// ---- lookup ------------------------------------------------------------------------------------

GenreLookupResult GenreLookupService::resultForInternetGenre(const QString& genre, const QString& title,
                                                             const QString& coreMLGenre, double bpm,
                                                             bool fromCache) const {
    GenreLookupResult r;
    r.itunesGenre = genre;
    r.coreMLGenre = coreMLGenre;
    // Compares families, not labels, so the classifier's finer label survives a broad
    // confirmation: "Techno" against "Dance" is electronic on both sides and stays "Techno". Two
    // genres unknown to the tables are both "other" and count as agreeing.
    if (normalizeITunesGenre(genre.toLower()) == normalizeCoreMLGenre(coreMLGenre.toLower())) {
        r.finalGenre = coreMLGenre;
    } else {
        r.finalGenre = mapITunesGenre(genre.toLower(), title, bpm);
        logLine(QStringLiteral("   🌐 Genre CORRECTED: CoreML='") + coreMLGenre + QStringLiteral("' → iTunes='") + genre +
                QStringLiteral("' → Ryvo='") + r.finalGenre + QStringLiteral("'"));
    }
    // A cached answer is always reported as cached, whether it confirmed the label or changed it.
    // For a fresh one the final labels are compared, so "R&B" against "R&B/Soul" counts as
    // confirmed: the families differ, but the mapping leads back to "R&B".
    if (fromCache)
        r.source = GenreSource::cachedInternet;
    else
        r.source = r.finalGenre == coreMLGenre ? GenreSource::coreMLConfirmed : GenreSource::internetCorrected;
    return r;
}

void GenreLookupService::lookupGenre(const QString& title, const QString& artist, const QString& coreMLGenre,
                                     double bpm, std::function<void(GenreLookupResult)> done) {
    const QString key = cacheKey(title, artist);
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.constEnd()) {
        // The cache holds the store's genre, not the finished result, so the label and tempo of
        // this call are applied afresh. Here `done` runs before lookupGenre returns, and callers
        // must be ready for that.
        done(resultForInternetGenre(cached.value(), title, coreMLGenre, bpm, true));
        return;
    }
    // The callback may run after the service is gone; the guarded pointer is then null and nothing
    // is touched, `done` included.
    QPointer<GenreLookupService> self(this);
    fetchITunesGenre(title, artist, [self, key, title, artist, coreMLGenre, bpm,
                                     done = std::move(done)](std::optional<QString> genre) {
        if (!self) return;
        if (genre) {
            // Genres that were found are the sole entries: a failed lookup leaves no trace and is
            // tried again next time.
            self->m_cache.insert(key, *genre);
            logLine(QStringLiteral("   🌐 iTunes genre found: '") + *genre + QStringLiteral("' (CoreML was: '") +
                    coreMLGenre + QStringLiteral("')"));
            done(self->resultForInternetGenre(*genre, title, coreMLGenre, bpm, false));
            return;
        }
        GenreLookupResult r;
        r.coreMLGenre = coreMLGenre;
        if (const auto keyword = detectGenreFromKeywords(title, artist, bpm)) {
            logLine(QStringLiteral("   🌐 Genre (keyword fallback): CoreML='") + coreMLGenre +
                    QStringLiteral("' → keyword detected='") + *keyword + QStringLiteral("' (track not found on iTunes)"));
            r.finalGenre = *keyword;
            // Shares its source value with real store corrections; the empty itunesGenre tells a
            // keyword result apart.
            r.source = GenreSource::internetCorrected;
        } else {
            logLine(QStringLiteral("   🌐 Genre lookup: no iTunes match, no keyword match → using CoreML='") +
                    coreMLGenre + QStringLiteral("'"));
            r.finalGenre = coreMLGenre;
            r.source = GenreSource::coreMLOnly;
        }
        done(r);
    });
}

GenreLookupResult GenreLookupService::lookupGenreAndWait(const QString& title, const QString& artist,
                                                         const QString& coreMLGenre, double bpm,
                                                         const CancellationToken* cancel) {
    // Shared ownership, because a cancelled caller returns while the lookup is still running; the
    // callback then sets a promise that must still exist.
    auto promise = std::make_shared<std::promise<GenreLookupResult>>();
    std::future<GenreLookupResult> future = promise->get_future();
    // Queued to the service's event loop. Called on the service's own thread, the wait below would
    // block the very loop that has to run the lookup.
    QMetaObject::invokeMethod(
        this,
        [this, title, artist, coreMLGenre, bpm, promise]() {
            // A promise accepts one value and throws on a second, so this depends on lookupGenre
            // calling `done` no more than once.
            lookupGenre(title, artist, coreMLGenre, bpm, [promise](GenreLookupResult r) { promise->set_value(std::move(r)); });
        },
        Qt::QueuedConnection);
    // Waits in slices of 50 ms so that cancellation is noticed soon. There is no time limit here;
    // the timers in fetchITunesGenre bound the wait.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // Cancelling ends the wait, not the transfer, whose answer can still enter the cache.
        if (cancel && cancel->isCancelled()) return GenreLookupResult{coreMLGenre, std::nullopt, coreMLGenre, GenreSource::coreMLOnly};
    }
    return future.get();
}

void GenreLookupService::fetchITunesGenre(const QString& title, const QString& artist,
                                          std::function<void(std::optional<QString>)> done) {
    const QString cleanedTitle = cleanSearchText(title);
    const QString cleanedArtist = cleanSearchText(artist);
    const QString term = trimSpaces(cleanedTitle + u' ' + cleanedArtist);
    // Nothing left to search for after cleaning; `done` is called at once, without a request.
    if (term.isEmpty()) {
        done(std::nullopt);
        return;
    }
    // Read for every request, so a changed setting applies from the next lookup.
    const QString base = UserDefaults::standard().string(QLatin1String(kBaseURLKey)).value_or(defaultBaseURL());
    const QUrl url = searchURL(base, term);
    if (!url.isValid()) {
        done(std::nullopt);
        return;
    }

    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network()->get(request);

    // Why the transfer was given up, when the service gave it up itself.
    auto abortReason = std::make_shared<QString>();
    // The callbacks share the outer pointer, while restartIdle replaces the timer inside it; the
    // finished handler thus reaches whichever timer is current.
    auto idleTimer = std::make_shared<std::unique_ptr<Timer>>();
    auto totalTimer = std::make_shared<std::unique_ptr<Timer>>();
    QPointer<QNetworkReply> guard(reply);
    auto giveUp = [guard, abortReason](const QString& why) {
        // A timer may fire after the reply has finished or been deleted; the outcome already
        // reached then stands. The reason has to be stored before abort(), which emits finished()
        // straight away, and that handler reads it.
        if (!guard || guard->isFinished()) return;
        *abortReason = why;
        guard->abort();
    };
    const double requestTimeout = m_requestTimeout;
    auto restartIdle = [idleTimer, giveUp, requestTimeout]() {
        *idleTimer = Clock::shared().scheduleTimer(requestTimeout, false,
                                                   [giveUp]() { giveUp(QStringLiteral("The request timed out.")); });
    };
    // Started before the first byte, so a server that never answers is given up too.
    restartIdle();
    *totalTimer = Clock::shared().scheduleTimer(m_resourceTimeout, false,
                                                [giveUp]() { giveUp(QStringLiteral("The request timed out.")); });

    // Any arrival of data restarts the idle time-out.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, restartIdle, giveUp]() {
        // Nothing is read before the transfer ends, so bytesAvailable() is the size of the whole
        // body so far and can be held against the limit.
        restartIdle();
        if (reply->bytesAvailable() > kMaxResponseBytes) giveUp(QStringLiteral("The response is too large."));
    });
    connect(reply, &QNetworkReply::finished, this,
            [reply, abortReason, idleTimer, totalTimer, cleanedTitle, cleanedArtist, done = std::move(done)]() {
                idleTimer->reset();
                totalTimer->reset();
                // Deferred, because the reply is still emitting the signal that runs this handler.
                reply->deleteLater();
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                // No HTTP status together with an error means no server answer arrived, for
                // example when the host is unknown. That and the service's own aborts are logged;
                // other statuses than 200 end quietly below.
                if (!abortReason->isEmpty() || (!status.isValid() && reply->error() != QNetworkReply::NoError)) {
                    const QString why = abortReason->isEmpty() ? reply->errorString() : *abortReason;
                    logLine(QStringLiteral("   ⚠️ iTunes genre lookup failed: ") + why);
                    done(std::nullopt);
                    return;
                }
                if (!status.isValid() || status.toInt() != 200) {
                    done(std::nullopt);
                    return;
                }
                // A body cut short after a 200 status also gets here; it fails to parse as JSON
                // and so yields nothing.
                done(genreFromSearchResults(reply->readAll(), cleanedTitle, cleanedArtist));
            });
}

} // namespace ryvo
