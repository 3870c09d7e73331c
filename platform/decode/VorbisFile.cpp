#include "platform/decode/VorbisFile.h"

#include <QFile>
#include <QFileInfo>

#include <vorbis/vorbisfile.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace ryvo {

namespace {

// For each channel in FFmpeg's order, the Vorbis channel that carries it, for streams of 1 to 8
// channels: Vorbis puts the centre between the front pair and the low-frequency channel last.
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

// The rates a link of a chain may have (those of any stream the readers accept), and the most
// silence that makes up a link's end: a Vorbis block, with room for a resampler's rounding.
constexpr long kMinLinkRate = 8000;
constexpr long kMaxLinkRate = 384000;
constexpr int64_t kMaxEndPad = 8192 + 64;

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

    // A chain's links, each at its own rate: where each starts in the link's own samples (the
    // library's positions) and in frames at the first link's rate (ours), and its length in both.
    struct Link {
        int rate = 0;
        int64_t sourceStart = 0, sourceFrames = 0;
        int64_t start = 0, frames = 0;
    };
    std::vector<Link> links;
    int link = -1;              // the link the frames delivered last came from; -1 before any
    int64_t linkDelivered = 0;  // frames delivered of that link
    int64_t linkEndPad = 0;     // silence that link's end may still be made up with
    // A link at another rate goes through a resampler to the first link's rate.
    SwrContext* swr = nullptr;
    std::vector<std::vector<float>> resampled;
    std::array<const float*, kMaxVorbisChannels> resampledOut{};
    // Frames of the next link, read before the tail of the one before it was delivered.
    std::vector<std::vector<float>> carried;
    int carriedLink = -1;

    ~Impl() {
        if (swr) swr_free(&swr);
        if (opened) ov_clear(&vf);
    }

    // The link that holds frame `frame` (at the first link's rate).
    int linkAt(int64_t frame) const {
        int i = 0;
        while (i + 1 < int(links.size()) && frame >= links[size_t(i + 1)].start) ++i;
        return i;
    }

    // Prepares delivery of link `i` from `delivered` frames into it on.
    bool enterLink(int i, int64_t delivered) {
        if (swr) swr_free(&swr);
        link = i;
        linkDelivered = delivered;
        linkEndPad = kMaxEndPad;
        const int linkRate = links[size_t(i)].rate;
        if (linkRate == int(rate)) return true;
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        int r = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, int(rate), &layout, AV_SAMPLE_FMT_FLTP,
                                    linkRate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (r >= 0) r = swr_init(swr);
        return r >= 0;
    }

    // `n` frames of the current link (in our channel order) at our rate: passed through, or run
    // through the resampler (nullptr `in` drains it at the link's end). Never more than the link
    // holds at our rate. Returns the frames now in `out`.
    int64_t deliver(const float* const* in, int64_t n, const float* const*& out) {
        const Link& l = links[size_t(link)];
        int64_t got = n;
        if (!swr) {
            out = in;
        } else {
            const int room = swr_get_out_samples(swr, int(n)) + 16;
            resampled.resize(size_t(channels));
            for (int c = 0; c < channels; ++c) {
                resampled[size_t(c)].resize(size_t(room));
                resampledOut[size_t(c)] = resampled[size_t(c)].data();
            }
            std::array<uint8_t*, kMaxVorbisChannels> dst{};
            for (int c = 0; c < channels; ++c) dst[size_t(c)] = reinterpret_cast<uint8_t*>(resampled[size_t(c)].data());
            const int r = swr_convert(swr, dst.data(), room, reinterpret_cast<const uint8_t**>(const_cast<const float**>(in)),
                                      in ? int(n) : 0);
            if (r < 0) return -1;
            got = r;
            out = resampledOut.data();
        }
        got = std::min(got, l.frames - linkDelivered);
        linkDelivered += got;
        return got;
    }

