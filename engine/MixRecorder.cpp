// Mix recorder: FFmpeg's AAC encoder and MP4 muxer on the writer thread, the tracklist on the GUI
// thread.
#include "engine/MixRecorder.h"

#include "library/Track.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ryvo {

namespace {

// Records the engine's output as AAC in an MP4 file and writes a CSV tracklist beside it.
// `startRecording` opens the file and encoder, adds a reader to the tap and starts the worker that
// runs `pollTap`, while `logTrack` gathers rows on the GUI thread. `finishSession` detaches the
// reader and stops the worker before a task drains the rest and closes the file, so the session
// passes from one thread to the next without a lock. The rows' final times are worked out after
// that, when the gaps are all known. A failed write is posted to the GUI thread and ends in
// `finishSession` too.
QString avErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// Why a write or seek of the recording failed. A full disk often takes part of a write without an
// error (the file device then has no reason to give): the free space tells.
QString deviceFailure(const QIODevice& device) {
    QString why = device.errorString();
    // "Unknown error" is Qt's text for a device with no error set, so it counts as no reason and
    // the free space is looked at instead.
    if (!why.isEmpty() && why != QLatin1String("Unknown error")) return why;
    if (const auto* file = qobject_cast<const QFileDevice*>(&device)) {
        QStorageInfo disk(QFileInfo(file->fileName()).absolutePath());
        disk.refresh();
        // Less than 1 MiB free counts as full: a write can fall short while a few blocks are still
        // left.
        if (disk.isValid() && disk.bytesAvailable() < 1024 * 1024) return QStringLiteral("No space left on device");
    }
    return QStringLiteral("the disk took only part of the data");
}

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

} // namespace

// ---- AAC file writer ----

struct AacFileWriter::Impl {
    // Owned here; FFmpeg reaches it only through the two static callbacks, which get this Impl as
    // their opaque pointer.
    std::unique_ptr<QIODevice> device;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* enc = nullptr;
    // Belongs to `fmt` and goes with it, so `release` does not free it separately.
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int channels = 0;
    int frameSize = 1024;
    int filled = 0;           // samples waiting in `frame`
    // Counted in samples, which works as a timestamp because the encoder's time base is
    // 1/sampleRate.
    int64_t nextPts = 0;
    // Decides whether a trailer may be written: set once the header is out, cleared by `finish`
    // and `abandon`.
    bool headerWritten = false;
    bool failed = false;
    // Holds the device's own reason when a callback fails, then the whole message once `fail` has
    // run; later `write` calls return it again.
    QString failure;

    ~Impl() { release(); }

    // Can run more than once, as after `finish` and again in the destructor: the FFmpeg pointers
    // are null after the first pass. It writes no trailer, so a file that should be completed
    // needs `finish` or `abandon` first.
    void release() {
        if (fmt) {
            if (fmt->pb) {
                // Freeing the format context leaves a custom I/O context alone, and freeing that
                // leaves its buffer, so both are freed by hand. The buffer is taken from `pb`
                // because FFmpeg may have replaced the one it was given.
                av_freep(&fmt->pb->buffer);
                avio_context_free(&fmt->pb);
            }
            avformat_free_context(fmt);
            fmt = nullptr;
        }
        avcodec_free_context(&enc);
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (device) device->close();
    }

    static int writePacket(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<Impl*>(opaque);
        const qint64 written = self->device->write(reinterpret_cast<const char*>(buf), size);
        if (written != size) {
            // The first reason is kept; failures that follow from it would say less.
            if (self->failure.isEmpty()) self->failure = deviceFailure(*self->device);
            return AVERROR(EIO);
        }
        return size;
    }

