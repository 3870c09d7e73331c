// FFmpeg-backed audio file reading. One Impl owns the demuxer, the decoder and a small buffer of
// decoded samples not yet handed out. Positions are frames from the first audible sample: they are
// derived from the decoded frames' timestamps relative to the first frame of the stream, so a seek
// lands on the same sample a linear read would deliver.
#include "platform/decode/AudioFile.h"
#include "platform/decode/SampleBufferPool.h"
#include "platform/decode/VorbisFile.h"

#include "platform/MainThread.h"
#include "platform/VectorClones.h"

#include <QFileInfo>

#include <sys/mman.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace ryvo {

namespace {

// Demuxers we accept; anything else (images, playlists, streaming manifests) is refused.
constexpr const char* kFormatWhitelist = "mp3,mov,mp4,m4a,wav,w64,flac,aac,ogg,aiff";
// Samples decoded ahead of a seek target so codecs with overlap (AAC, Vorbis) or a bit
// reservoir (MP3) have settled by the target.
constexpr int64_t kSeekPreroll = 8192;
// What a stream may declare: telephone-band to the highest studio rates, at most 7.1 channels.
// A header outside that range is damaged; believing it would make deck loading resample the file
// at an absurd ratio.
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 384000;
constexpr int kMaxChannels = 8;
// More decoded frames per byte of file than any compressed stream we read reaches (silent FLAC
// comes closest); a declared length beyond it is not believed but counted.
constexpr int64_t kMaxFramesPerByte = 64;
const float kDamagedSampleLevel = float(std::pow(10.0, kDamagedSampleDB / 20.0));

QString avErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

int interruptCallback(void* opaque) {
    auto* token = static_cast<const CancellationToken*>(opaque);
    return token && token->isCancelled() ? 1 : 0;
}

// Sets NaN and infinite samples to 0 and returns the largest magnitude of the others. Written as a
// test of the exponent bits and a maximum in lanes of eight, which the compiler runs on vector
// registers: every decoded sample passes through here.
RYVO_VECTOR_CLONES
float silenceNonFinite(float* samples, size_t count) {
    constexpr uint32_t kExponent = 0x7f800000u;   // all ones: infinity or NaN
    float lane[8] = {};
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (size_t k = 0; k < 8; ++k) {
            const float v = (std::bit_cast<uint32_t>(samples[i + k]) & kExponent) == kExponent ? 0.0f : samples[i + k];
            samples[i + k] = v;
            lane[k] = std::fabs(v) > lane[k] ? std::fabs(v) : lane[k];
        }
    float peak = 0.0f;
    for (; i < count; ++i) {
        if (!std::isfinite(samples[i])) samples[i] = 0.0f;
        peak = std::max(peak, std::fabs(samples[i]));
    }
    for (float v : lane) peak = std::max(peak, v);
    return peak;
}

std::atomic<int64_t> g_openCount{0};

// The decoding state shared by the streaming reader and the whole-file decode.
struct ReaderCore {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    SwrContext* swr = nullptr;
    int swrFormat = -1;
    AVChannelLayout swrLayout{};
    AVChannelLayout outLayout{};
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1};
    double rate = 0;
    int channels = 0;
    int64_t length = 0;
    int64_t containerLength = -1;   // trusted length from the container, when it has one
    int64_t plausibleFrames = 0;    // the most frames a file of this size can hold
    int64_t originPts = AV_NOPTS_VALUE;
    // The system's Vorbis library in place of FFmpeg, for an Ogg Vorbis file FFmpeg refuses.
    std::unique_ptr<VorbisFile> vorbis;

    // Decoded samples not yet delivered: frames [pendingStart, pendingStart + pendingFrames).
    std::vector<std::vector<float>> pending;
    int64_t pendingStart = 0;
    int64_t pendingFrames = 0;
    int64_t nextFrame = 0;          // position of the frame the decoder delivers next
    bool needTimestamp = true;      // the next frame's position comes from its timestamp
    int64_t position = 0;
    bool draining = false;
    bool eof = false;
    bool failed = false;
    const CancellationToken* cancel = nullptr;
    QString filePath;
    int64_t maxEndFill = std::numeric_limits<int64_t>::max();
    float damagedPeak = 0;          // the largest |sample| of the frames silenced as damaged
    QString error;

    ~ReaderCore() { release(); }

    void closeDemuxer() {
        if (swr) swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
        av_channel_layout_uninit(&outLayout);
        if (dec) avcodec_free_context(&dec);
        if (fmt) avformat_close_input(&fmt);
        vorbis.reset();
        swrFormat = -1;
        originPts = AV_NOPTS_VALUE;
        containerLength = -1;
        stream = -1;
    }

    void release() {
        closeDemuxer();
        if (pkt) av_packet_free(&pkt);
        if (frame) av_frame_free(&frame);
        pending.clear();
        stream = -1;
        rate = 0;
        channels = 0;
        length = 0;
        containerLength = -1;
        originPts = AV_NOPTS_VALUE;
        swrFormat = -1;
    }

