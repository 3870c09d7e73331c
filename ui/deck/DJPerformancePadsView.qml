// The live performance panel (in Up Next's place while DJ mode is on): the effects power switch
// and the FILTER card with the pad, the filter's state, the cutoff the engine set on the playing
// deck's filter and a reset to neutral. `controller` is the FilterPadController.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: panel
    property var controller: null
    readonly property bool effectsOn: controller ? controller.effectsEnabled : false
    readonly property color filterColor: !controller ? Theme.neonCyan
                                         : controller.band === 0 ? Theme.neonPink
                                         : controller.band === 2 ? Theme.neonPurple : Theme.neonCyan

    ColumnLayout {
        anchors.fill: parent
        // 8 around the divider (not 16): the whole FILTER card, its bottom border included, fits
        // under the now-playing card in the default window.
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            // The watermark stands over the header: 8 at the top keeps the whole pad on screen.
            Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.topMargin: 8
            Icon { name: "slider.horizontal.3"; size: 20; color: Theme.neonCyan }
            Text {
                text: "DJ Performance Pads"
                font.pixelSize: 22; font.weight: Font.DemiBold
                color: Theme.neonTextPrimary
            }
            Item { Layout.fillWidth: true }
            AbstractButton {
                objectName: "effectsPower"
                onClicked: if (panel.controller) panel.controller.toggleEffects()
                leftPadding: 12; rightPadding: 12; topPadding: 6; bottomPadding: 6
                background: Rectangle {
                    radius: 6
                    color: panel.effectsOn ? Theme.neonCyan : Theme.alpha(Theme.neonTextSecondary, 0.2 * 0.7)
                }
                contentItem: Row {
                    spacing: 6
                    Icon {
                        name: panel.effectsOn ? "power.circle.fill" : "power.circle"
                        size: 14
                        color: panel.effectsOn ? "white" : Theme.neonTextSecondary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: panel.effectsOn ? "EFFECTS ON" : "EFFECTS OFF"
                        font.pixelSize: 11; font.bold: true
                        color: panel.effectsOn ? "white" : Theme.neonTextSecondary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.alpha(Theme.neonCyan, 0.3) }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 20
                GlassCard {
                    objectName: "filterCard"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 20
                    // The card's padding is the views' default amount, 8: with it the whole pad
                    // fits under the now-playing card in the default window.
                    padding: 8
                    implicitHeight: cardColumn.implicitHeight + 16
                    glowIntensity: 0.3
                    ColumnLayout {
                        id: cardColumn
                        anchors.fill: parent
                        spacing: 12
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                text: "FILTER"
                                font.pixelSize: 13; font.bold: true
                                color: panel.effectsOn ? Theme.neonTextPrimary : Theme.neonTextTertiary
                            }
                            Item { Layout.fillWidth: true }
                            Column {
                                spacing: 2
                                Text {
                                    objectName: "cutoffReadout"
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: panel.controller ? panel.controller.cutoffText : "NEUTRAL"
                                    font.pixelSize: 13; font.bold: true; font.family: "DejaVu Sans Mono"
                                    color: panel.filterColor
                                }
                                Text {
                                    objectName: "filterStatus"
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: panel.controller ? panel.controller.statusText : "OFF"
                                    font.pixelSize: 9; font.weight: Font.Medium
                                    color: Theme.neonTextSecondary
                                }
                            }
                            AbstractButton {
                                objectName: "filterReset"
                                enabled: panel.effectsOn
                                implicitWidth: 24; implicitHeight: 24
                                onClicked: panel.controller.reset()
                                contentItem: Icon { name: "arrow.counterclockwise.circle.fill"; size: 20; color: Theme.neonTextSecondary }
                            }
                        }
                        DJFilterPad {
                            Layout.fillWidth: true
                            controller: panel.controller
                        }
                    }
                }
            }
        }
    }
}