    static int64_t seekDevice(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        QIODevice& dev = *self->device;
        // AVSEEK_FORCE is only a hint added to the mode and would match no case. AVSEEK_SIZE asks
        // for the length and must not move the position.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return dev.size();
        case SEEK_SET: break;
        case SEEK_CUR: offset += dev.pos(); break;
        case SEEK_END: offset += dev.size(); break;
        default: return -1;
        }
        if (dev.seek(offset)) return offset;
        if (self->failure.isEmpty()) self->failure = deviceFailure(dev);
        return -1;
    }

    // Returns false so that callers can return its result directly. A code of 0 means FFmpeg gave
    // none.
    bool fail(const QString& what, int code, QString* error) {
        failed = true;
        QString text = what;
        // The device's reason goes before FFmpeg's code, which for a failed callback is just a
        // general I/O error. A full disk thus reads "Could not write the recording: No space left
        // on device".
        if (!failure.isEmpty())
            text += QStringLiteral(": ") + failure;
        else if (code < 0)
            text += QStringLiteral(": ") + avErrorText(code);
        failure = text;
        setError(error, text);
        return false;
    }

    // Sends one frame (or the flush when null) and writes every packet the encoder has ready.
    bool encode(AVFrame* f, QString* error) {
        int r = avcodec_send_frame(enc, f);
        if (r < 0) return fail(QStringLiteral("Could not encode audio"), r, error);
        for (;;) {
            r = avcodec_receive_packet(enc, packet);
            // EAGAIN means the encoder wants more input before its next packet, EOF that a flush
            // has emptied it. Both are the normal end of this loop.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) return fail(QStringLiteral("Could not encode audio"), r, error);
            // The muxer may have picked another time base for the stream when it wrote the header,
            // so the encoder's timestamps are converted for each packet.
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_write_frame(fmt, packet);
            av_packet_unref(packet);
            // Output is buffered, so a failed device write may show only in `pb->error` while the
            // call itself reports success.
            if (r < 0 || fmt->pb->error < 0) return fail(QStringLiteral("Could not write the recording"), r < 0 ? r : fmt->pb->error, error);
        }
        return true;
    }

    bool sendFilled(QString* error) {
        // Below the full frame size only for the last frame, sent by `finish`; AAC accepts a short
        // frame only at the end of the stream.
        frame->nb_samples = filled;
        frame->pts = nextPts;
        // With frames of 1024 samples the timestamps run 0, 1024, 2048.
        nextPts += filled;
        filled = 0;
        return encode(frame, error);
    }
};

AacFileWriter::AacFileWriter() : d(std::make_unique<Impl>()) {}
AacFileWriter::~AacFileWriter() = default;

bool AacFileWriter::isOpen() const { return d->headerWritten; }

bool AacFileWriter::open(std::unique_ptr<QIODevice> device, int sampleRate, int channels, int bitRate, QString* error) {
    Impl& m = *d;
    // Taken over before anything can fail, so the device belongs to the writer even when `open`
    // returns false.
    m.device = std::move(device);
    m.channels = channels;
    if (!m.device || !m.device->isWritable()) return m.fail(QStringLiteral("The recording file is not writable"), 0, error);

    // Failures come back as return codes and reach the user and the log from there.
    static std::once_flag quiet;
    // The level is global to the process, so it is set once and holds for other uses of FFmpeg
    // too.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    // The file name only describes the output; the bytes go through the I/O context made below,
    // not to a file of that name.
    int r = avformat_alloc_output_context2(&m.fmt, nullptr, "ipod", "recording.m4a");
    if (r < 0 || !m.fmt) return m.fail(QStringLiteral("No MP4 audio muxer"), r, error);
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return m.fail(QStringLiteral("No AAC encoder"), 0, error);
    m.stream = avformat_new_stream(m.fmt, nullptr);
    m.enc = avcodec_alloc_context3(codec);
    if (!m.stream || !m.enc) return m.fail(QStringLiteral("Out of memory"), AVERROR(ENOMEM), error);
    // Planar float: each channel has a plane of its own, which is why `write` takes the
    // interleaved samples apart.
    m.enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m.enc->sample_rate = sampleRate;
    av_channel_layout_default(&m.enc->ch_layout, channels);
    m.enc->bit_rate = bitRate;
    m.enc->time_base = AVRational{1, sampleRate};
    // MP4 keeps the codec's setup in its header instead of in the packets. The encoder must know
    // this before it is opened.
    if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) m.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(m.enc, codec, nullptr);
    if (r < 0) return m.fail(QStringLiteral("Could not start the AAC encoder"), r, error);
    // Has to follow the opening of the encoder, which is what produces the setup data copied here.
    r = avcodec_parameters_from_context(m.stream->codecpar, m.enc);
    if (r < 0) return m.fail(QStringLiteral("Could not start the AAC encoder"), r, error);
    m.stream->time_base = AVRational{1, sampleRate};
    // An encoder that takes frames of varying length reports 0 here; 1024 is then used.
    m.frameSize = m.enc->frame_size > 0 ? m.enc->frame_size : 1024;

    constexpr int kIoBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    // The Impl's address is handed to FFmpeg, so it must not change while the context lives; it
    // sits on the heap behind `d`. A sequential device gets no seek callback, which tells the
    // muxer it cannot go back.
    m.fmt->pb = avio_alloc_context(buffer, kIoBuffer, 1, &m, nullptr, &Impl::writePacket,
                                   m.device->isSequential() ? nullptr : &Impl::seekDevice);
    if (!m.fmt->pb) {
        av_free(buffer);
        return m.fail(QStringLiteral("Out of memory"), AVERROR(ENOMEM), error);
    }
    m.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;

    m.frame = av_frame_alloc();
    m.packet = av_packet_alloc();
    if (!m.frame || !m.packet) return m.fail(QStringLiteral("Out of memory"), AVERROR(ENOMEM), error);
    m.frame->format = AV_SAMPLE_FMT_FLTP;
    m.frame->sample_rate = sampleRate;
    m.frame->nb_samples = m.frameSize;
    av_channel_layout_copy(&m.frame->ch_layout, &m.enc->ch_layout);
    // Sizes the planes from the format, sample count and channel layout, so those have to be set
    // first.
    r = av_frame_get_buffer(m.frame, 0);
    if (r < 0) return m.fail(QStringLiteral("Out of memory"), r, error);

    // Fragments of about a second, each complete in itself: a file cut short stays playable.
    AVDictionary* options = nullptr;
    // `empty_moov` puts an index without samples at the start, and `default_base_moof` makes each
    // fragment's offsets relative to itself. `frag_duration` is in microseconds, so 1000000 is one
    // second.
    av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", "1000000", 0);
    r = avformat_write_header(m.fmt, &options);
    av_dict_free(&options);
    if (r < 0 || m.fmt->pb->error < 0) return m.fail(QStringLiteral("Could not write the recording"), r, error);
    m.headerWritten = true;
    return true;
}