    bool fail(const QString& why) {
        error = why;
        release();
        return false;
    }

    // Opens demuxer and decoder on `path` from its start. Used by open() and to rewind: a fresh
    // decoder gives the start exactly as the first read did (flushed decoders do not re-apply
    // their priming the same way).
    bool openDemuxer(const QString& path) {
        closeDemuxer();
        const QFileInfo info(path);
        if (!info.exists()) return fail(QStringLiteral("The file does not exist."));
        // Only regular files: a FIFO or device would block the reader forever.
        if (!info.isFile()) return fail(QStringLiteral("Not a regular file."));
        if (!info.isReadable()) return fail(QStringLiteral("The file is not readable."));
        if (info.size() == 0) return fail(QStringLiteral("The file is empty."));

        fmt = avformat_alloc_context();
        if (!fmt) return fail(QStringLiteral("Out of memory."));
        fmt->interrupt_callback.callback = interruptCallback;
        fmt->interrupt_callback.opaque = const_cast<CancellationToken*>(cancel);
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
        // "file:" keeps a colon in the file name from being read as another protocol.
        const QByteArray url = "file:" + QFile::encodeName(info.absoluteFilePath());
        int r = avformat_open_input(&fmt, url.constData(), nullptr, &options);
        av_dict_free(&options);
        if (r < 0) {
            fmt = nullptr;   // freed by avformat_open_input on failure
            return fail(QStringLiteral("Cannot open the file as audio: ") + avErrorText(r));
        }
        fmt->flags |= AVFMT_FLAG_DISCARD_CORRUPT;
        r = avformat_find_stream_info(fmt, nullptr);
        if (r < 0) return fail(QStringLiteral("Cannot read the stream information: ") + avErrorText(r));

        const AVCodec* codec = nullptr;
        stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) return fail(QStringLiteral("The file has no decodable audio stream."));
        AVStream* st = fmt->streams[stream];
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (int(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;

        dec = avcodec_alloc_context3(codec);
        if (!dec) return fail(QStringLiteral("Out of memory."));
        if (avcodec_parameters_to_context(dec, st->codecpar) < 0)
            return fail(QStringLiteral("Unsupported codec parameters."));
        dec->thread_count = 1;
        dec->pkt_timebase = st->time_base;
        r = avcodec_open2(dec, codec, nullptr);
        if (r < 0) return fail(QStringLiteral("Cannot open the decoder: ") + avErrorText(r));

        if (!takeFormat(dec->sample_rate, dec->ch_layout.nb_channels)) return false;
        if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || dec->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM)
            av_channel_layout_default(&outLayout, channels);
        else
            av_channel_layout_copy(&outLayout, &dec->ch_layout);
        timeBase = st->time_base;

        if (!pkt) pkt = av_packet_alloc();
        if (!frame) frame = av_frame_alloc();
        if (!pkt || !frame) return fail(QStringLiteral("Out of memory."));

        // Containers whose length is exact: MP4 (AAC there decodes with the encoder's end padding,
        // which the container's duration cuts off), Ogg (its last granule position; the decoder
        // delivers a block less, made up with silence at the end) and uncompressed or FLAC
        // streams. MP3 and raw AAC only estimate theirs.
        const bool mp4 = std::strstr(fmt->iformat->name, "mp4") != nullptr;
        const bool ogg = std::strcmp(fmt->iformat->name, "ogg") == 0;
        const AVCodecDescriptor* desc = avcodec_descriptor_get(dec->codec_id);
        const bool pcmOrFlac = dec->codec_id == AV_CODEC_ID_FLAC ||
                               (desc && std::strncmp(desc->name, "pcm_", 4) == 0);
        // A declared length is only a claim: one beyond what the file's bytes can hold is counted
        // instead, so a damaged header can neither reserve nor pad to it.
        const int bits = av_get_bits_per_sample(dec->codec_id);
        const int64_t bytes = info.size();
        plausibleFrames = desc && std::strncmp(desc->name, "pcm_", 4) == 0 && bits > 0
                              ? bytes * 8 / (int64_t(bits) * channels) + 1
                              : bytes * kMaxFramesPerByte;
        if ((mp4 || ogg || pcmOrFlac) && st->duration != AV_NOPTS_VALUE && st->duration > 0)
            takeContainerLength(av_rescale_q(st->duration, timeBase, AVRational{1, int(rate)}));
        startDecoding();
        return true;
    }

    // The rate and channel count a stream declares, checked against what is read.
    bool takeFormat(int sampleRate, int channelCount) {
        rate = sampleRate;
        channels = channelCount;
        if (rate <= 0 || channels <= 0)
            return fail(QStringLiteral("The audio stream has no valid format."));
        if (rate < kMinSampleRate || rate > kMaxSampleRate)
            return fail(QStringLiteral("The sample rate of %1 Hz is outside 8–384 kHz.").arg(sampleRate));
        if (channels > kMaxChannels)
            return fail(QStringLiteral("The stream has %1 channels; at most 8 are read.").arg(channels));
        pending.assign(size_t(channels), {});
        return true;
    }

