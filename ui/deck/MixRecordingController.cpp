/*
 * Starts and stops the engine's mix recording and turns the outcome into alerts. A start is a
 * plain call, but a stop ends in a callback, which stores the audio and tracklist URLs and raises
 * the saved alert. Failures come in through engine signals and end in showError. The saved and
 * error alerts keep separate state but share alertChanged, and m_stopping spans the time from the
 * stop request to its callback.
 */
#include "ui/deck/MixRecordingController.h"

#include "engine/DJEngine.h"
#include "platform/Log.h"
#include "ui/deck/DeckFormat.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>

namespace ryvo {

MixRecordingController::MixRecordingController(DJEngine& engine, QObject* parent) : QObject(parent), m_engine(engine) {
    connect(&m_engine, &DJEngine::isRecordingMixChanged, this, [this] {
        Q_EMIT recordingChanged();
        // The time text is read again with the state, without waiting for the next duration
        // change.
        Q_EMIT elapsedChanged();
    });
    connect(&m_engine.mixRecorder(), &MixRecorder::recordingDurationChanged, this, &MixRecordingController::elapsedChanged);
    connect(&m_engine, &DJEngine::recordingStopFailed, this, [this](const QString& message) { showError(message); });
    // A write failure keeps what was recorded before it (the message says where): the recording
    // stopped, it was not lost.
    connect(&m_engine, &DJEngine::recordingFailed, this, [this](const QString& message) {
        showError(QStringLiteral("The recording stopped: ") + message, QStringLiteral("Recording Stopped"));
    });
}

bool MixRecordingController::isRecording() const { return m_engine.isRecordingMix(); }

QString MixRecordingController::elapsedText() const {
    return deck::formatMinutesSeconds(m_engine.mixRecorder().recordingDuration());
}

QString MixRecordingController::savedMessage() const {
    // Both URLs are set together by a successful stop and survive dismissSaved, so the text does
    // not depend on the alert being open.
    if (!m_savedRecording || !m_savedCSV) return {};
    // The folder too: file names alone do not tell where to look.
    return QStringLiteral("Mix recording and tracklist saved:\n\n📁 Audio: %1\n📋 Tracklist: %2\n📂 Folder: %3")
        .arg(m_savedRecording->fileName(), m_savedCSV->fileName(),
             QDir::toNativeSeparators(QFileInfo(m_savedRecording->toLocalFile()).absolutePath()));
}

void MixRecordingController::toggleRecording() {
    if (!isRecording()) {
        m_engine.startRecording();
        return;
    }
    // While a stop is pending the engine can still report a recording; this keeps a second press
    // from asking it to stop again.
    if (m_stopping) {
        showError(QStringLiteral("The recording is still being saved."));
        return;
    }
    // Set before the call: if the callback ran before stopRecording returned, setting it
    // afterwards would leave it true for good.
    m_stopping = true;
    // The callback may run after this object is gone; the QPointer is null then, where a captured
    // this would dangle.
    QPointer<MixRecordingController> self(this);
    m_engine.stopRecording([self](std::optional<QUrl> url) {
        if (!self) return;
        // Cleared with or without a result, so a failed stop does not block the next one.
        self->m_stopping = false;
        // A stop without a result is told through the engine's failure signal.
        if (!url) return;
        self->m_savedRecording = *url;
        self->m_savedCSV = tracklistBeside(*url);
        self->m_showingSaved = true;
        Q_EMIT self->alertChanged();
    });
}

void MixRecordingController::openFolder() {
    if (!m_savedRecording) return;
    const QString path = m_savedRecording->toLocalFile();
    if (!m_reveal || !m_reveal(path)) showError(QStringLiteral("Could not open the folder of ") + QFileInfo(path).fileName());
}

void MixRecordingController::dismissSaved() {
    if (!m_showingSaved) return;
    m_showingSaved = false;
    Q_EMIT alertChanged();
}

void MixRecordingController::dismissError() {
    if (m_error.isEmpty()) return;
    m_error.clear();
    Q_EMIT alertChanged();
}

void MixRecordingController::showError(const QString& message, const QString& title) {
    // One error is held at a time: a newer message replaces one not yet dismissed.
    m_error = message;
    m_errorTitle = title;
    Q_EMIT alertChanged();
}

bool MixRecordingController::revealInFileManager(const QString& path) {
    const QUrl file = QUrl::fromLocalFile(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("/org/freedesktop/FileManager1"),
                                                           QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("ShowItems"));
        call << QStringList{file.toString()} << QString();
        // Blocks the caller for at most 3 seconds. An error reply or a timeout is logged and falls
        // through to opening the folder, which does not select the file.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
        logLine(QStringLiteral("⚠️ File manager not reachable over D-Bus: ") + reply.errorMessage());
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

QUrl MixRecordingController::tracklistBeside(const QUrl& recording) {
    const QFileInfo info(recording.toLocalFile());
    // completeBaseName drops only the last suffix: "set.v2.wav" gives "set.v2.csv", where baseName
    // would give "set.csv". The path is only computed; whether the file exists is not checked.
    return QUrl::fromLocalFile(info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".csv"));
}

} // namespace ryvo
