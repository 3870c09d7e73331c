// The sidebar column: the Library/Discovery picker over the library sidebar or the discovery
// browser.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: column
    property var model: null
    readonly property bool libraryMode: !model || model.sidebarMode === 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar mode picker.
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 6
            implicitHeight: picker.implicitHeight + 4
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.06)
            Row {
                id: picker
                anchors { fill: parent; margins: 2 }
                Repeater {
                    model: [{ label: "Library", icon: "music.note.list" }, { label: "Discovery", icon: "sparkles" }]
                    delegate: AbstractButton {
                        id: modeButton
                        objectName: "sidebarMode" + modelData.label
                        readonly property bool selected: column.model ? column.model.sidebarMode === index : index === 0
                        width: picker.width / 2
                        implicitHeight: 26
                        onClicked: if (column.model) column.model.selectSidebarMode(index)
                        background: Rectangle {
                            radius: 6
                            color: modeButton.selected ? Theme.alpha(Theme.neonCyan, 0.2) : Qt.rgba(1, 1, 1, 0.04)
                        }
                        contentItem: Row {
                            spacing: 4
                            anchors.centerIn: parent
                            Icon {
                                name: modelData.icon; size: 10
                                color: modeButton.selected ? Theme.neonCyan : Theme.neonTextSecondary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: modelData.label
                                font.pixelSize: 11; font.weight: Font.Medium
                                color: modeButton.selected ? Theme.neonCyan : Theme.neonTextSecondary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }
        }

        // Library: the sidebar, made anew (search, selection mode, selection) each time the
        // mode is entered.
        Loader {
            objectName: "libraryArea"
            visible: column.libraryMode
            active: column.libraryMode && !!column.model
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: TrackLibrarySidebar {
                window: column.model
            }
        }

        // Discovery: the catalogue browser, made anew each time the mode is entered.
        Loader {
            objectName: "discoveryArea"
            visible: !column.libraryMode
            active: !column.libraryMode && !!column.model && !!column.model.discoveryBrowser
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: DiscoveryView {
                model: column.model.discoveryBrowser
            }
        }
    }
}