    // A length the container states, believed when the file's size can hold it.
    void takeContainerLength(int64_t frames) {
        containerLength = frames > 0 && frames <= plausibleFrames ? frames : -1;
    }

    void startDecoding() {
        pendingFrames = 0;
        draining = false;
        eof = false;
        failed = false;
        nextFrame = 0;
        needTimestamp = true;
        position = 0;
    }

    // Reads `path` with the Vorbis library, under the same checks as a stream FFmpeg opens; `file`
    // when it is open already.
    bool openVorbis(const QString& path, std::unique_ptr<VorbisFile> file = {}) {
        closeDemuxer();
        QString why;
        if (!file) {
            file = std::make_unique<VorbisFile>();
            if (!file->open(path, &why)) return fail(why);
        }
        if (!takeFormat(int(file->sampleRate()), file->channels())) return false;
        plausibleFrames = QFileInfo(path).size() * kMaxFramesPerByte;
        if (file->length() >= 0) takeContainerLength(file->length());
        vorbis = std::move(file);
        startDecoding();
        return true;
    }

    // The Vorbis library's next run of frames into `pending`. False at the end or on error.
    bool decodeMoreVorbis() {
        if (cancelled()) {
            error = QStringLiteral("Cancelled.");
            return false;
        }
        const float* const* src = nullptr;
        const int64_t n = vorbis->read(src, 4096);
        if (n <= 0) {
            eof = true;
            if (n < 0) {
                error = QStringLiteral("Decoding failed: the Vorbis stream cannot be read on.");
                failed = true;
            }
            return false;
        }
        for (int c = 0; c < channels; ++c) pending[size_t(c)].assign(src[c], src[c] + n);
        return settlePending(nextFrame);
    }

    bool open(const QString& path, bool exactLength) {
        g_openCount.fetch_add(1, std::memory_order_relaxed);
        release();
        error.clear();
        static std::once_flag quiet;
        // Damaged files are reported through our own error texts, not FFmpeg's console output.
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
        filePath = path;
        // A chain of Ogg Vorbis streams is the Vorbis library's to read: FFmpeg takes its length
        // from the last link alone and decodes the later links at the first one's rate.
        if (VorbisFile::looksLikeOgg(path)) {
            auto file = std::make_unique<VorbisFile>();
            if (file->open(path, nullptr) && file->links() > 1) {
                if (!(openVorbis(path, std::move(file)) && decodeMore())) {
                    if (failed || cancelled()) return fail(error.isEmpty() ? QStringLiteral("Cancelled.") : error);
                    return fail(QStringLiteral("The file contains no audio."));
                }
                return finishOpen(exactLength);
            }
        }
        bool opened = openDemuxer(path) && decodeMore();
        // FFmpeg refuses some Ogg Vorbis streams the Vorbis library plays: that library reads them.
        if (!opened && !cancelled() && VorbisFile::looksLikeOgg(path)) {
            const QString ffmpegError = error.isEmpty() ? QStringLiteral("The file contains no audio.") : error;
            error.clear();
            opened = openVorbis(path) && decodeMore();
            if (!opened && !cancelled()) return fail(ffmpegError);
        }
        if (!opened) {
            if (failed || cancelled()) return fail(error.isEmpty() ? QStringLiteral("Cancelled.") : error);
            return fail(QStringLiteral("The file contains no audio."));
        }
        return finishOpen(exactLength);
    }

    // Settles the length of a stream just opened, its first frames decoded.
    bool finishOpen(bool exactLength) {
        position = 0;
        if (containerLength >= 0) {
            length = containerLength;
        } else if (exactLength) {
            // Count every frame: containers other than MP4 only estimate (or omit) their length.
            int64_t total = 0;
            while (true) {
                total = pendingStart + pendingFrames;
                pendingFrames = 0;
                if (!decodeMore()) break;
            }
            if (failed || cancelled()) return fail(error.isEmpty() ? QStringLiteral("Cancelled.") : error);
            length = total;
            if (!rewind()) return fail(QStringLiteral("Cannot return to the start of the file."));
        } else {
            length = -1;   // unknown until the caller has read to the end
        }
        return true;
    }

    bool cancelled() const { return cancel && cancel->isCancelled(); }

