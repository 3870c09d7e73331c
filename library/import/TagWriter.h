// Writes a new title and artist into an audio file's tags without ever putting the file at risk:
// TagLib rewrites a copy with a unique hidden name in the same folder, the copy must be at least
// half the original's size, and only then is it renamed over the original in one atomic step. The
// copy takes the original's owner, group, mode and extended attributes (ACL entries among them),
// so who may reach the file stays as it was; where the process cannot give the copy the file's
// owner (the file is another user's) the write is refused. Only the tags change; the audio data
// is copied byte for byte. Writes to one file are serialised. A read-only file, a file without
// readable audio, a format without writable tags or any failed step leaves the original as it was
// and removes the copy. Any thread; blocking.
#pragma once

#include <QString>

namespace ryvo {

// True when the file now carries the new tags; otherwise false with a reason in `error`.
bool writeTitleAndArtist(const QString& path, const QString& title, const QString& artist, QString* error = nullptr);

} // namespace ryvo
