// The window's file and folder choosers: the desktop's own dialog where the platform offers one,
// Qt's widget dialog otherwise. Both select several files at once (Shift- and Ctrl-click, Ctrl+A),
// and the folder chooser takes the folder it shows when nothing in it is selected. Qt Quick's own
// dialogs on Qt 6.4 do neither. GUI thread; the program must run a QApplication (widgets), else
// open() reports `failed` and shows nothing.
#pragma once

#include <QFileDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace ryvo {

class DesktopFileDialog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title MEMBER m_title)
    Q_PROPERTY(QStringList nameFilters MEMBER m_nameFilters)
    // Chooses one folder instead of existing files.
    Q_PROPERTY(bool chooseFolder MEMBER m_chooseFolder)
    // The window the dialog belongs to: it is centred over it and blocks it while open.
    Q_PROPERTY(QWindow* parentWindow MEMBER m_parentWindow)
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)
    Q_PROPERTY(QList<QUrl> selectedFiles READ selectedFiles NOTIFY accepted)
    Q_PROPERTY(QUrl selectedFolder READ selectedFolder NOTIFY accepted)
public:
    explicit DesktopFileDialog(QObject* parent = nullptr);
    ~DesktopFileDialog() override;

    bool isVisible() const;
    QList<QUrl> selectedFiles() const { return m_selected; }
    QUrl selectedFolder() const { return m_selected.isEmpty() ? QUrl() : m_selected.first(); }
    // The dialog while it is open, for tests that drive it as a user would.
    QFileDialog* dialog() const { return m_dialog; }

    Q_INVOKABLE void open();
    Q_INVOKABLE void close();

Q_SIGNALS:
    void accepted();
    void rejected();
    void visibleChanged();
    // The dialog cannot be shown; the reason reads after "The file dialog failed: ".
    void failed(const QString& reason);

private:
    void finished(int result);

    QString m_title;
    QStringList m_nameFilters;
    bool m_chooseFolder = false;
    QPointer<QWindow> m_parentWindow;
    QPointer<QFileDialog> m_dialog;
    QString m_lastFolder;   // where the next dialog opens
    QList<QUrl> m_selected;
};

} // namespace ryvo