    // Converts the current AVFrame into `pending` (planar float).
    bool takeFrame() {
        const int n = frame->nb_samples;
        if (n <= 0) return false;
        // Frames follow each other without gaps; only the first frame after opening or seeking
        // takes its position from its timestamp.
        int64_t start = nextFrame;
        const int64_t pts = frame->best_effort_timestamp;
        if (needTimestamp) {
            if (originPts == AV_NOPTS_VALUE) {
                originPts = pts;
                if (pts == AV_NOPTS_VALUE) start = 0;
            } else if (pts != AV_NOPTS_VALUE) {
                start = av_rescale_q(pts - originPts, timeBase, AVRational{1, int(rate)});
            }
            needTimestamp = false;
        }
        for (auto& ch : pending) ch.resize(size_t(n));

        const bool direct = frame->format == AV_SAMPLE_FMT_FLTP && frame->ch_layout.nb_channels == channels;
        if (direct) {
            for (int c = 0; c < channels; ++c)
                std::memcpy(pending[size_t(c)].data(), frame->extended_data[c], size_t(n) * sizeof(float));
        } else {
            if (!swr || swrFormat != frame->format || av_channel_layout_compare(&swrLayout, &frame->ch_layout) != 0) {
                if (swr) swr_free(&swr);
                av_channel_layout_uninit(&swrLayout);
                AVChannelLayout in{};
                if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
                    av_channel_layout_default(&in, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : channels);
                else
                    av_channel_layout_copy(&in, &frame->ch_layout);
                int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP, int(rate), &in,
                                            AVSampleFormat(frame->format), int(rate), 0, nullptr);
                if (r >= 0) r = swr_init(swr);
                av_channel_layout_copy(&swrLayout, &frame->ch_layout);
                av_channel_layout_uninit(&in);
                if (r < 0) {
                    error = QStringLiteral("Cannot convert the sample format: ") + avErrorText(r);
                    failed = true;
                    return false;
                }
                swrFormat = frame->format;
            }
            std::vector<uint8_t*> out(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c) out[size_t(c)] = reinterpret_cast<uint8_t*>(pending[size_t(c)].data());
            const int got = swr_convert(swr, out.data(), n, const_cast<const uint8_t**>(frame->extended_data), n);
            if (got < 0) {
                error = QStringLiteral("Cannot convert the sample format: ") + avErrorText(got);
                failed = true;
                return false;
            }
            for (auto& ch : pending) ch.resize(size_t(got));
        }
        return settlePending(start);
    }

    // `pending` holds newly decoded frames from `start` on: makes them safe to hand out.
    bool settlePending(int64_t start) {
        // A damaged or hostile float stream may carry NaN or infinity; one such sample would stay
        // in every filter after it, so it becomes silence here. A frame reaching far beyond full
        // scale is a damaged one (random bytes read as float, a broken frame a codec turned into
        // noise; music stays within a few dB of full scale): all of it becomes silence.
        float peak = 0.0f;
        for (auto& ch : pending) peak = std::max(peak, silenceNonFinite(ch.data(), ch.size()));
        if (peak > kDamagedSampleLevel) {
            for (auto& ch : pending) std::fill(ch.begin(), ch.end(), 0.0f);
            damagedPeak = std::max(damagedPeak, peak);
        }
        pendingStart = start;
        pendingFrames = int64_t(pending.front().size());
        nextFrame = start + pendingFrames;
        return pendingFrames > 0;
    }

    // Decodes the next frame with samples into `pending`. False at the end, on error or when cancelled.
    bool decodeMore() {
        if (eof || failed) return false;
        if (vorbis) return decodeMoreVorbis();
        while (true) {
            if (cancelled()) {
                error = QStringLiteral("Cancelled.");
                return false;
            }
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                const bool got = takeFrame();
                av_frame_unref(frame);
                if (failed) return false;
                if (got) return true;
                continue;
            }
            if (r == AVERROR_EOF) {
                eof = true;
                return false;
            }
            if (r != AVERROR(EAGAIN)) {
                // A damaged frame: skip it and keep going, as players do.
                if (r == AVERROR_INVALIDDATA) continue;
                error = QStringLiteral("Decoding failed: ") + avErrorText(r);
                failed = true;
                return false;
            }
            if (draining) {
                eof = true;
                return false;
            }
            r = av_read_frame(fmt, pkt);
            if (r < 0) {
                if (r == AVERROR_EXIT || cancelled()) {
                    error = QStringLiteral("Cancelled.");
                    return false;
                }
                draining = true;   // end of file (or an unreadable tail): flush what the decoder holds
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (pkt->stream_index == stream) {
                r = avcodec_send_packet(dec, pkt);
                // Invalid packets are dropped; the stream goes on with the next one.
                (void)r;
            }
            av_packet_unref(pkt);
        }
    }

    void resetDecoderState() {
        if (dec) avcodec_flush_buffers(dec);
        draining = false;
        eof = false;
        pendingFrames = 0;
        needTimestamp = true;
    }

    bool rewind() {
        if (vorbis) {
            resetDecoderState();
            nextFrame = 0;
            position = 0;
            return vorbis->seek(0);
        }
        const int64_t keepLength = length;
        const QString keepError = error;
        if (!openDemuxer(filePath)) return false;
        length = keepLength;
        error = keepError;
        return true;
    }

    // Positions the stream so that the next read delivers frame `target`.
    bool seekTo(int64_t target) {
        if (pendingFrames > 0 && target >= pendingStart && target < pendingStart + pendingFrames) {
            position = target;
            return true;
        }
        int64_t preroll = kSeekPreroll;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const int64_t from = target - preroll;
            bool ok;
            if (vorbis) {
                // The Vorbis library seeks to the exact frame itself.
                resetDecoderState();
                ok = vorbis->seek(target);
                nextFrame = target;
            } else if (from <= 0 || originPts == AV_NOPTS_VALUE) {
                ok = rewind();
            } else {
                resetDecoderState();
                const int64_t ts = originPts + av_rescale_q(from, AVRational{1, int(rate)}, timeBase);
                ok = av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD) >= 0;
                nextFrame = from;   // only used when frames carry no timestamps
            }
            if (!ok) return false;
            position = target;
            if (!decodeMore()) return !failed;   // at or past the end
            if (pendingStart > target && from > 0) {
                preroll *= 8;   // the demuxer landed after the target: go further back
                continue;
            }
            while (pendingStart + pendingFrames <= target) {
                pendingFrames = 0;
                if (!decodeMore()) return !failed;
            }
            return true;
        }
        return false;
    }

    // Delivers up to `frames` frames from the position on, in runs: put(src, n) with `channels`
    // pointers to n samples each, or with nullptr for n frames of silence. Returns the frames
    // delivered, -1 on a decoding error before any.
    template <typename Put>
    int64_t readWith(int64_t frames, Put&& put) {
        int64_t done = 0;
        std::array<const float*, kMaxChannels> src{};
        while (done < frames) {
            int64_t room = frames - done;
            if (length >= 0) {
                if (position >= length) break;
                room = std::min(room, length - position);
            }
            if (pendingFrames == 0 || position >= pendingStart + pendingFrames) {
                pendingFrames = 0;
                if (!decodeMore()) {
                    if (failed) return done > 0 ? done : -1;
                    // Decoding ended short of the container's length: silence up to it, unless
                    // the file lost more than a codec block (a truncated file ends where it ends).
                    if (length >= 0 && !cancelled() && length - position <= maxEndFill) {
                        put(static_cast<const float* const*>(nullptr), room);
                        done += room;
                        position += room;
                        continue;
                    }
                    break;
                }
                continue;
            }
            if (position < pendingStart) {
                // A stream that starts late after a seek: silence up to its first frame.
                const int64_t n = std::min(room, pendingStart - position);
                put(static_cast<const float* const*>(nullptr), n);
                done += n;
                position += n;
                continue;
            }
            const int64_t offset = position - pendingStart;
            const int64_t n = std::min(room, pendingFrames - offset);
            for (int c = 0; c < channels; ++c) src[size_t(c)] = pending[size_t(c)].data() + offset;
            put(static_cast<const float* const*>(src.data()), n);
            done += n;
            position += n;
        }
        return done;
    }

    int64_t read(float* const* dst, int64_t frames) {
        int64_t at = 0;
        return readWith(frames, [&](const float* const* src, int64_t n) {
            for (int c = 0; c < channels; ++c) {
                if (src)
                    std::memcpy(dst[c] + at, src[c], size_t(n) * sizeof(float));
                else
                    std::fill_n(dst[c] + at, n, 0.0f);
            }
            at += n;
        });
    }
};

} // namespace