bool AacFileWriter::write(const float* interleaved, int frames, QString* error) {
    Impl& m = *d;
    // After one failure nothing more is encoded; the caller gets the stored message each time.
    if (m.failed || !m.headerWritten) {
        setError(error, m.failure);
        return false;
    }
    for (int done = 0; done < frames;) {
        // The encoder may still hold a reference to the samples of the frame sent before, so a new
        // frame starts with a buffer of its own. A partly filled one was made writable when it was
        // begun.
        if (m.filled == 0 && av_frame_make_writable(m.frame) < 0)
            return m.fail(QStringLiteral("Out of memory"), AVERROR(ENOMEM), error);
        // Input blocks need not match the encoder's frames. With a frame size of 1024 and blocks
        // of 1500, the first block sends one frame and leaves 476 samples; the second adds 548 to
        // complete the next and leaves 952.
        const int n = std::min(frames - done, m.frameSize - m.filled);
        for (int c = 0; c < m.channels; ++c) {
            float* dst = reinterpret_cast<float*>(m.frame->data[c]) + m.filled;
            const float* src = interleaved + size_t(done) * size_t(m.channels) + size_t(c);
            for (int i = 0; i < n; ++i) dst[i] = src[size_t(i) * size_t(m.channels)];
        }
        m.filled += n;
        done += n;
        if (m.filled == m.frameSize && !m.sendFilled(error)) return false;
    }
    // Counts what was accepted, including samples still waiting in a partly filled frame; a call
    // that fails adds nothing.
    m_framesWritten += frames;
    return true;
}

bool AacFileWriter::finish(QString* error) {
    Impl& m = *d;
    if (!m.headerWritten || m.failed) {
        setError(error, m.failure);
        abandon();
        return false;
    }
    bool ok = true;
    // The order matters: the waiting samples first, then the null frame that makes the encoder
    // give up what it holds, then the trailer. No audio can be sent after the flush.
    if (m.filled > 0) ok = m.sendFilled(error);
    if (ok) ok = m.encode(nullptr, error);
    if (ok) {
        const int r = av_write_trailer(m.fmt);
        // Pushes out the last buffered bytes so that an error in writing them shows in the check
        // below.
        avio_flush(m.fmt->pb);
        if (r < 0 || m.fmt->pb->error < 0) ok = m.fail(QStringLiteral("Could not finish the recording"), r, error);
    }
    // Cleared before the release so that a later `abandon` does not write a second trailer.
    m.headerWritten = false;
    m.release();
    return ok;
}

// Closes as well as it can and ignores errors. A trailer is still written if the header was, as it
// brings out fragments the muxer holds back; after a failed `open` or a completed `finish` there
// is only the release left to do.
void AacFileWriter::abandon() {
    Impl& m = *d;
    if (m.fmt && m.headerWritten) {
        av_write_trailer(m.fmt);
        if (m.fmt->pb) avio_flush(m.fmt->pb);
    }
    m.headerWritten = false;
    m.release();
}

// ---- recorder ----

