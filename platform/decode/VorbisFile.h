// Ogg Vorbis through the system's Vorbis library (libvorbisfile), for the files FFmpeg's Ogg reader
// refuses or misreads but that library plays: a stream whose header packets come again after the
// first set (an editor's splice of one encoding into another) fails FFmpeg's header check, while
// the Vorbis library reads the first set and passes over the repeats as packets without audio; and
// a chain of streams (files joined end to end), whose length FFmpeg takes from the last link alone
// and whose later links it decodes at the first one's rate.
// Used by the audio file readers behind the same checks and bounds as FFmpeg's streams; one object
// is used by one thread at a time.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace ryvo {

class VorbisFile {
public:
    VorbisFile();
    ~VorbisFile();
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;

    // True when a regular file starts with an Ogg page (the only files worth handing to open()).
    static bool looksLikeOgg(const QString& path);

    // Opens a Vorbis stream; a chain of streams is read when every link has the first one's
    // channel count, each link resampled to the first one's rate. False with a reason otherwise.
    bool open(const QString& path, QString* error);
    double sampleRate() const;
    int channels() const;
    // The exact length in frames at sampleRate(): the links' lengths as their last granule
    // positions give them, each at that rate; -1 when not known.
    int64_t length() const;
    // The streams chained in the file (1 for a plain one).
    int links() const;

    // Decodes the next run of frames, at most `maxFrames`: `channels()` pointers, in the channel
    // order FFmpeg's decoders give (front left, front right, centre, low frequency, back and side
    // pairs), to samples valid until the next call. Returns the frames, 0 at the end, -1 when the
    // stream cannot be read on; a hole in the data is passed over.
    int64_t read(const float* const*& channels, int64_t maxFrames);
    // The next read starts at `frame`: exactly within a link at sampleRate(); in a resampled link
    // at the nearest frame of its own, the resampler started afresh there.
    bool seek(int64_t frame);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ryvo