struct AudioFileReader::Impl : ReaderCore {};
AudioFileReader::AudioFileReader() : d(std::make_unique<Impl>()) {}
AudioFileReader::~AudioFileReader() = default;

bool AudioFileReader::open(const QString& path, QString* error) {
    const bool ok = d->open(path, true);
    if (!ok && error) *error = d->error;
    return ok;
}

void AudioFileReader::close() { d->release(); }
bool AudioFileReader::isOpen() const { return d->fmt != nullptr || d->vorbis != nullptr; }
double AudioFileReader::sampleRate() const { return d->rate; }
int AudioFileReader::channels() const { return d->channels; }
int64_t AudioFileReader::length() const { return d->length; }
int64_t AudioFileReader::position() const { return d->position; }
QString AudioFileReader::errorString() const { return d->error; }

bool AudioFileReader::seek(int64_t frame) {
    if (!isOpen()) return false;
    frame = std::clamp<int64_t>(frame, 0, d->length);
    d->failed = false;
    return d->seekTo(frame);
}

int64_t AudioFileReader::read(float* const* destination, int64_t frames) {
    if (!isOpen() || frames <= 0) return isOpen() ? 0 : -1;
    return d->read(destination, frames);
}

namespace {

const QLatin1String kTooLong("The file is too long: ");

QString tooLongText(int64_t maxFrames, const ReaderCore& impl) {
    return kTooLong + QStringLiteral("at %1 Hz with %2 channel%3 at most %4 s of it can be read.")
        .arg(impl.rate, 0, 'f', 0)
        .arg(impl.channels)
        .arg(impl.channels == 1 ? QString() : QStringLiteral("s"))
        .arg(double(maxFrames) / impl.rate, 0, 'f', 0);
}

} // namespace