// One recording's writer side: touched by the writer thread while it runs, then by the finishing
// task; never by both at once.
struct MixRecorder::Session {
    // Lets the GUI thread tell whether a posted failure belongs to the recording now running or to
    // an earlier one.
    int generation = 0;
    QString path;
    AacFileWriter writer;
    std::shared_ptr<audio::TapReader> reader;
    // Allocated once at the start and reused for each block, so polling does not allocate it
    // again.
    std::vector<float> block;
    bool failed = false;
    // Atomic because `framesWritten` reads it on the GUI thread while the writer thread adds to
    // it.
    std::atomic<int64_t> frames{0};   // frames taken from the tap and encoded
    int rate = 44100;
    uint64_t startFrame = 0;                        // the graph's output frame where the recording began
    std::vector<audio::TapReader::Gap> gaps;        // the writer's thread, then the finishing task
};

// The tracklist's file is made when the recording starts, holding the header, with room for a long
// tracklist allocated (its size unchanged): a disk that fills during the recording still takes
// the tracklist of what was saved.
void MixRecorder::reserveTracklist(const QString& recordingPath) {
    const QFileInfo audio(recordingPath);
    QFile file(audio.path() + QLatin1Char('/') + audio.completeBaseName() + QStringLiteral(".csv"));
    // NewOnly leaves an existing file alone. A failure here does not stop the recording: without
    // this file `writeTracklist` makes one at the end.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
    file.write(tracklistText({}).toUtf8());
    // The room is reserved through the raw file handle, which knows nothing of text still in Qt's
    // buffer.
    if (!file.flush()) return;
    (void)::fallocate(file.handle(), FALLOC_FL_KEEP_SIZE, 0, kTracklistRoom);
}

QString MixRecorder::describe(RecordingError error) {
    switch (error) {
    case RecordingError::failedToCreateWriter: return QStringLiteral("The recording file could not be created.");
    case RecordingError::failedToAddInput: return QStringLiteral("The recording could not take the audio input.");
    case RecordingError::failedToStartWriting: return QStringLiteral("The recording could not start writing.");
    case RecordingError::notRecording: return QStringLiteral("No recording is in progress.");
    case RecordingError::invalidState: return QStringLiteral("The recording has no file.");
    case RecordingError::writeFailed: return QStringLiteral("The recording could not be written.");
    }
    return {};
}

MixRecorder::MixRecorder(QObject* parent) : QObject(parent) {}

int64_t MixRecorder::framesWritten() const {
    // Reads the last session, not the current one, so the count stays available while a stopped
    // recording is being finished and after it.
    return m_lastSession ? m_lastSession->frames.load(std::memory_order_relaxed) : 0;
}

MixRecorder::~MixRecorder() {
    m_recordingTimer.reset();
    // The worker uses the session through a raw pointer, so it has to end before the code below
    // reads from the ring or the session is destroyed.
    m_worker.stop();
    // A recording still open is finished here, so what was recorded stays playable. The tap point
    // is left alone: its owner (the engine's graph) may be gone already, and a reader left in a
    // live point's slot is kept alive by the point.
    if (m_session) {
        // What remains can be less than a whole block, which `pollTap` leaves in the ring. After a
        // failed write the rest is given up, and `finish` then only closes the file.
        const int rest = m_session->failed ? 0 : m_session->reader->framesAvailable();
        std::vector<float> tail(size_t(rest) * kChannels);
        if (rest > 0 && m_session->reader->readBlock(tail.data(), rest)) m_session->writer.write(tail.data(), rest);
        m_session->writer.finish();
    }
}

void MixRecorder::setIsRecording(bool value) {
    m_isRecording = value;
    Q_EMIT isRecordingChanged();
}

void MixRecorder::setRecordingDuration(double value) {
    m_recordingDuration = value;
    Q_EMIT recordingDurationChanged();
}

QString MixRecorder::uniqueBaseName(const QString& folder) const {
    const QString stamp = Clock::shared().currentDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    const QString base = QStringLiteral("Ryvo_Mix_") + stamp;
    QDir dir(folder);
    // A second recording in the same second gets a number rather than replacing the first.
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? base : base + QStringLiteral("_%1").arg(n);
        // Both names must be free because the recording and its tracklist share one base name.
        if (!dir.exists(name + QStringLiteral(".m4a")) && !dir.exists(name + QStringLiteral(".csv"))) return name;
    }
}

