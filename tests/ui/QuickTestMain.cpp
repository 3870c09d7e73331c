// Runs the Qt Quick tests of the main window's views against the application's QML module.
#include <QObject>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // The module's files live in the resources under qrc:/Ryvo.
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

QUICK_TEST_MAIN_WITH_SETUP(ryvo_ui_quick, Setup)

#include "QuickTestMain.moc"
