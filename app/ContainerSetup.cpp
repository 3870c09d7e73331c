// GUI thread, once at start-up.
#include "app/ContainerSetup.h"

#include "library/ModelStore.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace ryvo {

// Both out-parameters may be null. `failure` is handed to the open as it is, while the error text
// is collected locally first, so that it reaches the log even when the caller does not ask for it.
std::unique_ptr<ModelContainer> setUpModelContainer(QString* error, ModelContainer::OpenFailure* failure) {
    const QString storeFile = paths::storeFile();
    // A folder that cannot be made shows up as an open failure below.
    paths::ensureFolder(paths::storeFolder());

    logLine(QStringLiteral("📂 Using Container database: ") + storeFile);
    // Looked up before the open, which may create the file. exists() follows links, so a link to a
    // missing target counts as absent, and isSymLink() then tells it from a path where nothing is.
    const QFileInfo info(storeFile);
    if (info.exists())
        logLine(QStringLiteral("✅ Database file found - loading existing data"));
    else if (info.isSymLink())   // refused by the open: no new store is made at its end
        logLine(QStringLiteral("⚠️ Database file is a link to a missing file: ") + info.symLinkTarget());
    else
        logLine(QStringLiteral("⚠️ Database file not found - will create new"));

    QString openError;
    std::unique_ptr<ModelContainer> container = ModelContainer::open(storeFile, &openError, failure);
    if (!container) {
        // Gives the log and the caller a reason even when the open left none.
        if (openError.isEmpty()) openError = QStringLiteral("unknown error");
        logLine(QStringLiteral("❌ Failed to create ModelContainer: ") + openError);
        if (error) *error = openError;
        return nullptr;
    }
    logLine(QStringLiteral("✅ ModelContainer initialized successfully"));
    return container;
}

QString storeFailureText(const QString& storeFile, const QString& error, ModelContainer::OpenFailure failure) {
    // Both values go in through one arg() call, which replaces them in a single pass. With two
    // chained calls, a path containing "%2" would have the error text put into it.
    const QString what = QStringLiteral("Ryvo cannot open its library file\n%1\n(%2).\n\nThe file was left as it is. ").arg(storeFile, error);
    switch (failure) {
    case ModelContainer::OpenFailure::inUse:
        // The library is whole; only the other program stands in the way.
        return what + QStringLiteral("Another program holds the library, most likely Ryvo itself, already running: "
                                     "quit it and start Ryvo again.");
    case ModelContainer::OpenFailure::readOnly:
        return what + QStringLiteral("Ryvo keeps every import, analysis and playlist in that file, so it must be able "
                                     "to write it and its folder: make both writable (or mount their disk for writing) "
                                     "and start Ryvo again.");
    // Leaves the switch for the general advice below, the only one that tells the user to move the
    // file away. The other cases return before it, because there the library itself need not be
    // replaced.
    case ModelContainer::OpenFailure::unusable:
        break;
    }
    return what + QStringLiteral("To start with a new, empty library, move or rename that file (keep it: it may still "
                                 "hold your library) and start Ryvo again; to get your library back, put a backup "
                                 "copy of the file in its place.");
}

void showFailureWindow(const QString& text, double closeAfterSeconds) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QQmlApplicationEngine engine;
    // Set before the QML is loaded, so that the label's binding finds the name when it is first
    // evaluated.
    engine.rootContext()->setContextProperty(QStringLiteral("failureText"), text);
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    visible: true
    title: "Ryvo"
    width: 620
    height: 260
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        Label { objectName: "failureText"; text: failureText; wrapMode: Text.Wrap; Layout.fillWidth: true; Layout.fillHeight: true }
        Button { text: "Quit"; Layout.alignment: Qt.AlignRight; onClicked: Qt.quit() }
    }
}
)");
    // There is no root object when the QML fails to load, for instance because a module is not
    // installed; the function then returns without showing anything.
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return;
    // The text as the window shows it, also for whoever reads the log afterwards.
    const QObject* label = window->findChild<QObject*>(QStringLiteral("failureText"));
    logLine(QStringLiteral("🪟 Showing why the library cannot be opened:\n") +
            (label ? label->property("text").toString() : QString()));
    // Blocks in a loop of its own until the Quit button, the closing of the window or the timer
    // ends it. It is declared after the engine and so destroyed first, which drops these
    // connections before the engine takes the window down.
    QEventLoop loop;
    QObject::connect(&engine, &QQmlApplicationEngine::quit, &loop, &QEventLoop::quit);
    QObject::connect(window, &QWindow::visibleChanged, &loop, [&loop](bool visible) {
        if (!visible) loop.quit();
    });
    // A negative value sets no timer and waits for the user; 2.5 closes after 2500 ms.
    if (closeAfterSeconds >= 0) QTimer::singleShot(int(closeAfterSeconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void fatalStop(const QString& message) {
    const QByteArray utf8 = message.toUtf8() + '\n';
    // Empties what is already buffered first, so that earlier output stays ahead of the message
    // when both streams go to the same place.
    std::fflush(stdout);
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fflush(stderr);
    std::fflush(stdout);
    // exit() runs the static destructors and exit handlers but does not unwind the stack, so local
    // objects of the callers are not destroyed.
    std::exit(1);
}

} // namespace ryvo
