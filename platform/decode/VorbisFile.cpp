#include "platform/decode/VorbisFile.h"

#include <QFile>
#include <QFileInfo>

#include <vorbis/vorbisfile.h>

#include <array>
#include <cstring>

namespace ryvo {

namespace {

// Where each channel of a Vorbis stream of 1 to 8 channels goes in FFmpeg's order: Vorbis puts the
// centre between the front pair and the low-frequency channel last.
constexpr int kMaxVorbisChannels = 8;
constexpr int kChannelOrder[kMaxVorbisChannels][kMaxVorbisChannels] = {
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
};

QString vorbisErrorText(int code) {
    switch (code) {
    case OV_ENOTVORBIS: return QStringLiteral("not a Vorbis stream");
    case OV_EBADHEADER: return QStringLiteral("a damaged Vorbis header");
    case OV_EVERSION: return QStringLiteral("an unknown Vorbis version");
    case OV_EREAD: return QStringLiteral("the file cannot be read");
    case OV_EFAULT: return QStringLiteral("an internal fault of the Vorbis library");
    case OV_EBADLINK: return QStringLiteral("a damaged link in the stream");
    default: return QStringLiteral("error %1").arg(code);
    }
}

} // namespace

struct VorbisFile::Impl {
    OggVorbis_File vf{};
    bool opened = false;
    double rate = 0;
    int channels = 0;
    int64_t length = -1;
    std::array<const float*, kMaxVorbisChannels> ordered{};

    ~Impl() {
        if (opened) ov_clear(&vf);
    }
};

VorbisFile::VorbisFile() : d(std::make_unique<Impl>()) {}
VorbisFile::~VorbisFile() = default;

bool VorbisFile::looksLikeOgg(const QString& path) {
    // Only a regular file: opening a FIFO would wait for a writer.
    if (!QFileInfo(path).isFile()) return false;
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(4) == "OggS";
}

bool VorbisFile::open(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    const int r = ov_fopen(name.constData(), &d->vf);
    if (r < 0) return fail(QStringLiteral("The Vorbis library cannot read the file: ") + vorbisErrorText(r));
    d->opened = true;
    const vorbis_info* info = ov_info(&d->vf, 0);
    if (!info || info->channels <= 0 || info->rate <= 0) return fail(QStringLiteral("The audio stream has no valid format."));
    const long links = ov_streams(&d->vf);
    for (long link = 1; link < links; ++link) {
        const vorbis_info* other = ov_info(&d->vf, int(link));
        if (!other || other->channels != info->channels || other->rate != info->rate)
            return fail(QStringLiteral("The Ogg file chains streams of different rates or channel counts."));
    }
    d->rate = double(info->rate);
    d->channels = info->channels;
    const ogg_int64_t total = ov_seekable(&d->vf) ? ov_pcm_total(&d->vf, -1) : OV_EINVAL;
    d->length = total >= 0 ? int64_t(total) : -1;
    return true;
}

double VorbisFile::sampleRate() const { return d->rate; }
int VorbisFile::channels() const { return d->channels; }
int64_t VorbisFile::length() const { return d->length; }

int64_t VorbisFile::read(const float* const*& channels, int64_t maxFrames) {
    if (!d->opened || d->channels > kMaxVorbisChannels) return -1;
    while (true) {
        float** pcm = nullptr;
        int link = 0;
        const long n = ov_read_float(&d->vf, &pcm, int(std::min<int64_t>(maxFrames, 1 << 16)), &link);
        if (n == OV_HOLE) continue;   // damaged or missing pages: the stream goes on after them
        if (n < 0) return -1;
        if (n == 0) return 0;
        for (int c = 0; c < d->channels; ++c) d->ordered[size_t(kChannelOrder[d->channels - 1][c])] = pcm[c];
        channels = d->ordered.data();
        return n;
    }
}

bool VorbisFile::seek(int64_t frame) {
    return d->opened && ov_pcm_seek(&d->vf, ogg_int64_t(frame)) == 0;
}

} // namespace ryvo
