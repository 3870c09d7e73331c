// The scrolling part of a genre sheet over its GenreSheetModel: "Select Genre", the grid of every
// known genre (as many columns of at least 120 points as fit) closed by the Custom chip, and,
// while Custom is open, the field for a new genre. Return in the field takes the typed name.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ScrollView {
    id: chooser
    property var sheetModel: null
    property bool wrapNames: false
    property color starColor: Theme.orange
    readonly property bool fieldHasFocus: customField.activeFocus

    readonly property int columns: Math.max(1, Math.floor((grid.width + grid.spacing) / (120 + grid.spacing)))
    readonly property real cellWidth: (grid.width - (columns - 1) * grid.spacing) / columns

    clip: true
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

    ColumnLayout {
        width: chooser.availableWidth
        spacing: 12

        Text {
            Layout.leftMargin: 16
            Layout.topMargin: 8
            text: "Select Genre"
            color: Theme.neonTextSecondary
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }

        Flow {
            id: grid
            objectName: "genreGrid"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8
            Repeater {
                model: chooser.sheetModel ? chooser.sheetModel.genres : []
                delegate: GenreButton {
                    objectName: "genre:" + modelData.name
                    width: chooser.cellWidth
                    genre: modelData.name
                    isCustom: modelData.isCustom
                    isSelected: chooser.sheetModel.selectedGenre === modelData.name
                    starColor: chooser.starColor
                    wrapName: chooser.wrapNames
                    onClicked: chooser.sheetModel.chooseGenre(modelData.name)
                }
            }
            GenreButton {
                objectName: "customChip"
                width: chooser.cellWidth
                genre: "Custom"
                leadingIcon: "plus.circle.fill"
                isSelected: chooser.sheetModel ? chooser.sheetModel.showingCustomField : false
                onClicked: {
                    chooser.sheetModel.toggleCustomField()
                    if (chooser.sheetModel.showingCustomField) customField.forceActiveFocus()
                }
            }
        }

        Rectangle {
            objectName: "customPanel"
            visible: chooser.sheetModel ? chooser.sheetModel.showingCustomField : false
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: panel.implicitHeight + 16
            radius: 8
            color: Theme.alpha(Theme.neonCyan, 0.05)
            ColumnLayout {
                id: panel
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 16 }
                spacing: 8
                Text { text: "Enter Custom Genre"; color: Theme.neonTextSecondary; font.pixelSize: 11 }
                TextField {
                    id: customField
                    objectName: "customGenreField"
                    Layout.fillWidth: true
                    placeholderText: "e.g., Melodic Techno"
                    text: chooser.sheetModel ? chooser.sheetModel.customGenreInput : ""
                    onTextEdited: chooser.sheetModel.customGenreInput = text
                    Keys.onReturnPressed: (event) => { chooser.sheetModel.submitCustomField(); event.accepted = true }
                    Keys.onEnterPressed: (event) => { chooser.sheetModel.submitCustomField(); event.accepted = true }
                }
            }
        }

        Item { implicitHeight: 8 }
    }
}
