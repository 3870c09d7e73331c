// The discovery browser in the sidebar's Discovery mode: header with Filters and Refresh, the search
// field, the filter panel (genre, tempo range, sort order, featured; Apply and Clear), and the list
// of loaded catalogue entries, or a loading or empty state with "Try Again". The model
// (DiscoveryViewModel) holds the rules; this view lays out and forwards the user's actions.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: view
    required property var model
    property bool showingFilters: false

    readonly property color neonCyan: Qt.rgba(0, 0.9, 1, 1)
    readonly property color neonPurple: Qt.rgba(0.7, 0.2, 1, 1)
    readonly property color neonAccent: Qt.rgba(1, 0.2, 0.6, 1)
    readonly property color neonBackground: Qt.rgba(0.05, 0.05, 0.08, 0.85)
    readonly property color textPrimary: "white"
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.7)
    readonly property color textTertiary: Qt.rgba(1, 1, 1, 0.5)

    color: Qt.rgba(0.03, 0.03, 0.05, 0.95)
    implicitWidth: 340

    Component.onCompleted: model.appeared()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header and search.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 12
                Text { text: "✦"; font.pixelSize: 18; color: view.neonPurple }
                Text { text: "Discovery"; font.pixelSize: 14; font.bold: true; color: view.textPrimary }
                Item { Layout.fillWidth: true }
                ToolButton {
                    objectName: "filtersButton"
                    flat: true
                    contentItem: Text {
                        text: view.showingFilters ? "⏷" : "☰"
                        font.pixelSize: 16
                        color: view.model.hasActiveFilters ? view.neonCyan : view.textSecondary
                    }
                    ToolTip.visible: hovered; ToolTip.text: "Filters"
                    onClicked: view.showingFilters = !view.showingFilters
                }
                ToolButton {
                    objectName: "refreshButton"
                    flat: true
                    contentItem: Text { text: "↻"; font.pixelSize: 16; color: view.textSecondary }
                    ToolTip.visible: hovered; ToolTip.text: "Refresh"
                    onClicked: view.model.refresh()
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.bottomMargin: 8
                implicitHeight: searchRow.implicitHeight + 12
                radius: 8
                color: view.neonBackground
                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.leftMargin: 12; anchors.rightMargin: 12
                    spacing: 8
                    Text { text: "⚲"; font.pixelSize: 12; color: view.textSecondary }
                    TextField {
                        id: search
                        objectName: "searchField"
                        Layout.fillWidth: true
                        placeholderText: "Search discovery tracks..."
                        placeholderTextColor: view.textTertiary
                        font.pixelSize: 11
                        color: view.textPrimary
                        background: null
                        text: view.model.searchText
                        onTextEdited: view.model.searchText = text
                    }
                    ToolButton {
                        visible: view.model.searchText !== ""
                        flat: true
                        contentItem: Text { text: "✕"; font.pixelSize: 11; color: view.textSecondary }
                        onClicked: view.model.searchText = ""
                    }
                }
            }
        }

        // Filter panel.
        Rectangle {
            Layout.fillWidth: true
            visible: view.showingFilters
            implicitHeight: visible ? panel.implicitHeight + 16 : 0
            color: Qt.rgba(0.05, 0.05, 0.08, 0.425)
            ColumnLayout {
                id: panel
                anchors.fill: parent
                anchors.margins: 8; anchors.leftMargin: 12; anchors.rightMargin: 12
                spacing: 8
                RowLayout {
                    spacing: 8
                    ColumnLayout {
                        spacing: 2
                        Text { text: "Genre"; font.pixelSize: 9; color: view.textTertiary }
                        TextField {
                            objectName: "genreField"
                            implicitWidth: 80; font.pixelSize: 11; placeholderText: "Genre"
                            text: view.model.filterGenre
                            onTextEdited: view.model.filterGenre = text
                        }
                    }
                    ColumnLayout {
                        spacing: 2
                        Text { text: "BPM"; font.pixelSize: 9; color: view.textTertiary }
                        RowLayout {
                            spacing: 4
                            TextField {
                                objectName: "bpmMinField"
                                implicitWidth: 40; font.pixelSize: 11; placeholderText: "Min"
                                text: view.model.filterBPMMin
                                onTextEdited: view.model.filterBPMMin = text
                            }
                            Text { text: "-"; font.pixelSize: 11; color: view.textTertiary }
                            TextField {
                                objectName: "bpmMaxField"
                                implicitWidth: 40; font.pixelSize: 11; placeholderText: "Max"
                                text: view.model.filterBPMMax
                                onTextEdited: view.model.filterBPMMax = text
                            }
                        }
                    }
                    ColumnLayout {
                        spacing: 2
                        Text { text: "Sort"; font.pixelSize: 9; color: view.textTertiary }
                        ComboBox {
                            objectName: "sortPicker"
                            implicitWidth: 80; font.pixelSize: 11
                            model: view.model.sortNames
                            currentIndex: view.model.filterSort
                            onActivated: (index) => view.model.filterSort = index
                        }
                    }
                    Item { Layout.fillWidth: true }
                    CheckBox {
                        objectName: "featuredCheck"
                        text: "Featured"; font.pixelSize: 11
                        checked: view.model.filterFeaturedOnly
                        onToggled: view.model.filterFeaturedOnly = checked
                    }
                }
                RowLayout {
                    Button {
                        objectName: "applyButton"
                        text: "Apply"; font.pixelSize: 11; highlighted: true
                        palette.button: view.neonCyan
                        onClicked: view.model.applyFilters()
                    }
                    Button {
                        objectName: "clearButton"
                        text: "Clear"; font.pixelSize: 11
                        onClicked: view.model.clearFilters()
                    }
                    Item { Layout.fillWidth: true }
                    Text { text: view.model.loadedCount + " tracks"; font.pixelSize: 10; color: view.textTertiary }
                }
            }
        }

        // Content: loading, list or empty.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                objectName: "loadingState"
                anchors.centerIn: parent
                visible: view.model.content === "loading"
                spacing: 16
                Spinner { anchors.horizontalCenter: parent.horizontalCenter; width: 22; height: 22; color: view.textSecondary }
                Text { text: "Loading Discovery tracks..."; font.pixelSize: 13; color: view.textSecondary }
            }

            ListView {
                id: list
                objectName: "trackList"
                anchors.fill: parent
                visible: view.model.content === "list"
                clip: true
                spacing: 2
                model: view.model
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: DiscoveryTrackRow {
                    required property int index
                    width: ListView.view.width - 12
                    onSelected: view.model.select(index)
                    Component.onCompleted: view.model.rowAppeared(index)
                }
                footer: Item {
                    width: list.width
                    height: view.model.isLoading ? 36 : 0
                    visible: view.model.isLoading
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        Spinner { width: 14; height: 14; color: view.textTertiary }
                        Text { text: "Loading more..."; font.pixelSize: 11; color: view.textTertiary }
                    }
                }
            }

            Column {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: parent.width
                visible: view.model.content === "empty"
                spacing: 12
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "♫"; font.pixelSize: 40; color: view.textTertiary }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "No Discovery Tracks"; font.pixelSize: 14; font.bold: true; color: view.textSecondary
                }
                Text {
                    objectName: "errorText"
                    visible: view.model.errorMessage !== ""
                    width: parent.width - 32
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: view.model.errorMessage; font.pixelSize: 11; color: view.neonAccent
                }
                Button {
                    objectName: "tryAgainButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Try Again"; highlighted: true
                    palette.button: view.neonCyan
                    onClicked: view.model.refresh()
                }
            }
        }
    }
}
