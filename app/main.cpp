// Process entry: opens the model store through the application object, then shows the main
// window. `--quit-after <seconds>` ends the event loop after that many seconds (for scripted runs);
// `--automix FILE...` plays the files as an automatic mix and quits when it ends; `--import` and
// `--screenshot` are described in DevOptions.h (developer options). SIGTERM, SIGINT and SIGHUP
// quit like the Quit command.
#include "app/DevAutoMix.h"
#include "app/DevOptions.h"
#include "app/RyvoApp.h"
#include "app/SceneGraphChoice.h"
#include "discovery/DiscoveryManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/QuitSignals.h"
#include "ui/components/ArtworkImageProvider.h"
#include "ui/discovery/DiscoveryViewModel.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <cmath>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

namespace {

// Seconds after which to quit, or a negative value when the option is absent. A value that is not
// a finite number of seconds from 0 up is refused with a message (false).
bool quitAfterSeconds(const QStringList& args, double* seconds) {
    *seconds = -1.0;
    const int i = args.indexOf(QStringLiteral("--quit-after"));
    if (i < 0) return true;
    bool ok = false;
    const double value = i + 1 < args.size() ? args.at(i + 1).toDouble(&ok) : 0.0;
    if (!ok || !std::isfinite(value) || value < 0.0) {
        std::fprintf(stderr, "--quit-after needs a number of seconds from 0 up (got \"%s\")\n",
                     i + 1 < args.size() ? qPrintable(args.at(i + 1)) : "");
        return false;
    }
    *seconds = value;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A widget application, for the file dialogs (the desktop's, or Qt's widget dialog): Qt Quick's
    // own select one file only on this Qt.
    QApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Ryvo"));
    QGuiApplication::setApplicationVersion(QStringLiteral(RYVO_VERSION));
    QGuiApplication::setOrganizationDomain(QStringLiteral("ryvo.app"));

    double quitAfter = -1.0;
    if (!quitAfterSeconds(QCoreApplication::arguments(), &quitAfter)) return 2;
    // Before the first window (the store's failure window included): where OpenGL is drawn by a
    // software rasteriser, the software scene graph draws the windows.
    ryvo::chooseSceneGraph();

    // Installed first: a signal that arrives while the store opens is handled once the loop runs.
    ryvo::RyvoApp* quitTarget = nullptr;
    ryvo::installQuitSignalHandlers([&quitTarget](int signal) {
        ryvo::logLine(QStringLiteral("🛑 Signal %1 received").arg(signal));
        if (quitTarget) quitTarget->quit();
        else QCoreApplication::quit();
    });
    ryvo::RyvoApp::setFailureWindowSeconds(quitAfter);
    ryvo::RyvoApp ryvoApp;   // stops the process (after saying why in a window) when the store cannot be opened
    quitTarget = &ryvoApp;

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("ryvoApp"), &ryvoApp);
    // The discovery browser's covers, decoded by the catalogue's manager.
    engine.addImageProvider(QStringLiteral("discoverycover"),
                            new ryvo::DiscoveryCoverProvider(ryvo::DiscoveryManager::shared()));
    engine.addImageProvider(QStringLiteral("artwork"), new ryvo::ArtworkImageProvider([&ryvoApp](const QString& id) {
        return ryvoApp.mainView() ? ryvoApp.mainView()->artworkOf(id) : QByteArray();
    }));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] {
            std::fprintf(stderr, "Could not load the main window\n");
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Ryvo/Main.qml")));

    const QStringList args = QCoreApplication::arguments();
    if (quitAfter >= 0.0) ryvo::Clock::shared().after(quitAfter, [&ryvoApp] { ryvoApp.quit(); });
    ryvo::importWhenMainViewAppears(ryvoApp, ryvo::optionValues(args, QStringLiteral("--import")));
    if (const auto shot = ryvo::screenshotRequest(args); shot && !engine.rootObjects().isEmpty())
        ryvo::screenshotAfter(ryvoApp, qobject_cast<QQuickWindow*>(engine.rootObjects().first()), *shot);
    if (const QStringList files = ryvo::autoMixFiles(QCoreApplication::arguments()); !files.isEmpty()) {
        if (!ryvo::startDevAutoMix(ryvoApp, files)) return 2;
    }

    return app.exec();
}
