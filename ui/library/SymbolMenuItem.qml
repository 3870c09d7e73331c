import QtQuick
import QtQuick.Controls

// A menu entry with its symbol before the text, as the library's menus show them; a destructive
// entry (a delete) is drawn in red so it stands apart from the harmless ones.
MenuItem {
    id: entry
    property string symbol
    property bool destructive: false
    readonly property color tint: destructive ? "#ff453a" : entry.palette.windowText

    contentItem: Row {
        spacing: 8
        Icon {
            objectName: "entrySymbol"
            name: entry.symbol
            size: 12
            width: 14
            color: entry.tint
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: entry.text
            font: entry.font
            color: entry.tint
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
