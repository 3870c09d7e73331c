// A switch row: the switch with its title, an optional coloured badge right after it, and a
// description below. It writes only through `toggled`; the caller stores the value.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: row
    property string title
    property string description
    property bool isOn
    property string badge   // empty: no badge
    property color badgeColor: Theme.blue
    signal toggled(bool on)

    spacing: 8
    Layout.fillWidth: true
    opacity: enabled ? 1.0 : 0.45

    RowLayout {
        spacing: 8

        Switch {
            id: control
            objectName: "toggle"
            checked: row.isOn
            onToggled: row.toggled(checked)
            padding: 0
            indicator: Rectangle {
                implicitWidth: 38
                implicitHeight: 22
                x: control.leftPadding
                y: (control.height - height) / 2
                radius: height / 2
                color: control.checked ? Theme.accent : Qt.rgba(1, 1, 1, 0.15)
                Rectangle {
                    x: control.checked ? parent.width - width - 2 : 2
                    y: 2
                    width: 18
                    height: 18
                    radius: 9
                    color: "white"
                }
            }
            contentItem: Text {
                leftPadding: control.indicator.width + 10
                text: row.title
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font.pixelSize: 14
                font.weight: Font.DemiBold
                verticalAlignment: Text.AlignVCenter
            }
        }

        Rectangle {
            objectName: "badge"
            visible: row.badge.length > 0
            implicitWidth: badgeText.implicitWidth + 16
            implicitHeight: badgeText.implicitHeight + 8
            radius: 6
            color: Qt.rgba(row.badgeColor.r, row.badgeColor.g, row.badgeColor.b, 0.2)
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: row.badge
                textFormat: Text.PlainText
                color: row.badgeColor
                font.pixelSize: 11
                font.weight: Font.Medium
            }
        }
    }

    Text {
        Layout.fillWidth: true
        text: row.description
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
}
