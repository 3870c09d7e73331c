// The main window's view: three columns over a black background with two coloured glows. The
// library sidebar (280 wide) on the left, the centre column (at least 700 wide) with the
// now-playing card, the heart-rate banner and Up Next (or the performance pads in DJ mode), and
// the DJ settings panel (280 wide) on the right, with 1-point separators between them. `model`
// is the window's state (TeskMainViewModel); the view only lays it out and calls its handlers.
import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

Item {
    id: mainView
    objectName: "teskMainView"
    property var model: null

    readonly property int sideWidth: 280
    readonly property int centreMinimumWidth: 700
    // The narrowest the content can be: both side columns, the centre and the two separators.
    readonly property int minimumContentWidth: sideWidth + 1 + centreMinimumWidth + 1 + sideWidth
    // The settings panel's gear button: the window opens the settings window.
    signal openSettingsRequested()

    // Window background: black, a cyan glow from the top-left corner, a purple one from the
    // bottom-right corner.
    Rectangle {
        anchors.fill: parent
        color: "black"
    }
    // The background's glows are shader effects: made only where they are drawn.
    DrawnEffect {
        anchors.fill: parent
        sourceComponent: RadialGradient {
            horizontalOffset: -width / 2
            verticalOffset: -height / 2
            horizontalRadius: 800
            verticalRadius: 800
            gradient: Gradient {
                GradientStop { position: 0.0; color: Theme.alpha(Theme.neonCyan, 0.1) }
                GradientStop { position: 0.0625; color: Theme.alpha(Theme.neonCyan, 0.1) }
                GradientStop { position: 0.5; color: "transparent" }
            }
        }
    }
    DrawnEffect {
        anchors.fill: parent
        sourceComponent: RadialGradient {
            horizontalOffset: width / 2
            verticalOffset: height / 2
            horizontalRadius: 1000
            verticalRadius: 1000
            gradient: Gradient {
                GradientStop { position: 0.0; color: Theme.alpha(Theme.neonPurple, 0.08) }
                GradientStop { position: 0.05; color: Theme.alpha(Theme.neonPurple, 0.08) }
                GradientStop { position: 0.5; color: "transparent" }
            }
        }
    }

    RowLayout {
        id: columns
        anchors.fill: parent
        spacing: 0

        // The sidebar: the master volume strip on top whatever the sidebar shows, then the library.
        ColumnLayout {
            id: sidebar
            objectName: "librarySidebar"
            spacing: 0
            Layout.preferredWidth: mainView.sideWidth
            Layout.minimumWidth: mainView.sideWidth
            Layout.maximumWidth: mainView.sideWidth
            Layout.fillHeight: true

            MasterVolumeControl {
                objectName: "masterVolume"
                controller: mainView.model ? mainView.model.masterVolume : null
                Layout.fillWidth: true
                Layout.leftMargin: 8; Layout.rightMargin: 8; Layout.topMargin: 6; Layout.bottomMargin: 6
            }
            LibraryColumn {
                model: mainView.model
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }

        Rectangle {
            objectName: "leftSeparator"
            color: Theme.neonBackground
            Layout.preferredWidth: 1
            Layout.fillHeight: true
        }

        ColumnLayout {
            id: centre
            objectName: "centreColumn"
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: mainView.centreMinimumWidth

            NowPlayingArea {
                objectName: "nowPlaying"
                model: mainView.model
                z: 1
                Layout.fillWidth: true
                Layout.preferredHeight: 497
            }

            Rectangle {
                color: Theme.neonBackground
                Layout.fillWidth: true
                Layout.preferredHeight: 1
            }

            ExpansionBanner {
                objectName: "expansionBanner"
                shown: mainView.model ? mainView.model.showExpansionBanner : false
                message: mainView.model ? mainView.model.expansionMessage : ""
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
            }

            // In DJ mode the pads take Up Next's place; the list then does not exist at all.
            Loader {
                id: lowerArea
                objectName: "lowerArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Up Next leaves room for the logo watermark at the foot of the now-playing card;
                // the pads take all the height offered, so the whole filter pad fits.
                Layout.topMargin: mainView.model && mainView.model.djMode ? 0 : 40
                sourceComponent: mainView.model && mainView.model.djMode ? padsComponent : upNextComponent
            }
        }

        Rectangle {
            objectName: "rightSeparator"
            color: Theme.neonBackground
            Layout.preferredWidth: 1
            Layout.fillHeight: true
        }

        DJSettingsPanel {
            objectName: "djSettings"
            model: mainView.model
            onOpenSettings: mainView.openSettingsRequested()
            Layout.preferredWidth: mainView.sideWidth
            Layout.minimumWidth: mainView.sideWidth
            Layout.maximumWidth: mainView.sideWidth
            Layout.fillHeight: true
        }
    }

    Component {
        id: upNextComponent
        UpNextQueueView {
            objectName: "upNext"
            queue: mainView.model ? mainView.model.upNextQueue : null
        }
    }
    Component {
        id: padsComponent
        DJPerformancePadsView {
            objectName: "performancePads"
            controller: mainView.model ? mainView.model.filterPad : null
        }
    }

    MainWindowSheets {
        objectName: "mainWindowSheets"
        anchors.fill: parent
        model: mainView.model
    }
}
