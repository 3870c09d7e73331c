/*
 * Keeps the user's genre names in memory as a sorted list, mirrors them to the user defaults and
 * merges them with the built-in names on request. The constructor loads the stored list;
 * addCustomGenre then changes the list, signals and saves, in that order.
 */
#include "library/CustomGenreManager.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace ryvo {

namespace {
// Plain code-point order: upper case before lower case, "Drum & Bass" before "Dubstep".
bool codePointLess(const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); }

// Counts grapheme clusters, not UTF-16 units, so an "e" followed by a combining accent is 1. The
// finder starts at position 0 and returns -1 past the end, so each step counts one cluster.
int userPerceivedLength(const QString& s) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int n = 0;
    while (finder.toNextBoundary() >= 0) ++n;
    return n;
}
} // namespace

// Created on first use and never deleted, so it stays usable while other static objects are
// destroyed at exit.
CustomGenreManager& CustomGenreManager::shared() {
    static CustomGenreManager* instance = new CustomGenreManager(UserDefaults::standard());
    return *instance;
}

const QStringList& CustomGenreManager::predefinedGenres() {
    static const QStringList genres{"Electronic", "House",   "Techno", "Trance",  "Deephouse",      "Progressive",
                                    "Ambient",    "Drum & Bass", "Dubstep", "Hip Hop", "Pop",   "Rock",
                                    "Jazz",       "Classical", "Bollywoodremix", "Other"};
    return genres;
}

CustomGenreManager::CustomGenreManager(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_userDefaults(defaults) {
    loadCustomGenres();
}

QStringList CustomGenreManager::allGenres() const {
    QStringList all = predefinedGenres() + m_customGenres;
    // std::unique removes only adjacent duplicates, so the sort has to come first.
    std::sort(all.begin(), all.end(), codePointLess);
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

void CustomGenreManager::loadCustomGenres() {
    auto stored = m_userDefaults.stringList(cacheKey);
    if (!stored) {
        logLine(QStringLiteral("📱 CustomGenreManager: No cached custom genres found"));
        return;
    }
    std::sort(stored->begin(), stored->end(), codePointLess);
    m_customGenres = *stored;
    Q_EMIT customGenresChanged();
    logLine(QStringLiteral("✅ CustomGenreManager: Loaded %1 cached custom genres").arg(m_customGenres.size()));
}

void CustomGenreManager::saveCustomGenres() {
    m_userDefaults.set(cacheKey, m_customGenres);
    logLine(QStringLiteral("💾 CustomGenreManager: Saved %1 custom genres").arg(m_customGenres.size()));
}

bool CustomGenreManager::addCustomGenre(const QString& name) {
    const QString trimmed = name.trimmed();
    const int length = userPerceivedLength(trimmed);
    if (length == 0 || length > 100) return false;
    const QString lower = trimmed.toLower();
    // Checks built-in names too: "techno" is refused because "Techno" exists.
    for (const QString& g : allGenres()) {
        if (g.toLower() == lower) {
            logLine(QStringLiteral("⚠️ CustomGenreManager: Genre '%1' already exists").arg(trimmed));
            return false;
        }
    }
    m_customGenres.append(trimmed);
    std::sort(m_customGenres.begin(), m_customGenres.end(), codePointLess);
    // Emitted before the save, so listeners read the new list from memory.
    Q_EMIT customGenresChanged();
    saveCustomGenres();
    logLine(QStringLiteral("✅ CustomGenreManager: Added custom genre '%1'. Total: %2").arg(trimmed).arg(m_customGenres.size()));
    return true;
}

} // namespace ryvo