bool isTooLongError(const QString& error) { return error.startsWith(kTooLong); }

int64_t audioFileOpenCount() { return g_openCount.load(std::memory_order_relaxed); }

namespace {

// Samples decoded past the size a whole-file decode set aside, in blocks mapped each on its own:
// freeing one returns its memory at once, so gathering them behind the rest holds little more than
// the track (one block, and one channel's part that was set aside when there was one).
class MappedBlock {
public:
    static constexpr int64_t kFrames = int64_t(1) << 20;   // 4 MiB of one channel

    MappedBlock() {
        void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        m_data = static_cast<float*>(p);
        adviseHugePages(m_data, kBytes);
    }
    ~MappedBlock() { release(); }
    MappedBlock(MappedBlock&& other) noexcept : m_data(std::exchange(other.m_data, nullptr)) {}
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;
    MappedBlock& operator=(MappedBlock&&) = delete;

    float* data() const { return m_data; }
    void release() {
        if (m_data) munmap(std::exchange(m_data, nullptr), kBytes);
    }

private:
    static constexpr size_t kBytes = size_t(kFrames) * sizeof(float);
    float* m_data = nullptr;
};

// Where a whole-file decode writes: straight into the track's own channel vectors, set aside at
// the size the stream is expected to have, and for anything past that size, into blocks that are
// gathered behind it once the length is known. Within what was set aside the vectors grow by the
// samples appended to them, a step at a time, never by reallocation and without first filling the
// room with zeros, so no sample is copied once it is in place unless the expected size was too
// small or unknown.
class TrackSink {
public:
    // Decoding writes at most this many frames at once.
    static constexpr int64_t kStep = 16384;

    // Kept buffers of `pool`, when given, hold the track; for a length not known up front the
    // largest kept are used as they are.
    TrackSink(int channels, int64_t expected, SampleBufferPool* pool)
        : m_channels(channels), m_pool(pool), m_tracks(size_t(channels)), m_blocks(size_t(channels)) {
        for (auto& ch : m_tracks) {
            if (m_pool) ch = m_pool->take(expected > 0 ? size_t(expected) : SIZE_MAX);
            if (expected > 0 && ch.capacity() < size_t(expected)) reserveOnHugePages(ch, size_t(expected));
        }
    }

    int64_t frames() const { return m_frames; }

    // Room for up to kStep more frames, to be appended next: where each channel's next samples
    // will lie and how many fit there.
    int64_t prepare(float** destination) {
        auto& first = m_tracks.front();
        size_t room = SIZE_MAX;   // the channels' buffers may differ in size
        for (const auto& ch : m_tracks) room = std::min(room, ch.capacity() - ch.size());
        m_stepInTrack = m_blocks.front().empty() && room > 0;
        if (m_stepInTrack) {
            for (int c = 0; c < m_channels; ++c) destination[c] = m_tracks[size_t(c)].data() + m_tracks[size_t(c)].size();
            return int64_t(std::min(size_t(kStep), room));
        }
        const int64_t inBlocks = m_frames - int64_t(first.size());
        const int64_t offset = inBlocks % MappedBlock::kFrames;
        if (offset == 0)
            for (auto& blocks : m_blocks) blocks.emplace_back();
        for (int c = 0; c < m_channels; ++c) destination[c] = m_blocks[size_t(c)].back().data() + offset;
        return std::min(kStep, MappedBlock::kFrames - offset);
    }

    // `n` more frames, within the room prepare() made: `channels` pointers to n samples each, or
    // nullptr for silence.
    void append(const float* const* src, int64_t n) {
        const int64_t offset = (m_frames - int64_t(m_tracks.front().size())) % MappedBlock::kFrames;
        for (int c = 0; c < m_channels; ++c) {
            if (m_stepInTrack) {
                auto& ch = m_tracks[size_t(c)];
                if (src)
                    ch.insert(ch.end(), src[c], src[c] + n);
                else
                    ch.insert(ch.end(), size_t(n), 0.0f);
            } else {
                float* out = m_blocks[size_t(c)].back().data() + offset;
                if (src)
                    std::memcpy(out, src[c], size_t(n) * sizeof(float));
                else
                    std::fill_n(out, n, 0.0f);
            }
        }
        m_frames += n;
    }

