// Process entry: opens the model store through the application object, then shows the main
// window. `--quit-after <seconds>` ends the event loop after that many seconds (for scripted runs);
// `--automix FILE...` plays the files as an automatic mix and quits when it ends (developer option).
#include "app/DevAutoMix.h"
#include "app/RyvoApp.h"
#include "platform/Clock.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

namespace {

// Seconds after which to quit, or a negative value.
double quitAfterSeconds(const QStringList& args) {
    const int i = args.indexOf(QStringLiteral("--quit-after"));
    if (i < 0 || i + 1 >= args.size()) return -1.0;
    bool ok = false;
    const double seconds = args.at(i + 1).toDouble(&ok);
    return ok && seconds >= 0.0 ? seconds : -1.0;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Ryvo"));
    QGuiApplication::setApplicationVersion(QStringLiteral(RYVO_VERSION));
    QGuiApplication::setOrganizationDomain(QStringLiteral("ryvo.app"));

    ryvo::RyvoApp ryvoApp;   // stops the process when the store cannot be opened

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("ryvoApp"), &ryvoApp);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] {
            std::fprintf(stderr, "Could not load the main window\n");
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Ryvo/Main.qml")));

    const double quitAfter = quitAfterSeconds(QCoreApplication::arguments());
    if (quitAfter >= 0.0) ryvo::Clock::shared().after(quitAfter, [] { QCoreApplication::quit(); });
    if (const QStringList files = ryvo::autoMixFiles(QCoreApplication::arguments()); !files.isEmpty()) {
        if (!ryvo::startDevAutoMix(files)) return 2;
    }

    return app.exec();
}
