// Decoding for the command-line tools: a file's audio, or nothing after saying on stderr why not.
#pragma once

#include "platform/decode/AudioFile.h"

#include <QString>
#include <cstdio>
#include <optional>

namespace ryvo::tools {

inline std::optional<DecodedAudio> decodeOrReport(const QString& path) {
    QString error;
    auto audio = decodeAudioFile(path, &error);
    if (!audio) std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(error));
    return audio;
}

} // namespace ryvo::tools
