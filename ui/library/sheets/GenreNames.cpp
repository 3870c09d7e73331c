#include "ui/library/sheets/GenreNames.h"

#include <QTextBoundaryFinder>

namespace ryvo::genrenames {

namespace {
// Counted as the genre list counts them, so a name it would refuse is refused here first.
int userPerceivedLength(const QString& s) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int n = 0;
    while (finder.toNextBoundary() >= 0) ++n;
    return n;
}
} // namespace

Typed resolveTyped(const QString& text, const QStringList& known) {
    Typed out;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        out.refusal = QStringLiteral("Type a genre name: it cannot be empty or only spaces.");
        return out;
    }
    if (userPerceivedLength(trimmed) > maxLength) {
        out.refusal = QStringLiteral("A genre name can have at most %1 characters.").arg(maxLength);
        return out;
    }
    // "techno" and "Techno" are one genre: the spelling already in use wins, so the list and the
    // tracks never hold both.
    const QString lower = trimmed.toLower();
    for (const QString& g : known) {
        if (g.toLower() == lower) {
            out.name = g;
            return out;
        }
    }
    out.name = trimmed;
    out.isNew = true;
    return out;
}

} // namespace ryvo::genrenames