bool MixRecorder::startRecording(audio::TapPoint& outputMixer, double sampleRate, QString* error) {
    // A second start while recording counts as success and leaves the running recording untouched.
    if (m_isRecording) return true;
    const QString folder = paths::documents();
    paths::ensureFolder(folder);
    const QString path = QDir(folder).filePath(uniqueBaseName(folder) + QStringLiteral(".m4a"));
    m_recordingURL = QUrl::fromLocalFile(path);

    auto session = std::make_shared<Session>();
    session->generation = ++m_generation;
    session->path = path;
    std::unique_ptr<QIODevice> device;
    if (m_deviceFactory) {
        device = m_deviceFactory(path);
    } else {
        auto file = std::make_unique<QFile>(path);
        // NewOnly makes the open fail rather than overwrite a file that appeared since the name
        // was chosen.
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            setError(error, QStringLiteral("Could not create %1: %2").arg(QFileInfo(path).fileName(), file->errorString()));
            return false;
        }
        device = std::move(file);
    }
    if (!device || !device->isOpen()) {
        setError(error, QStringLiteral("Could not create %1: %2")
                            .arg(QFileInfo(path).fileName(), device ? device->errorString() : describe(RecordingError::failedToCreateWriter)));
        return false;
    }
    // The encoder needs a whole rate: 47999.6 becomes 48000, and a rate that is zero, negative or
    // not finite becomes 44100.
    const int rate = int(std::lround(std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 44100.0));
    session->rate = rate;
    QString why;
    if (!session->writer.open(std::move(device), rate, kChannels, kBitRate, &why)) {
        setError(error, why);
        QFile::remove(path);
        return false;
    }
    // Four seconds of room: the writer thread may fall that far behind before blocks are dropped.
    session->reader = outputMixer.addReader(std::max(kTapFrames * 8, rate * 4));
    if (!session->reader) {
        setError(error, describe(RecordingError::failedToAddInput));
        // The header is already in the file here, so the writer is closed before the useless file
        // is removed.
        session->writer.abandon();
        QFile::remove(path);
        return false;
    }
    // `logTrack` subtracts this from the graph's frame counter to turn an output frame into a
    // place in the recording.
    session->startFrame = outputMixer.framesRendered();
    session->block.assign(size_t(kTapFrames) * kChannels, 0.0f);
    // Done once no later step can fail, so an unsuccessful start leaves no stray tracklist behind.
    reserveTracklist(path);
    m_point = &outputMixer;
    m_reader = session->reader;
    m_session = session;
    m_lastSession = session;
    // The worker gets a plain pointer; `m_session` keeps the session alive until `finishSession`
    // or the destructor has stopped the worker.
    m_worker.start([this, s = session.get()] { return pollTap(*s); }, 0.02);

    setIsRecording(true);
    m_recordingStartTime = Clock::shared().currentDateTime();
    m_recordingStartClock = Clock::shared().now();
    m_transitions.clear();
    m_heardFrames.clear();
    m_currentTrackNumber = 0;
    setRecordingDuration(0);
    m_recordingTimer = Clock::shared().scheduleTimer(0.1, true, [this] {
        // Measured from the clock instead of adding up ticks, so late or missed ticks do not make
        // the duration drift.
        if (m_recordingStartTime) setRecordingDuration(Clock::shared().now() - m_recordingStartClock);
    });
    logLine(QStringLiteral("🎙️ Recording started: ") + QFileInfo(path).fileName());
    return true;
}

// Returns true when it stopped early and blocks may still be waiting, false when less than a block
// is left or the session has failed.
bool MixRecorder::pollTap(Session& s) {
    if (s.failed) return false;
    int blocks = 0;
    for (audio::TapReader::Gap gap; s.reader->takeGap(&gap);) s.gaps.push_back(gap);
    while (s.reader->readBlock(s.block.data(), kTapFrames)) {
        QString error;
        if (!s.writer.write(s.block.data(), kTapFrames, &error)) {
            s.failed = true;
            const int generation = s.generation;
            // Only the number and the text go along, not the session, which may be finished by the
            // time the GUI thread handles this.
            mainthread::post([this, generation, error] { handleWriteFailure(generation, error); }, this);
            return false;
        }
        // Added only after the write succeeded, so the count never includes a block the writer
        // refused.
        s.frames.fetch_add(kTapFrames, std::memory_order_relaxed);
        // Give stop() a chance between bursts after a long stall.
        if (++blocks == 16) return true;
    }
    return false;
}

void MixRecorder::handleWriteFailure(int generation, const QString& message) {
    // The message may arrive after the user stopped or began another recording; the generation
    // keeps it from ending the wrong one.
    if (!m_isRecording || !m_session || m_session->generation != generation) return;
    logLine(QStringLiteral("❌ Recording stopped after a write error: ") + message);
    finishSession({}, message);
}