    // The channels, of frames() samples each. Blocks are moved behind the vectors' samples one
    // channel and one block at a time, each freed as soon as it is copied.
    std::vector<std::vector<float>> take() {
        // A stream that ends right where the vectors fill has a block it never wrote to.
        if (m_frames > int64_t(m_tracks.front().size())) {
            for (int c = 0; c < m_channels; ++c) {
                std::vector<float> whole = m_pool ? m_pool->take(size_t(m_frames)) : std::vector<float>();
                reserveOnHugePages(whole, size_t(m_frames));
                auto& ch = m_tracks[size_t(c)];
                whole.insert(whole.end(), ch.begin(), ch.end());
                std::vector<float>().swap(ch);
                auto& blocks = m_blocks[size_t(c)];
                for (size_t b = 0; b < blocks.size(); ++b) {
                    const int64_t n = std::min(MappedBlock::kFrames, m_frames - int64_t(whole.size()));
                    whole.insert(whole.end(), blocks[b].data(), blocks[b].data() + n);
                    blocks[b].release();
                }
                blocks.clear();
                ch = std::move(whole);
            }
        }
        return std::move(m_tracks);
    }

private:
    int m_channels;
    SampleBufferPool* m_pool;
    std::vector<std::vector<float>> m_tracks;
    std::vector<std::vector<MappedBlock>> m_blocks;   // per channel
    int64_t m_frames = 0;
    bool m_stepInTrack = false;  // the room prepare() made is in the vectors, not in a block
};

} // namespace

namespace {

// The whole-file decode of a stream `impl` opened (without counting its length).
// Opens a file for a decode of the whole of it; false with the reason in `error`.
bool openWhole(ReaderCore& impl, const QString& path, const CancellationToken* cancel, QString* error) {
    impl.cancel = cancel;
    impl.maxEndFill = 8192;
    if (impl.open(path, false)) return true;
    if (error) *error = impl.error;
    return false;
}

// The length the stream states: the container's exact length, else its estimate with a margin
// when the file's size can back it; -1 when neither is known.
int64_t statedFrames(const ReaderCore& impl) {
    const AVStream* st = impl.fmt ? impl.fmt->streams[impl.stream] : nullptr;
    int64_t stated = impl.containerLength;
    if (stated < 0 && st && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        const int64_t estimate = av_rescale_q(st->duration, impl.timeBase, AVRational{1, int(impl.rate)});
        if (estimate > 0 && estimate <= impl.plausibleFrames) stated = estimate + estimate / 64 + 4096;
    }
    return stated;
}

std::optional<DecodedAudio> decodeOpened(ReaderCore& impl, QString* error, int64_t maxSamples,
                                         const std::function<void(const DecodedRun&)>& onSamples, SampleBufferPool* pool) {
    // The frames every channel may hold; more fails the decode as soon as it is decoded.
    const int64_t maxFrames = std::max<int64_t>(maxSamples, 0) / impl.channels;
    // An exact length from the container that is over the bound is refused before decoding.
    if (impl.containerLength > maxFrames) {
        if (error) *error = tooLongText(maxFrames, impl);
        return std::nullopt;
    }
    // The size set aside up front: the stated length. Never more than the bound: a header can
    // claim anything.
    TrackSink sink(impl.channels, std::min(statedFrames(impl), maxFrames), pool);

    std::vector<float*> dst(size_t(impl.channels));
    while (true) {
        // A container's exact length ends the decode without a look past it.
        if (impl.length >= 0 && sink.frames() >= impl.length) break;
        const int64_t room = sink.prepare(dst.data());
        const int64_t got = impl.readWith(room, [&sink](const float* const* src, int64_t n) { sink.append(src, n); });
        if (got < 0 || impl.cancelled()) {
            if (error) *error = impl.cancelled() ? QStringLiteral("Cancelled.") : impl.error;
            return std::nullopt;
        }
        if (onSamples && got > 0) onSamples(DecodedRun{dst.data(), impl.channels, got, impl.rate});
        if (sink.frames() > maxFrames) {
            if (error) *error = tooLongText(maxFrames, impl);
            return std::nullopt;
        }
        if (got < room) break;
    }
    if (sink.frames() == 0) {
        if (error) *error = QStringLiteral("The file contains no audio.");
        return std::nullopt;
    }
    DecodedAudio out;
    out.damagedPeak = impl.damagedPeak;
    out.sampleRate = impl.rate;
    out.channels = impl.channels;
    out.channelData = sink.take();
    return out;
}

} // namespace

std::optional<DecodedAudio> decodeAudioFile(const QString& path, QString* error, const CancellationToken* cancel,
                                            int64_t maxSamples, const std::function<void(const DecodedRun&)>& onSamples,
                                            SampleBufferPool* pool) {
    ReaderCore impl;
    if (!openWhole(impl, path, cancel, error)) return std::nullopt;
    return decodeOpened(impl, error, maxSamples, onSamples, pool);
}

