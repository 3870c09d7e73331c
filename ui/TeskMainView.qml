// The main view: header, library sidebar, now playing, Up Next and DJ settings areas.
// A shell for now; each area is filled in as its part of the program is built.
import QtQuick
import Ryvo

Item {
    id: mainView
    objectName: "teskMainView"

    TeskMainViewModel {
        id: model
        modelContainer: ryvoApp.sharedModelContainer
    }

    Component.onCompleted: {
        model.didAppear()
        ryvoApp.mainViewDidAppear()
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.backgroundTop }
            GradientStop { position: 1.0; color: Theme.background }
        }
    }

    Item {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 72

        Row {
            anchors { left: parent.left; leftMargin: 24; verticalCenter: parent.verticalCenter }
            spacing: 14
            Image {
                source: "assets/RyvoLogo.png"
                width: 40; height: 40
                sourceSize: Qt.size(80, 80)
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    text: "Ryvo"
                    color: Theme.textPrimary
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    font.letterSpacing: 1
                }
                Text {
                    text: "Autonomous AI DJ"
                    color: Theme.cyan
                    opacity: 0.8
                    font.pixelSize: 11
                    font.letterSpacing: 1.5
                }
            }
        }

        Rectangle {   // neon rule under the header
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 1
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: Qt.rgba(Theme.cyan.r, Theme.cyan.g, Theme.cyan.b, 0.6) }
                GradientStop { position: 1.0; color: Qt.rgba(Theme.purple.r, Theme.purple.g, Theme.purple.b, 0.6) }
            }
        }
    }

    NeonPanel {
        id: librarySidebar
        objectName: "librarySidebar"
        anchors { left: parent.left; top: header.bottom; bottom: parent.bottom; margins: 20 }
        width: 320
        title: "Library"
        subtitle: "Tracks and playlists"
        accent: Theme.cyan
    }

    NeonPanel {
        id: upNext
        objectName: "upNext"
        anchors { right: parent.right; top: header.bottom; bottom: parent.bottom; margins: 20 }
        width: 320
        title: "Up Next"
        subtitle: "The queue the mix plays from"
        accent: Theme.purple
    }

    NeonPanel {
        id: nowPlaying
        objectName: "nowPlaying"
        anchors {
            left: librarySidebar.right; right: upNext.left; top: header.bottom
            leftMargin: 20; rightMargin: 20; topMargin: 20
        }
        height: (mainView.height - header.height - 60) * 0.62
        title: "Now Playing"
        subtitle: "Nothing is playing"
        accent: Theme.cyan

        Image {
            anchors.centerIn: parent
            source: "assets/RyvoLogo.png"
            width: Math.min(parent.width, parent.height) * 0.6
            height: width
            sourceSize: Qt.size(560, 560)
            fillMode: Image.PreserveAspectFit
            opacity: 0.18
            smooth: true
            mipmap: true
        }
    }

    NeonPanel {
        id: djSettings
        objectName: "djSettings"
        anchors {
            left: librarySidebar.right; right: upNext.left; top: nowPlaying.bottom; bottom: parent.bottom
            leftMargin: 20; rightMargin: 20; topMargin: 20; bottomMargin: 20
        }
        title: "DJ Settings"
        subtitle: "Mixing style, transitions and volume"
        accent: Theme.pink
    }
}