void MixRecorder::stopRecording(std::function<void(const StopResult&)> done) {
    if (!m_isRecording) {
        StopResult r;
        r.error = RecordingError::notRecording;
        r.message = describe(RecordingError::notRecording);
        // With nothing to stop, the callback runs at once, before this method returns; otherwise
        // it runs when the finishing task is done.
        if (done) done(r);
        return;
    }
    finishSession(std::move(done), std::nullopt);
}

void MixRecorder::finishSession(std::function<void(const StopResult&)> done, std::optional<QString> failure) {
    m_recordingTimer.reset();
    // The audio thread stops feeding the ring, then the writer thread ends; what is still in the
    // ring is encoded by the finishing task.
    if (m_point && m_reader) m_point->removeReader(m_reader);
    // Must come before the session is moved and handed to the task, or two threads would use the
    // writer at once.
    m_worker.stop();
    m_point = nullptr;
    // Empties `m_session`, so a new recording can start while this one is still being finished.
    std::shared_ptr<Session> session = std::move(m_session);
    m_reader.reset();
    setIsRecording(false);

    if (!m_recordingURL || !session) {
        StopResult r;
        r.error = RecordingError::invalidState;
        r.message = describe(RecordingError::invalidState);
        if (done) done(r);
        return;
    }
    // Copies, because a new recording clears both lists while the task is still running.
    QVector<TrackTransition> rows = m_transitions;
    const QVector<int64_t> heard = m_heardFrames;
    const QUrl url = *m_recordingURL;
    struct Finished {
        bool ok = false;
        QString error;
        uint64_t dropped = 0;
    };
    runTask<Finished>(
        [session](const CancellationToken&) {
            Finished f;
            if (!session->failed) {
                const int rest = session->reader->framesAvailable();
                // The remainder is read in one piece, so the buffer has the size of whatever is
                // left, up to the whole ring.
                std::vector<float> tail(size_t(rest) * kChannels);
                if (rest > 0 && session->reader->readBlock(tail.data(), rest)) {
                    if (session->writer.write(tail.data(), rest, &f.error))
                        session->frames.fetch_add(rest, std::memory_order_relaxed);
                    else
                        session->failed = true;
                }
            }
            // Gaps met while draining are added to those `pollTap` collected; `fileFrame` needs
            // them all, in order.
            for (audio::TapReader::Gap gap; session->reader->takeGap(&gap);) session->gaps.push_back(gap);
            // `finish` runs only if nothing failed before it; otherwise the writer is abandoned,
            // which still closes the file.
            f.ok = !session->failed && session->writer.finish(&f.error);
            if (!f.ok) session->writer.abandon();
            f.dropped = session->reader->droppedFrames();
            return f;
        },
        [this, done = std::move(done), failure, rows, heard, url, session](Finished f) mutable {
            if (f.dropped > 0)
                logLine(QStringLiteral("⚠️ Recording lost %1 frames the writer could not keep up with").arg(f.dropped));
            StopResult r;
            r.recordingURL = url;
            // Each row's time is its place in the file as written; the rows of tracks first heard
            // after the file's end (a write failure, frames still on their way at the stop) are
            // not in it.
            const int64_t written = session->frames.load(std::memory_order_relaxed);
            const double saved = double(written) / session->rate;
            QVector<TrackTransition> kept;
            for (qsizetype i = 0; i < rows.size(); ++i) {
                const int64_t at = fileFrame(heard.value(i), session->gaps);
                // Frames count from 0, so a row at exactly `written` is already past the end. With
                // 441000 frames at 44100, a row at 220500 becomes 5 s and one at 450000 is
                // dropped. The exception keeps a row at frame 0 when the file holds no audio.
                if (at >= written && !(at == 0 && written == 0)) continue;
                rows[i].mixStartTime = double(at) / session->rate;
                kept.append(rows[i]);
            }
            rows = kept;
            if (!m_session) m_transitions = rows;   // no newer recording has started meanwhile
            QString csvError;
            // Written even when the audio failed, since the file may still hold everything up to
            // the failure.
            const std::optional<QUrl> csv = writeTracklist(url, rows, &csvError);
            if (csv) r.tracklistURL = *csv;
            // A write failure that ended the recording arrives as `failure`; `f.error` then holds
            // nothing, because the task did not touch the writer's contents again.
            if (failure || !f.ok) {
                r.error = RecordingError::writeFailed;
                r.message = failure ? *failure : f.error;
                if (!failure) logLine(QStringLiteral("❌ Recording could not be finished: ") + r.message);
            } else if (!csv) {
                r.error = RecordingError::writeFailed;
                r.message = QStringLiteral("Could not write the tracklist: ") + csvError;
            } else {
                r.ok = true;
                logLine(QStringLiteral("🎙️ Recording stopped: ") + QFileInfo(url.toLocalFile()).fileName());
                logLine(QStringLiteral("📋 Tracklist exported: ") + QFileInfo(csv->toLocalFile()).fileName());
            }
            // Nobody asked for this stop, so there may be no callback to tell; the report goes out
            // through the handler and the signal instead.
            if (failure) {
                const QString report = QStringLiteral("%1. The recording stopped after %2; what was recorded until then is saved in %3%4.")
                                           .arg(*failure, formatTime(saved), QFileInfo(url.toLocalFile()).fileName(),
                                                csv ? QStringLiteral(" with its tracklist") : QStringLiteral(" (the tracklist could not be written: ") + csvError + u')');
                logLine(QStringLiteral("💾 ") + report);
                if (onWriteFailure) onWriteFailure(report);
                Q_EMIT recordingFailed(report);
            }
            if (done) done(r);
        },
        this);
}

