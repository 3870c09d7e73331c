// Reads what a quick import needs from one audio file without decoding it: title, artist, album,
// year, embedded artwork (TagLib, by the detected container type) and the duration. Any thread;
// one call opens and closes the file.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ryvo {

struct FileTags {
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<qint64> year;
    std::optional<QByteArray> artwork;
    double duration = 0;   // seconds
};

// Tag texts longer than this are cut; artwork larger than this is left out.
constexpr int kMaxTagTextLength = 512;
constexpr qsizetype kMaxArtworkBytes = 10 * 1024 * 1024;

// Nothing (with a reason) when the file is not audio we can read: no duration can be found.
// Missing tags are simply absent.
std::optional<FileTags> readFileTags(const QString& path, QString* error = nullptr);

// The year of a date text: the first four characters as a decimal integer (a leading sign allowed),
// or nothing ("2019-05-04" gives 2019, "May 2019" nothing).
std::optional<qint64> yearFromDateText(const QString& text);

} // namespace ryvo