namespace {

// Resamples a mono signal run by run (nullptr flushes what the resampler holds).
class MonoResampler {
public:
    MonoResampler(int from, int to) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&m_swr, &mono, AV_SAMPLE_FMT_FLT, to, &mono, AV_SAMPLE_FMT_FLT, from, 0, nullptr) < 0 ||
            swr_init(m_swr) < 0)
            swr_free(&m_swr);
    }
    ~MonoResampler() { swr_free(&m_swr); }
    MonoResampler(const MonoResampler&) = delete;
    MonoResampler& operator=(const MonoResampler&) = delete;
    bool ok() const { return m_swr != nullptr; }

    // The output of `n` more input samples; valid until the next call. Empty on failure.
    const std::vector<float>& convert(const float* in, int64_t n) {
        m_out.resize(size_t(swr_get_out_samples(m_swr, int(n)) + 16));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(m_out.data())};
        const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in)};
        const int got = swr_convert(m_swr, out, int(m_out.size()), in ? src : nullptr, in ? int(n) : 0);
        m_out.resize(size_t(std::max(got, 0)));
        return m_out;
    }

private:
    SwrContext* m_swr = nullptr;
    std::vector<float> m_out;
};

} // namespace

std::optional<DecodedAudio> decodeAudioFileToFit(const QString& path, QString* error, const CancellationToken* cancel,
                                                 int64_t maxSamples, double minRate,
                                                 const std::function<void(const DecodedRun&)>& onSamples,
                                                 SampleBufferPool* pool) {
    ReaderCore impl;
    if (!openWhole(impl, path, cancel, error)) return std::nullopt;
    const int64_t stated = statedFrames(impl);
    // As it is when it fits, or when no length is known (the decode is then bounded as it goes).
    if (stated < 0 || stated <= std::max<int64_t>(maxSamples, 0) / impl.channels)
        return decodeOpened(impl, error, maxSamples, onSamples, pool);
    const double seconds = double(stated) / impl.rate;
    const double fitRate = std::min(impl.rate, std::floor(double(maxSamples) / seconds));
    if (fitRate < minRate) {
        if (error) *error = kTooLong + QStringLiteral("%1 s, more than %2 s can be read even as a mono mix at %3 Hz.")
                                           .arg(seconds, 0, 'f', 0)
                                           .arg(double(maxSamples) / minRate, 0, 'f', 0)
                                           .arg(minRate, 0, 'f', 0);
        return std::nullopt;
    }
    const int outRate = int(fitRate);
    std::optional<MonoResampler> resampler;
    if (outRate != int(impl.rate)) {
        resampler.emplace(int(impl.rate), outRate);
        if (!resampler->ok()) {
            if (error) *error = QStringLiteral("Cannot set up the resampler.");
            return std::nullopt;
        }
    }

    TrackSink sink(1, std::min<int64_t>(int64_t(double(stated) * outRate / impl.rate) + 4096, maxSamples), pool);
    std::vector<float> mono(size_t(TrackSink::kStep));
    bool over = false;
    // Appends mono samples to the track, handing each run over as it is held.
    auto keep = [&](const float* samples, int64_t n) {
        for (int64_t done = 0; done < n && !over;) {
            float* dst = nullptr;
            const int64_t room = std::min(sink.prepare(&dst), n - done);
            const float* src = samples ? samples + done : nullptr;
            sink.append(&src, room);
            if (onSamples) onSamples(DecodedRun{&dst, 1, room, double(outRate)});
            done += room;
            over = sink.frames() > maxSamples;
        }
    };
    const float scale = 1.0f / float(impl.channels);
    while (!over) {
        int64_t filled = 0;
        const int64_t got = impl.readWith(TrackSink::kStep, [&](const float* const* src, int64_t n) {
            float* out = mono.data() + filled;
            if (!src) {
                std::fill_n(out, n, 0.0f);
            } else {
                std::memcpy(out, src[0], size_t(n) * sizeof(float));
                for (int c = 1; c < impl.channels; ++c)
                    for (int64_t i = 0; i < n; ++i) out[i] += src[c][i];
                if (impl.channels > 1)
                    for (int64_t i = 0; i < n; ++i) out[i] *= scale;
            }
            filled += n;
        });
        if (got < 0 || impl.cancelled()) {
            if (error) *error = impl.cancelled() ? QStringLiteral("Cancelled.") : impl.error;
            return std::nullopt;
        }
        if (resampler) {
            const std::vector<float>& out = resampler->convert(mono.data(), got);
            keep(out.data(), int64_t(out.size()));
        } else {
            keep(mono.data(), got);
        }
        if (got < TrackSink::kStep) break;
    }
    if (resampler && !over) {
        const std::vector<float>& tail = resampler->convert(nullptr, 0);
        keep(tail.data(), int64_t(tail.size()));
    }
    if (over) {
        if (error) *error = kTooLong + QStringLiteral("more than %1 s can be read as a mono mix at %2 Hz.")
                                           .arg(double(maxSamples) / outRate, 0, 'f', 0)
                                           .arg(outRate);
        return std::nullopt;
    }
    if (sink.frames() == 0) {
        if (error) *error = QStringLiteral("The file contains no audio.");
        return std::nullopt;
    }
    DecodedAudio out;
    out.damagedPeak = impl.damagedPeak;
    out.sampleRate = outRate;
    out.channels = 1;
    out.channelData = sink.take();
    return out;
}

} // namespace ryvo