    // What is left of the current link once its source ended: the resampler's tail, then silence
    // up to the link's length at our rate. Returns the frames in `out`, 0 when nothing is left.
    int64_t finishLink(const float* const*& out) {
        if (link < 0) return 0;
        const Link& l = links[size_t(link)];
        if (swr) {
            const int64_t got = deliver(nullptr, 0, out);
            if (got != 0) return got;
        }
        // Silence makes up a block the decoder holds back at the end (as FFmpeg's Ogg reader does),
        // never more: a link that lost more than that ends where its audio ends.
        const int64_t missing = std::min(l.frames - linkDelivered, linkEndPad);
        if (missing <= 0) return 0;
        linkEndPad -= missing;
        resampled.resize(size_t(channels));
        for (int c = 0; c < channels; ++c) {
            resampled[size_t(c)].assign(size_t(std::min<int64_t>(missing, 1 << 16)), 0.0f);
            resampledOut[size_t(c)] = resampled[size_t(c)].data();
        }
        out = resampledOut.data();
        const int64_t n = int64_t(resampled.front().size());
        linkDelivered += n;
        return n;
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
    d->rate = double(info->rate);
    d->channels = info->channels;
    // Each link of a chain may have its own rate: all are delivered at the first one's. Lengths
    // come from each link's last granule position; a stream read as it comes has one link and no
    // known length.
    const bool seekable = ov_seekable(&d->vf) != 0;
    const long links = seekable ? ov_streams(&d->vf) : 1;
    int64_t sourceStart = 0, start = 0;
    for (long i = 0; i < links; ++i) {
        const vorbis_info* link = ov_info(&d->vf, int(i));
        if (!link || link->channels != info->channels)
            return fail(QStringLiteral("The Ogg file chains streams of different channel counts."));
        if (link->rate < kMinLinkRate || link->rate > kMaxLinkRate)
            return fail(QStringLiteral("A stream of the Ogg chain has a sample rate outside 8–384 kHz."));
        Impl::Link l;
        l.rate = int(link->rate);
        l.sourceStart = sourceStart;
        l.sourceFrames = seekable ? int64_t(ov_pcm_total(&d->vf, int(i))) : -1;
        if (seekable && l.sourceFrames < 0) return fail(QStringLiteral("The Ogg file has a damaged link."));
        l.start = start;
        // A damaged granule position may claim anything: the claim is bounded here, and what the
        // file holds is checked against it by the readers.
        l.frames = l.sourceFrames < 0 ? std::numeric_limits<int64_t>::max()
                                      : int64_t(std::min(std::round(double(l.sourceFrames) * d->rate / double(l.rate)),
                                                         double(int64_t(1) << 52)));
        sourceStart += std::max<int64_t>(l.sourceFrames, 0);
        start += l.sourceFrames < 0 ? 0 : l.frames;
        d->links.push_back(l);
    }
    d->length = seekable ? start : -1;
    return true;
}

double VorbisFile::sampleRate() const { return d->rate; }
int VorbisFile::channels() const { return d->channels; }
int64_t VorbisFile::length() const { return d->length; }
int VorbisFile::links() const { return int(d->links.size()); }

int64_t VorbisFile::read(const float* const*& channels, int64_t maxFrames) {
    if (!d->opened || d->channels > kMaxVorbisChannels) return -1;
    while (true) {
        const float* const* in = nullptr;
        int64_t n = 0;
        int link = 0;
        const bool fromCarried = d->carriedLink >= 0;
        if (fromCarried) {
            // The frames read ahead of the tail delivered last: the start of the next link.
            link = std::exchange(d->carriedLink, -1);
            for (int c = 0; c < d->channels; ++c) d->ordered[size_t(c)] = d->carried[size_t(c)].data();
            n = int64_t(d->carried.front().size());
        } else {
            float** pcm = nullptr;
            n = ov_read_float(&d->vf, &pcm, int(std::min<int64_t>(maxFrames, 1 << 16)), &link);
            if (n == OV_HOLE) continue;   // damaged or missing pages: the stream goes on after them
            if (n < 0) return -1;
            if (n > 0)
                for (int c = 0; c < d->channels; ++c) d->ordered[size_t(c)] = pcm[kChannelOrder[d->channels - 1][c]];
        }
        link = std::clamp(link, 0, int(d->links.size()) - 1);
        if (n == 0 || link != d->link) {
            // The link before ends: its resampler's tail and any frames its length still owes first.
            const float* const* tail = nullptr;
            const int64_t got = d->finishLink(tail);
            if (got < 0) return -1;
            if (got > 0) {
                if (n > 0) {
                    if (!fromCarried) {
                        d->carried.resize(size_t(d->channels));
                        for (int c = 0; c < d->channels; ++c)
                            d->carried[size_t(c)].assign(d->ordered[size_t(c)], d->ordered[size_t(c)] + n);
                    }
                    d->carriedLink = link;
                }
                channels = tail;
                return got;
            }
            if (n == 0) return 0;
            if (!d->enterLink(link, 0)) return -1;
        }
        in = d->ordered.data();
        const int64_t got = d->deliver(in, n, channels);
        if (got < 0) return -1;
        if (got > 0) return got;
    }
}

bool VorbisFile::seek(int64_t frame) {
    if (!d->opened || d->links.empty()) return false;
    d->carriedLink = -1;
    const int i = d->linkAt(frame);
    const Impl::Link& l = d->links[size_t(i)];
    const int64_t into = std::max<int64_t>(frame - l.start, 0);
    // In a link at another rate the resampler starts afresh at the nearest source frame.
    const int64_t source = l.sourceStart + int64_t(double(into) * double(l.rate) / d->rate);
    if (ov_pcm_seek(&d->vf, ogg_int64_t(source)) != 0) return false;
    return d->enterLink(i, into);
}

} // namespace ryvo
