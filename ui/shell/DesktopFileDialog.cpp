// GUI thread: the widget file dialog behind DesktopFileDialog, made at each open and gone when it closes.
#include "ui/shell/DesktopFileDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

namespace ryvo {

DesktopFileDialog::DesktopFileDialog(QObject* parent) : QObject(parent) {}

DesktopFileDialog::~DesktopFileDialog() { delete m_dialog; }

bool DesktopFileDialog::isVisible() const { return m_dialog && m_dialog->isVisible(); }

void DesktopFileDialog::open() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        Q_EMIT failed(QStringLiteral("the program runs without Qt's widgets (no QApplication)."));
        return;
    }
    if (isVisible()) return;
    // A fresh dialog each time, opening where the last one was left: a kept one would still hold
    // the name typed last time, and its Choose would take that instead of the folder shown.
    delete m_dialog;
    m_dialog = new QFileDialog(nullptr, m_title, m_lastFolder.isEmpty() ? QDir::homePath() : m_lastFolder);
    if (m_chooseFolder) {
        // Choose with nothing selected takes the folder shown.
        m_dialog->setFileMode(QFileDialog::Directory);
        m_dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        m_dialog->setFileMode(QFileDialog::ExistingFiles);
        m_dialog->setNameFilters(m_nameFilters);
    }
    connect(m_dialog, &QDialog::finished, this, &DesktopFileDialog::finished);
    if (m_parentWindow) {
        // No widget parent (the window is Qt Quick's): tied to the window, which it blocks while open.
        m_dialog->winId();   // makes the native window the transient parent is set on
        m_dialog->windowHandle()->setTransientParent(m_parentWindow);
    }
    m_dialog->open();
    Q_EMIT visibleChanged();
}

void DesktopFileDialog::close() {
    if (isVisible()) m_dialog->reject();
}

void DesktopFileDialog::finished(int result) {
    m_lastFolder = m_dialog->directory().absolutePath();
    if (result == QDialog::Accepted) m_selected = m_dialog->selectedUrls();
    // Gone with its widgets: the name field's completion list stayed on screen after a typed name
    // was taken with Return.
    m_dialog->deleteLater();
    Q_EMIT visibleChanged();
    if (result == QDialog::Accepted) Q_EMIT accepted();
    else Q_EMIT rejected();
}

} // namespace ryvo