// ---- tracklist ----

namespace {

// Text a spreadsheet would run as a formula gets a leading apostrophe.
QString inert(const QString& text) {
    if (!text.isEmpty() && QStringLiteral("=+-@").contains(text.front())) return QLatin1Char('\'') + text;
    return text;
}

QString quoted(const QString& text) {
    QString t = inert(text);
    // CSV doubles a quote inside a quoted field: say "hi" becomes "say ""hi""".
    t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

// Quoted only when it has to be.
QString field(const QString& text) {
    // If this adds an apostrophe, `quoted` does not add another, as the text no longer begins with
    // a formula sign.
    const QString t = inert(text);
    if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('"')) || t.contains(QLatin1Char('\n')) ||
        t.contains(QLatin1Char('\r')))
        return quoted(t);
    return t;
}

// Finite and within the range a 64-bit integer holds exactly.
bool integral(double v) { return std::isfinite(v) && std::fabs(v) < 9.0e15; }

} // namespace

QString MixRecorder::formatTime(double seconds) {
    if (!integral(seconds)) return QStringLiteral("N/A");
    // Fractions are cut off and negative times shown as zero: 3725.9 gives 01:02:05. The range
    // check above makes the cast valid.
    const qint64 s = std::max<qint64>(0, qint64(std::trunc(seconds)));
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

// Without rows the result is the header line alone, which is what `reserveTracklist` puts in the
// file at the start.
QString MixRecorder::tracklistText(const QVector<TrackTransition>& rows) {
    QString text = QStringLiteral(
        "Track #,Track Name,Artist,Mix Start Time,BPM,Key,Genre,Track Entry Point,Transition Out At,"
        "Crossfade Duration,Transition Type\n");
    for (const TrackTransition& t : rows) {
        QStringList f;
        f << QString::number(t.trackNumber);
        f << quoted(t.trackName);
        f << quoted(t.artist.value_or(QStringLiteral("Unknown")));
        f << formatTime(t.mixStartTime);
        // Cut, not rounded: 127.9 is listed as 127.
        f << (integral(t.bpm) ? QString::number(qint64(std::trunc(t.bpm))) : QStringLiteral("N/A"));
        f << (t.key ? field(*t.key) : QStringLiteral("N/A"));
        f << quoted(t.genre.value_or(QStringLiteral("N/A")));
        f << formatTime(t.trackEntryPoint);
        f << (t.transitionOutStarted ? formatTime(*t.transitionOutStarted) : QStringLiteral("N/A"));
        f << (t.crossfadeDuration && std::isfinite(*t.crossfadeDuration)
                  ? QString::asprintf("%.1fs", *t.crossfadeDuration)
                  : QStringLiteral("N/A"));
        f << field(t.transitionType);
        text += f.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text;
}

std::optional<QUrl> MixRecorder::writeTracklist(const QUrl& recording, const QVector<TrackTransition>& rows,
                                                QString* error) {
    const QFileInfo audio(recording.toLocalFile());
    // Has to build the same path as `reserveTracklist`, or the reserved file would not be found.
    const QString path = audio.path() + QLatin1Char('/') + audio.completeBaseName() + QStringLiteral(".csv");
    const QByteArray text = tracklistText(rows).toUtf8();
    if (QFileInfo::exists(path)) {
        // The file made when the recording started, with its room reserved: written in place,
        // which needs no new space on a disk the recording filled.
        QFile file(path);
        // Opened for reading too because WriteOnly alone would truncate the file and give back the
        // reserved space. The resize comes after the write and cuts off what a longer earlier
        // tracklist left behind.
        if (!file.open(QIODevice::ReadWrite) || file.write(text) != text.size() || !file.resize(text.size()) ||
            !file.flush()) {
            setError(error, file.errorString());
            return std::nullopt;
        }
        return QUrl::fromLocalFile(path);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, file.errorString());
        return std::nullopt;
    }
    // The result needs no check here: `commit` fails if an earlier write did, and the target file
    // is replaced only when it succeeds.
    file.write(text);
    if (!file.commit()) {
        setError(error, file.errorString());
        return std::nullopt;
    }
    return QUrl::fromLocalFile(path);
}

std::optional<QUrl> MixRecorder::exportTracklist(QString* error) {
    if (!m_recordingURL) {
        setError(error, describe(RecordingError::invalidState));
        return std::nullopt;
    }
    return writeTracklist(*m_recordingURL, m_transitions, error);
}

// The gaps must be in order, each placed by its frame in the file. With 200 frames lost at 1000
// and 100 at 3000, output frame 900 stays 900, 1100 falls in the first gap and becomes 1000, 1500
// becomes 1300, and 3250 falls in the second and becomes 3000.
int64_t MixRecorder::fileFrame(int64_t outputFrame, const std::vector<audio::TapReader::Gap>& gaps) {
    int64_t lost = 0;   // output frames before `outputFrame` the file does not hold
    for (const audio::TapReader::Gap& gap : gaps) {
        const int64_t from = int64_t(gap.at) + lost;   // the gap's first frame, in output frames
        if (outputFrame < from) break;
        // A frame inside a gap was not recorded, so it maps to the first frame the file holds
        // after the gap.
        if (outputFrame < from + int64_t(gap.frames)) return int64_t(gap.at);
        lost += int64_t(gap.frames);
    }
    return std::max<int64_t>(0, outputFrame - lost);
}

void MixRecorder::logTrack(const Track& track, const QString& transitionType, std::optional<double> transitionOut,
                           std::optional<double> crossfadeDuration, double entryPoint, std::optional<uint64_t> heardFrom) {
    if (!m_isRecording || !m_recordingStartTime || !m_session || !m_point) return;
    ++m_currentTrackNumber;
    TrackTransition t;
    t.trackNumber = m_currentTrackNumber;
    t.trackName = track.title();
    if (!track.artist().isEmpty()) t.artist = track.artist();
    // Until the recording ends (and the file's gaps are all known) the time counts every frame
    // the tap dropped so far as lost before it.
    const int64_t heard = std::max<int64_t>(0, int64_t(heardFrom.value_or(m_point->framesRendered())) - int64_t(m_session->startFrame));
    // Added together with the row appended below: `finishSession` pairs the two lists by index.
    m_heardFrames.append(heard);
    // A provisional time for the log and an export during the recording; `finishSession` replaces
    // it. Frames dropped after this track began would push it below zero, hence the limit.
    t.mixStartTime = double(std::max<int64_t>(0, heard - int64_t(droppedFrames()))) / m_session->rate;
    t.bpm = track.smartBPM();
    if (!track.camelotKey().isEmpty()) t.key = track.camelotKey();
    if (!track.genre().isEmpty()) t.genre = track.genre();
    t.transitionType = transitionType;
    t.trackEntryPoint = entryPoint;
    t.transitionOutStarted = transitionOut;
    t.crossfadeDuration = crossfadeDuration;
    m_transitions.append(t);
    QString line = QStringLiteral("🎙️ #%1: %2 at %3 | Entry: %4")
                       .arg(t.trackNumber)
                       .arg(t.trackName, formatTime(t.mixStartTime), formatTime(entryPoint));
    if (transitionOut && crossfadeDuration)
        line += QStringLiteral(" | Trans Out: %1 (%2s)").arg(formatTime(*transitionOut)).arg(*crossfadeDuration, 0, 'f', 1);
    logLine(line);
}

void MixRecorder::updateTransitionOut(double transitionOut, double crossfadeDuration) {
    if (m_transitions.isEmpty()) return;
    // Changes the latest row, so it has to be called before the next track is logged, or the times
    // would land on that one.
    TrackTransition& t = m_transitions.last();
    t.transitionOutStarted = transitionOut;
    t.crossfadeDuration = crossfadeDuration;
    logLine(QStringLiteral("📝 Updated #%1 %2: Trans Out at %3 (%4s)")
                .arg(t.trackNumber)
                .arg(t.trackName, formatTime(transitionOut))
                .arg(crossfadeDuration, 0, 'f', 1));
}

} // namespace ryvo
