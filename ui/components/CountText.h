// A count of things as the views word it: "1 track", "2 tracks", "0 tracks".
#pragma once

#include <QString>

namespace ryvo {

inline QString countText(qint64 n, const QString& one, const QString& many) {
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

inline QString trackCountText(qint64 n) { return countText(n, QStringLiteral("track"), QStringLiteral("tracks")); }

} // namespace ryvo
