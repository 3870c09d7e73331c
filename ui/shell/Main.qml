// The main window: the splash view, then the main view, with the application's menus.
// `ryvoApp` (the application object) is set on the engine's root context before loading.
import QtQuick
import QtQuick.Controls
import QtQuick.Window

ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    width: 1400
    height: 900
    // The main view's three columns need 280 + 1 + 700 + 1 + 280 points.
    minimumWidth: 1262
    minimumHeight: 600
    visible: true
    title: "Ryvo"
    color: "black"

    // Dark menus to match the views.
    palette.window: Theme.panel
    palette.windowText: Theme.textPrimary
    palette.base: Theme.panel
    palette.text: Theme.textPrimary
    palette.button: "#0d0719"
    palette.buttonText: Theme.textPrimary
    palette.highlight: "#3a2466"
    palette.highlightedText: "white"
    palette.light: "#2a1c4a"
    palette.midlight: "#22163c"
    palette.mid: "#1b1130"
    palette.dark: "#0a0614"

    // Ease-in-out of the root's cross-fade between splash and main view.
    readonly property var easeInOut: [0.42, 0.0, 0.58, 1.0, 1.0, 1.0]

    menuBar: MenuBar {
        Menu {
            title: "Ryvo"
            Action {
                text: "About Ryvo"
                onTriggered: aboutDialog.open()
            }
            MenuItem {
                opacity: enabled ? 1.0 : 0.4   // greyed out while no check can start
                action: Action {
                    objectName: "checkForUpdatesAction"
                    text: "Check for Updates…"
                    enabled: ryvoApp.softwareUpdater.canCheckForUpdates
                    onTriggered: ryvoApp.softwareUpdater.checkForUpdates()
                }
            }
            MenuSeparator {}
            Action {
                text: "Settings…"
                shortcut: "Ctrl+,"
                onTriggered: settingsWindow.present()
            }
            MenuSeparator {}
            Action {
                text: "Quit Ryvo"
                shortcut: StandardKey.Quit
                onTriggered: ryvoApp.quit()
            }
        }
        Menu {
            title: "Help"
            Action {
                text: "Ryvo User Guide"
                shortcut: "Ctrl+?"
                onTriggered: ryvoApp.openUserGuide()
            }
            MenuSeparator {}
            Action {
                text: "Ryvo Website"
                onTriggered: ryvoApp.openWebsite()
            }
            Action {
                text: "Contact Support"
                onTriggered: ryvoApp.contactSupport()
            }
        }
    }

    Item {
        id: root
        anchors.fill: parent

        Loader {
            id: splashLoader
            anchors.fill: parent
            // Kept while it fades out; gone once the fade has finished.
            active: ryvoApp.showSplash || opacity > 0
            opacity: ryvoApp.showSplash ? 1 : 0
            Behavior on opacity {
                NumberAnimation { duration: 500; easing.type: Easing.Bezier; easing.bezierCurve: mainWindow.easeInOut }
            }
            sourceComponent: SplashScreenView {}
        }

        Loader {
            id: mainLoader
            anchors.fill: parent
            active: !ryvoApp.showSplash
            opacity: ryvoApp.showSplash ? 0 : 1
            Behavior on opacity {
                NumberAnimation { duration: 500; easing.type: Easing.Bezier; easing.bezierCurve: mainWindow.easeInOut }
            }
            sourceComponent: TeskMainView {
                model: ryvoApp.mainView
                Component.onCompleted: ryvoApp.mainViewDidAppear()
                onOpenSettingsRequested: settingsWindow.present()
            }
        }
    }

    onVisibleChanged: if (visible) ryvoApp.rootDidAppear()
    Component.onCompleted: if (visible) ryvoApp.rootDidAppear()

    AboutDialog {
        id: aboutDialog
        anchors.centerIn: parent
    }

    SettingsWindow {
        id: settingsWindow
    }

    UpdateDialog {
        anchors.centerIn: parent
        updater: ryvoApp.softwareUpdater
    }
}
