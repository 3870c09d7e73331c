// Mix recording: what the engine plays, written as AAC in an .m4a file in the Documents folder,
// with a tracklist of the mix beside it as CSV.
//
// Threads: the recorder's state and operations belong to the GUI thread. The audio thread only
// copies the output mixer's blocks into the recorder's tap ring (a second reader of the same tap
// point as the live analyser, which keeps analysing); the recorder's writer thread takes 4096-frame
// blocks out of the ring and encodes them. Stopping finishes the file on a background thread and
// reports back on the GUI thread.
//
// The file is fragmented MP4 (a fragment about every second), so if writing fails part-way (a full
// disk) everything before the failing fragment stays a playable file. A write failure ends the
// recording and is reported (log, onWriteFailure, recordingFailed).
#pragma once

#include "engine/TapWorker.h"
#include "platform/Clock.h"
#include "platform/audio/Tap.h"

#include <QDateTime>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ryvo {

class Track;

// AAC encoder and MP4 muxer over FFmpeg, writing to any QIODevice. One thread at a time.
class AacFileWriter {
public:
    AacFileWriter();
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Takes an open, writable device; writes the file header.
    bool open(std::unique_ptr<QIODevice> device, int sampleRate, int channels, int bitRate, QString* error = nullptr);
    // Encodes `frames` interleaved frames. False once anything failed (then it stays failed).
    bool write(const float* interleaved, int frames, QString* error = nullptr);
    // Encodes what is buffered, writes the end of the file and closes the device.
    bool finish(QString* error = nullptr);
    // After a failure: closes what can be closed, keeping what was written.
    void abandon();
    int64_t framesWritten() const { return m_framesWritten; }
    bool isOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int64_t m_framesWritten = 0;
};

class MixRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)
public:
    enum class RecordingError {
        failedToCreateWriter,
        failedToAddInput,
        failedToStartWriting,
        notRecording,
        invalidState,
        writeFailed,
    };
    static QString describe(RecordingError error);

    // One row of the tracklist.
    struct TrackTransition {
        int trackNumber = 0;
        QString trackName;
        std::optional<QString> artist;
        double mixStartTime = 0;                       // where in the recorded file the track is first heard (s)
        double bpm = 0;
        std::optional<QString> key;
        std::optional<QString> genre;
        QString transitionType;
        double trackEntryPoint = 0;
        std::optional<double> transitionOutStarted;
        std::optional<double> crossfadeDuration;
    };

    struct StopResult {
        bool ok = false;
        QUrl recordingURL;
        QUrl tracklistURL;
        std::optional<RecordingError> error;
        QString message;                               // what went wrong, for the user and the log
    };

    // Makes the device a recording is written to (tests use it to simulate a failing disk). The
    // default creates a new file, never replacing one.
    using DeviceFactory = std::function<std::unique_ptr<QIODevice>(const QString& path)>;

    static constexpr int kTapFrames = 4096;
    static constexpr int kBitRate = 256000;
    static constexpr int kChannels = 2;

    explicit MixRecorder(QObject* parent = nullptr);
    ~MixRecorder() override;

    // Starts recording what passes `outputMixer` (audio at `sampleRate`). Does nothing when
    // already recording. On failure returns false with the reason in `error`.
    bool startRecording(audio::TapPoint& outputMixer, double sampleRate, QString* error = nullptr);
    // Finishes the file and writes the tracklist; `done` runs on the GUI thread.
    void stopRecording(std::function<void(const StopResult&)> done);

    // Adds a tracklist row; ignored when not recording. `heardFrom` is the output frame (of the
    // tapped graph's count, TapPoint::framesRendered) where the track began to be heard; none:
    // now. The row's time is that frame's place in the file, counted in the frames the file holds,
    // so the wall clock, underruns and frames the writer lost do not move it; a row whose frame
    // never reached the file (a recording cut short) is left out when the recording ends.
    void logTrack(const Track& track, const QString& transitionType, std::optional<double> transitionOut,
                  std::optional<double> crossfadeDuration, double entryPoint,
                  std::optional<uint64_t> heardFrom = std::nullopt);
    // Completes the last row.
    void updateTransitionOut(double transitionOut, double crossfadeDuration);
    // Writes the tracklist of the current (or last) recording beside it; its location, or none.
    std::optional<QUrl> exportTracklist(QString* error = nullptr);

    // The tracklist as text: header and one line per row, each ended by a line feed. Valid CSV:
    // fields with commas, quotes or line breaks are quoted, and text starting with "=", "+", "-"
    // or "@" gets a leading apostrophe so spreadsheets do not run it as a formula.
    static QString tracklistText(const QVector<TrackTransition>& rows);
    // Whole seconds as HH:MM:SS (hours may run past two digits); "N/A" when not finite.
    static QString formatTime(double seconds);
    // Where the frame `outputFrame` frames after the recording's first tapped frame lies in the
    // file, given the frames the tap dropped (in order): output frames the file lacks are taken
    // out, and a frame that was itself dropped lies where the file continues after it.
    static int64_t fileFrame(int64_t outputFrame, const std::vector<audio::TapReader::Gap>& gaps);

    // GUI thread: called when writing failed and the recording stopped by itself.
    std::function<void(const QString& message)> onWriteFailure;
    void setDeviceFactory(DeviceFactory factory) { m_deviceFactory = std::move(factory); }

    bool isRecording() const { return m_isRecording; }
    double recordingDuration() const { return m_recordingDuration; }
    const QVector<TrackTransition>& transitions() const { return m_transitions; }
    int currentTrackNumber() const { return m_currentTrackNumber; }
    const std::optional<QUrl>& recordingURL() const { return m_recordingURL; }
    // Frames of the current (or last) recording encoded so far.
    int64_t framesWritten() const;
    // Frames waiting in the tap ring, and frames the ring had to drop for want of room.
    int framesPending() const { return m_reader ? m_reader->framesAvailable() : 0; }
    uint64_t droppedFrames() const { return m_reader ? m_reader->droppedFrames() : 0; }

Q_SIGNALS:
    void isRecordingChanged();
    void recordingDurationChanged();
    // A write failure ended the recording.
    void recordingFailed(const QString& message);

private:
    struct Session;
    bool pollTap(Session& s);
    void finishSession(std::function<void(const StopResult&)> done, std::optional<QString> failure);
    void handleWriteFailure(int generation, const QString& message);
    void setIsRecording(bool value);
    void setRecordingDuration(double value);
    QString uniqueBaseName(const QString& folder) const;
    static std::optional<QUrl> writeTracklist(const QUrl& recording, const QVector<TrackTransition>& rows, QString* error);
    static void reserveTracklist(const QString& recordingPath);
    static constexpr int kTracklistRoom = 256 * 1024;   // about 2,000 rows

    bool m_isRecording = false;
    double m_recordingDuration = 0;
    std::optional<QDateTime> m_recordingStartTime;
    double m_recordingStartClock = 0;
    QVector<TrackTransition> m_transitions;
    QVector<int64_t> m_heardFrames;   // per row, its output frame counted from the recording's start
    int m_currentTrackNumber = 0;
    std::optional<QUrl> m_recordingURL;
    std::unique_ptr<Timer> m_recordingTimer;
    DeviceFactory m_deviceFactory;

    int m_generation = 0;
    audio::TapPoint* m_point = nullptr;
    std::shared_ptr<audio::TapReader> m_reader;
    std::shared_ptr<Session> m_session;
    std::shared_ptr<Session> m_lastSession;   // the current or last recording
    TapWorker m_worker;
};

} // namespace ryvo
