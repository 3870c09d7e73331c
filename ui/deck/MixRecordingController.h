// The mix recording card: starts and stops the engine's recording, shows the elapsed time while
// it runs, and after a stop that saved the files the "Recording Saved" alert with both file
// names and a way to show the audio file in the desktop's file manager. A stop pressed again
// while the first is still finishing, and a stop that fails, are told to the user. GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace ryvo {

class DJEngine;

class MixRecordingController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window makes the deck views' controllers")
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recordingChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
    Q_PROPERTY(bool showingRecordingSaved READ showingRecordingSaved NOTIFY alertChanged)
    Q_PROPERTY(QString savedMessage READ savedMessage NOTIFY alertChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY alertChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY alertChanged)
public:
    // Shows a file in the desktop's file manager; false when it could not be asked.
    using RevealFn = std::function<bool(const QString& path)>;

    explicit MixRecordingController(DJEngine& engine, QObject* parent = nullptr);

    bool isRecording() const;
    QString elapsedText() const;
    bool showingRecordingSaved() const { return m_showingSaved; }
    // "Mix recording and tracklist saved:…" with both file names; empty unless both are known.
    QString savedMessage() const;
    // Why the last stop did not save, for the user; empty when there is nothing to tell.
    QString errorMessage() const { return m_error; }
    // The alert's title: "Recording Stopped" when a write failure ended the recording and what came
    // before it was kept, else "Recording Not Saved".
    QString errorTitle() const { return m_errorTitle; }
    const std::optional<QUrl>& savedRecordingURL() const { return m_savedRecording; }
    const std::optional<QUrl>& savedCSVURL() const { return m_savedCSV; }
    bool isStopping() const { return m_stopping; }
    void setRevealer(RevealFn fn) { m_reveal = std::move(fn); }

    // Start while idle, stop while recording.
    Q_INVOKABLE void toggleRecording();
    // "Open Folder": shows the audio file (not the tracklist) in the file manager.
    Q_INVOKABLE void openFolder();
    Q_INVOKABLE void dismissSaved();
    Q_INVOKABLE void dismissError();

    // The desktop's file manager over D-Bus (selecting the file), else its folder opened.
    static bool revealInFileManager(const QString& path);
    // The tracklist written beside a recording: the same name with ".csv".
    static QUrl tracklistBeside(const QUrl& recording);

Q_SIGNALS:
    void recordingChanged();
    void elapsedChanged();
    void alertChanged();

private:
    void showError(const QString& message, const QString& title = QStringLiteral("Recording Not Saved"));

    DJEngine& m_engine;
    RevealFn m_reveal = &MixRecordingController::revealInFileManager;
    bool m_stopping = false;
    bool m_showingSaved = false;
    std::optional<QUrl> m_savedRecording, m_savedCSV;
    QString m_error;
    QString m_errorTitle = QStringLiteral("Recording Not Saved");
};

} // namespace ryvo
