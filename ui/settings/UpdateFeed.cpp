/*
 * Decides which addresses an update check may read and what to make of the answer. newestRelease()
 * streams the XML once and gathers the items as raw strings, then picks the highest version in a
 * second pass, because the channel link that serves as a fallback page may come after the items.
 * compareVersions() gives that pass its order, and the updater uses the same order against the
 * running version. No results are kept between calls, and an unusable document comes back as an
 * empty result with a reason.
 */
#include "ui/settings/UpdateFeed.h"

#include <QHostAddress>
#include <QList>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace ryvo::updatefeed {

namespace {

bool isWebPage(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

struct Item {
    QString version, shortVersion, enclosureVersion, enclosureShortVersion;
    QString link;
    bool ownChannel = false;
};

// Splits "1.10.2-beta3" into its leading numbers {1, 10, 2} and the suffix "-beta3".
void splitVersion(const QString& v, QList<qint64>& numbers, QString& suffix) {
    // Takes leading blanks and a "v" in either case: "V1.2 beta" gives {1, 2} and "beta". Text
    // without a leading number leaves the list empty and becomes the suffix as a whole.
    static const QRegularExpression lead(QStringLiteral("^\\s*v?(\\d+(?:\\.\\d+)*)(.*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = lead.match(v);
    if (!m.hasMatch()) {
        suffix = v.trimmed();
        return;
    }
    // Fifteen digits always fit in a qint64, so the conversion cannot overflow, which would yield
    // 0.
    for (const QString& part : m.captured(1).split(QLatin1Char('.'))) numbers << part.left(15).toLongLong();
    suffix = m.captured(2).trimmed();
}

} // namespace

int compareVersions(const QString& a, const QString& b) {
    QList<qint64> na, nb;
    QString sa, sb;
    splitVersion(a, na, sa);
    splitVersion(b, nb, sb);
    const qsizetype n = std::max(na.size(), nb.size());
    for (qsizetype i = 0; i < n; ++i) {
        // A missing part counts as 0, so "1.2" against "1.2.0" runs through three equal parts and
        // falls to the suffixes.
        const qint64 x = i < na.size() ? na[i] : 0;
        const qint64 y = i < nb.size() ? nb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    if (sa == sb) return 0;
    if (sa.isEmpty()) return 1;    // a release is newer than its own pre-releases
    if (sb.isEmpty()) return -1;
    return QString::compare(sa, sb, Qt::CaseInsensitive) < 0 ? -1 : 1;
}

bool isAllowedFeedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<Release> newestRelease(const QByteArray& document, QString* error) {
    QXmlStreamReader xml(document);
    QList<Item> items;
    QString channelLink;
    bool sawRss = false;
    Item* current = nullptr;
    int depthInItem = 0;

    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView name = xml.name();
            const bool namespaced = !xml.namespaceUri().isEmpty();
            if (!sawRss) {
                if (name != QLatin1String("rss")) break;
                sawRss = true;
                continue;
            }
            if (current) {
                ++depthInItem;
                if (depthInItem != 1) continue;   // only the item's own children count
                if (name == QLatin1String("enclosure")) {
                    for (const auto& attr : xml.attributes()) {
                        // An unprefixed attribute has no namespace, so a plain version attribute
                        // is passed over.
                        if (attr.namespaceUri().isEmpty()) continue;
                        if (attr.name() == QLatin1String("version")) current->enclosureVersion = attr.value().toString();
                        if (attr.name() == QLatin1String("shortVersionString"))
                            current->enclosureShortVersion = attr.value().toString();
                    }
                } else if (namespaced && name == QLatin1String("version")) {
                    // readElementText() also consumes the end tag, so the depth is lowered here by
                    // hand. Left at 1, it would make the next child count as 2 and be skipped.
                    current->version = xml.readElementText().trimmed();
                    --depthInItem;
                } else if (namespaced && name == QLatin1String("shortVersionString")) {
                    current->shortVersion = xml.readElementText().trimmed();
                    --depthInItem;
                } else if (namespaced && name == QLatin1String("channel")) {
                    current->ownChannel = true;
                } else if (!namespaced && name == QLatin1String("link")) {
                    current->link = xml.readElementText().trimmed();
                    --depthInItem;
                }
            } else if (name == QLatin1String("item")) {
                items.append(Item{});
                // The pointer stays good because nothing is appended while an item is open; the
                // next append comes only after the item's end has cleared it.
                current = &items.last();
                depthInItem = 0;
            } else if (!namespaced && name == QLatin1String("link") && channelLink.isEmpty()) {
                channelLink = xml.readElementText().trimmed();
            }
        } else if (xml.isEndElement() && current) {
            if (depthInItem == 0) current = nullptr;   // the item itself ended
            else --depthInItem;
        }
    }

    auto fail = [&](const QString& why) -> std::optional<Release> {
        if (error) *error = why;
        return std::nullopt;
    };
    // A feed that breaks off or is malformed is refused as a whole, even when complete items came
    // before the error.
    if (xml.hasError() || !sawRss) return fail(QStringLiteral("the update feed is not a readable feed"));

    std::optional<Release> best;
    for (const Item& item : items) {
        if (item.ownChannel) continue;   // pre-release channels are not offered
        // The item's own elements win over the enclosure's attributes, and the short version
        // stands in when there is no other.
        QString version = !item.version.isEmpty() ? item.version : item.enclosureVersion;
        QString shortVersion = !item.shortVersion.isEmpty() ? item.shortVersion : item.enclosureShortVersion;
        if (version.isEmpty()) version = shortVersion;
        if (version.isEmpty()) continue;
        // Of equal versions the first one listed stays.
        if (best && compareVersions(version, best->version) <= 0) continue;
        Release r;
        r.version = version;
        r.displayVersion = shortVersion.isEmpty() ? version : shortVersion;
        const QUrl itemLink(item.link), feedLink(channelLink);
        r.downloadPage = isWebPage(itemLink) ? itemLink : isWebPage(feedLink) ? feedLink : QUrl();
        best = r;
    }
    if (!best) return fail(QStringLiteral("the update feed lists no version"));
    return best;
}

} // namespace ryvo::updatefeed
