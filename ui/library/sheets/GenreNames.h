// What a genre name typed by the user stands for, before it reaches a track or the user's genre
// list: the text trimmed, the existing spelling when it matches a known genre but for case, and a
// reason to show when it cannot be a genre at all. Pure; any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace ryvo::genrenames {

// Longest name, in characters as the user sees them.
inline constexpr int maxLength = 100;

struct Typed {
    QString name;      // the genre to use; empty when refused
    QString refusal;   // why the text cannot be a genre; empty when accepted
    bool isNew = false;   // not yet among the known genres
};

// `known` is every genre the user can already pick.
Typed resolveTyped(const QString& text, const QStringList& known);

} // namespace ryvo::genrenames
