// The settings window: the feature settings, at least 700 × 800, centred on the screen.
import QtQuick
import QtQuick.Window

Window {
    id: settingsWindow
    objectName: "settingsWindow"
    title: "Settings"
    minimumWidth: 700
    minimumHeight: 800
    width: 700
    height: 800
    color: Theme.background

    function present() {
        if (!visible) {
            x = screen.virtualX + (screen.width - width) / 2
            y = screen.virtualY + (screen.height - height) / 2
        }
        show()
        raise()
        requestActivate()
    }

    onVisibleChanged: if (visible) flagsView.appeared()

    FeatureFlagsView {
        id: flagsView
        anchors.fill: parent
    }
}
