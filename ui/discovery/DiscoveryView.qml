// The discovery browser in the sidebar's Discovery mode: header with Filters and Refresh, the search
// field, the filter panel (genre, tempo range, sort order, featured; Apply and Clear), and the list
// of loaded catalogue entries, or a loading or empty state with "Try Again". The model
// (DiscoveryViewModel) holds the rules; this view lays out and forwards the user's actions.
// The panel is laid out for the sidebar's 280 points: the Genre field takes what the tempo range
// and the sort picker leave, and the Featured checkbox sits with Apply and Clear.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: view
    required property var model
    property bool showingFilters: false

    // Text styles, from large to small.
    readonly property int title3: 16
    readonly property int headline: 14
    readonly property int subheadline: 12
    readonly property int caption: 11
    readonly property int caption2: 9

    color: Theme.neonSurface
    implicitWidth: 280

    Component.onCompleted: model.appeared()

    // A small bordered button of the panel; `prominent` fills it with the accent.
    component PanelButton: AbstractButton {
        id: pb
        property bool prominent: false
        property int fontSize: view.caption
        leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
        contentItem: Text {
            text: pb.text
            font.pixelSize: pb.fontSize; font.weight: Font.Medium
            color: pb.prominent ? "black" : Theme.neonTextPrimary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 5
            color: pb.prominent ? Theme.alpha(Theme.neonCyan, pb.down ? 0.7 : 1.0)
                                : Qt.rgba(1, 1, 1, pb.down ? 0.16 : 0.08)
            border.width: pb.prominent ? 0 : 1
            border.color: Qt.rgba(1, 1, 1, 0.18)
        }
    }

    // A plain button showing one icon.
    component IconButton: AbstractButton {
        id: ib
        property string iconName
        property color tint: Theme.neonTextSecondary
        property int size: view.title3
        property string tip: ""
        padding: 4
        contentItem: Icon { name: ib.iconName; size: ib.size; color: ib.tint }
        background: Item {}
        ToolTip.visible: hovered && tip.length > 0
        ToolTip.text: tip
        ToolTip.delay: 500
    }

    // A rounded text field of the panel.
    component PanelField: TextField {
        font.pixelSize: view.caption
        color: Theme.neonTextPrimary
        placeholderTextColor: Theme.neonTextTertiary
        leftPadding: 6; rightPadding: 6; topPadding: 4; bottomPadding: 4
        selectByMouse: true
        background: Rectangle {
            radius: 5
            color: Theme.neonSurface
            border.width: 1
            border.color: parent.activeFocus ? Theme.alpha(Theme.neonCyan, 0.7) : Qt.rgba(1, 1, 1, 0.18)
        }
    }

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
                spacing: 6
                Icon { name: "sparkles"; size: view.title3; color: Theme.neonPurple }
                Text {
                    text: "Discovery"
                    font.pixelSize: view.headline; font.weight: Font.DemiBold
                    color: Theme.neonTextPrimary
                }
                Item { Layout.fillWidth: true }
                IconButton {
                    objectName: "filtersButton"
                    iconName: view.showingFilters ? "line.3.horizontal.decrease.circle.fill" : "line.3.horizontal.decrease.circle"
                    tint: view.model.hasActiveFilters ? Theme.neonCyan : Theme.neonTextSecondary
                    tip: "Filters"
                    onClicked: view.showingFilters = !view.showingFilters
                }
                IconButton {
                    objectName: "refreshButton"
                    iconName: "arrow.clockwise"
                    tip: "Refresh"
                    onClicked: view.model.refresh()
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.bottomMargin: 8
                implicitHeight: searchRow.implicitHeight + 12
                radius: 8
                color: Theme.neonBackground
                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.leftMargin: 12; anchors.rightMargin: 12
                    spacing: 8
                    Icon { name: "magnifyingglass"; size: view.caption; color: Theme.neonTextSecondary }
                    TextField {
                        objectName: "searchField"
                        Layout.fillWidth: true
                        placeholderText: "Search discovery tracks..."
                        placeholderTextColor: Theme.neonTextTertiary
                        font.pixelSize: view.caption
                        color: Theme.neonTextPrimary
                        leftPadding: 0; rightPadding: 0; topPadding: 0; bottomPadding: 0
                        selectByMouse: true
                        background: null
                        text: view.model.searchText
                        onTextEdited: view.model.searchText = text
                    }
                    IconButton {
                        objectName: "clearSearchButton"
                        visible: view.model.searchText !== ""
                        iconName: "xmark.circle.fill"
                        size: view.caption
                        padding: 0
                        onClicked: view.model.searchText = ""
                    }
                }
            }
        }

        // Filter panel, shown and hidden with a short ease-in-out.
        Rectangle {
            id: panelArea
            objectName: "filterPanel"
            Layout.fillWidth: true
            clip: true
            visible: implicitHeight > 0
            implicitHeight: view.showingFilters ? panel.implicitHeight + 16 : 0
            Behavior on implicitHeight { objectName: "panelAnimation"; NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            color: Theme.alpha(Theme.neonBackground, 0.5 * Theme.neonBackground.a)
            ColumnLayout {
                id: panel
                anchors { left: parent.left; right: parent.right; top: parent.top }
                anchors.topMargin: 8; anchors.leftMargin: 12; anchors.rightMargin: 12
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text { text: "Genre"; font.pixelSize: view.caption2; color: Theme.neonTextTertiary }
                        PanelField {
                            objectName: "genreField"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 80
                            Layout.minimumWidth: 50
                            placeholderText: "Genre"
                            text: view.model.filterGenre
                            onTextEdited: view.model.filterGenre = text
                        }
                    }
                    ColumnLayout {
                        spacing: 2
                        Text { text: "BPM"; font.pixelSize: view.caption2; color: Theme.neonTextTertiary }
                        RowLayout {
                            spacing: 4
                            PanelField {
                                objectName: "bpmMinField"
                                Layout.preferredWidth: 40
                                placeholderText: "Min"
                                text: view.model.filterBPMMin
                                onTextEdited: view.model.filterBPMMin = text
                            }
                            Text { text: "-"; font.pixelSize: view.caption; color: Theme.neonTextTertiary }
                            PanelField {
                                objectName: "bpmMaxField"
                                Layout.preferredWidth: 40
                                placeholderText: "Max"
                                text: view.model.filterBPMMax
                                onTextEdited: view.model.filterBPMMax = text
                            }
                        }
                    }
                    ColumnLayout {
                        spacing: 2
                        Text { text: "Sort"; font.pixelSize: view.caption2; color: Theme.neonTextTertiary }
                        ComboBox {
                            id: sortPicker
                            objectName: "sortPicker"
                            Layout.preferredWidth: 80
                            implicitHeight: 24
                            font.pixelSize: view.caption
                            model: view.model.sortNames
                            currentIndex: view.model.filterSort
                            onActivated: (index) => view.model.filterSort = index
                            background: Rectangle {
                                radius: 5
                                color: Theme.neonSurface
                                border.width: 1
                                border.color: Qt.rgba(1, 1, 1, 0.18)
                            }
                            indicator: Icon {
                                x: sortPicker.width - width - 6
                                anchors.verticalCenter: parent.verticalCenter
                                name: "chevron.down"; size: 8; color: Theme.neonTextSecondary
                            }
                            contentItem: Text {
                                leftPadding: 6
                                rightPadding: 16
                                text: sortPicker.displayText
                                font: sortPicker.font
                                color: Theme.neonTextPrimary
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                    spacing: 6
                    PanelButton {
                        objectName: "applyButton"
                        text: "Apply"; prominent: true
                        onClicked: view.model.applyFilters()
                    }
                    PanelButton {
                        objectName: "clearButton"
                        text: "Clear"
                        onClicked: view.model.clearFilters()
                    }
                    CheckBox {
                        id: featured
                        objectName: "featuredCheck"
                        text: "Featured"
                        font.pixelSize: view.caption
                        padding: 0
                        spacing: 4
                        checked: view.model.filterFeaturedOnly
                        onToggled: view.model.filterFeaturedOnly = checked
                        indicator: Rectangle {
                            x: featured.leftPadding
                            anchors.verticalCenter: parent.verticalCenter
                            width: 13; height: 13; radius: 3
                            color: featured.checked ? Theme.neonCyan : Theme.neonSurface
                            border.width: featured.checked ? 0 : 1
                            border.color: Qt.rgba(1, 1, 1, 0.35)
                            Icon {
                                anchors.centerIn: parent
                                visible: featured.checked
                                name: "checkmark"; size: 9; color: "black"
                            }
                        }
                        contentItem: Text {
                            leftPadding: featured.indicator.width + featured.spacing
                            text: featured.text
                            font: featured.font
                            color: Theme.neonTextSecondary
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "trackCountText"
                        text: view.model.loadedCountText
                        font.pixelSize: view.caption2
                        color: Theme.neonTextTertiary
                    }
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
                Spinner {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 22; height: 22; color: Theme.neonTextSecondary
                }
                Text {
                    text: "Loading Discovery tracks..."
                    font.pixelSize: view.subheadline; color: Theme.neonTextSecondary
                }
            }

            ListView {
                id: list
                objectName: "trackList"
                anchors.fill: parent
                anchors.leftMargin: 6
                visible: view.model.content === "list"
                clip: true
                spacing: 2
                model: view.model
                ScrollBar.vertical: NeonScrollBar { width: 6 }
                delegate: DiscoveryTrackRow {
                    required property int index
                    width: ListView.view.width - 8
                    onSelected: view.model.select(index)
                    Component.onCompleted: view.model.rowAppeared(index)
                }
                footer: Item {
                    objectName: "loadingMoreFooter"
                    width: list.width
                    height: view.model.isLoading ? 36 : 0
                    visible: view.model.isLoading
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        Spinner { width: 14; height: 14; color: Theme.neonTextTertiary }
                        Text { text: "Loading more..."; font.pixelSize: view.caption; color: Theme.neonTextTertiary }
                    }
                }
            }

            Column {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: parent.width
                visible: view.model.content === "empty"
                spacing: 12
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "music.note.tv"; size: 40; color: Theme.neonTextTertiary
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "No Discovery Tracks"
                    font.pixelSize: view.headline; font.weight: Font.DemiBold
                    color: Theme.neonTextSecondary
                }
                Text {
                    objectName: "errorText"
                    visible: view.model.errorMessage !== ""
                    width: parent.width - 32
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: view.model.errorMessage
                    font.pixelSize: view.caption; color: Theme.neonAccent
                }
                PanelButton {
                    objectName: "tryAgainButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Try Again"; prominent: true
                    fontSize: view.subheadline
                    topPadding: 6; bottomPadding: 6; leftPadding: 14; rightPadding: 14
                    onClicked: view.model.refresh()
                }
            }
        }
    }
}
