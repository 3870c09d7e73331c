// The right column: mixing style, mix mode, where the next tracks come from, the track play
// duration, the stem server card, the AI DJ status card and the mix recording card with its
// alerts. The three choices are the window's state (`model`); the cards read their controllers.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: panel
    property var model: null
    readonly property var settings: model ? model.djSettings : null
    readonly property var recording: model ? model.recording : null
    signal openSettings()
    color: Theme.neonBackground

    component SectionTitle: Text {
        color: Theme.neonTextPrimary
        font.pixelSize: 13; font.weight: Font.DemiBold
    }
    component GradientLine: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 12; Layout.rightMargin: 12
        implicitHeight: 1
        opacity: 0.3
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Theme.neonCyan }
            GradientStop { position: 0.5; color: Theme.neonPurple }
            GradientStop { position: 1.0; color: Theme.neonPink }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 44
            color: Theme.neonSurface
            RowLayout {
                anchors { fill: parent; margins: 12 }
                Text { text: "DJ Settings"; color: Theme.neonTextPrimary; font.pixelSize: 15; font.weight: Font.DemiBold }
                Item { Layout.fillWidth: true }
                AbstractButton {
                    objectName: "openSettingsButton"
                    implicitWidth: 18; implicitHeight: 18
                    ToolTip.visible: hovered
                    ToolTip.text: "Open Ryvo Settings"
                    onClicked: panel.openSettings()
                    contentItem: Icon { name: "gearshape.fill"; size: 14; color: Theme.neonCyan }
                }
            }
        }
        NeonDivider { Layout.fillWidth: true }
        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth
                spacing: 20

                // Mixing style.
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 12
                    spacing: 12
                    SectionTitle { text: "Mixing Style" }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: [{ icon: "water.waves", label: "Intelligent Crossfade", value: 0, accent: Theme.neonCyan },
                                    { icon: "dial.high", label: "DJ Mix", value: 1, accent: Theme.neonPurple }]
                            delegate: AbstractButton {
                                id: intensityButton
                                objectName: "intensity" + modelData.value
                                readonly property bool selected: panel.model ? panel.model.mixingIntensity === modelData.value : false
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                implicitHeight: 32
                                onClicked: panel.model.selectMixingIntensity(modelData.value)
                                background: Rectangle {
                                    radius: 8
                                    color: intensityButton.selected ? Theme.alpha(modelData.accent, 0.2) : Theme.alpha(Theme.neonBackground, 0.3 * 0.85)
                                    border.width: 1
                                    border.color: intensityButton.selected ? Theme.alpha(modelData.accent, 0.8) : Theme.alpha(Theme.neonTextTertiary, 0.3 * 0.5)
                                }
                                // The button sizes its content item to itself; the row is centred inside.
                                contentItem: Item {
                                    Row {
                                        spacing: 6
                                        anchors.centerIn: parent
                                        Icon { name: modelData.icon; size: 11; color: intensityButton.selected ? modelData.accent : Theme.neonTextSecondary; anchors.verticalCenter: parent.verticalCenter }
                                        Text {
                                            text: modelData.label
                                            font.pixelSize: 10; font.weight: Font.Medium
                                            color: intensityButton.selected ? modelData.accent : Theme.neonTextSecondary
                                            anchors.verticalCenter: parent.verticalCenter
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        font.pixelSize: 10
                        color: Theme.neonTextTertiary
                        text: panel.model && panel.model.mixingIntensity === 0
                              ? "Smart crossfades with tail trimming. Ideal for casual listening."
                              : "Full DJ mixing with beat sync, EQ & vocal dodge."
                    }
                }

                // Mix mode.
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12; Layout.rightMargin: 12
                    spacing: 12
                    SectionTitle { text: "Mix Mode" }
                    Repeater {
                        model: [{ title: "Current Playlist", value: 0, accent: Theme.neonCyan },
                                { title: "All Playlists", value: 1, accent: Theme.neonPurple }]
                        delegate: SettingsChoiceButton {
                            objectName: "mixMode" + modelData.value
                            title: modelData.title
                            symbol: "music.note.list"
                            accent: modelData.accent
                            isSelected: panel.model ? panel.model.mixingMode === modelData.value : false
                            onClicked: panel.model.selectMixingMode(modelData.value)
                        }
                    }
                }

                // Active playlist.
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12; Layout.rightMargin: 12
                    id: activeSection
                    spacing: 12
                    readonly property bool expanded: panel.settings ? panel.settings.expanded : false
                    SectionTitle { text: "Active Playlist" }
                    Rectangle {
                        objectName: "sourceCard"
                        Layout.fillWidth: true
                        implicitHeight: sourceRow.implicitHeight + 20
                        radius: 8
                        color: activeSection.expanded ? Qt.rgba(1, 0.23, 0.19, 0.08) : Theme.neonSurface
                        border.width: 0.5
                        border.color: activeSection.expanded ? Qt.rgba(1, 0.23, 0.19, 0.3) : "transparent"
                        RowLayout {
                            id: sourceRow
                            anchors { fill: parent; leftMargin: 12; rightMargin: 12; topMargin: 10; bottomMargin: 10 }
                            Icon {
                                name: activeSection.expanded ? "heart.fill" : "music.note.list"
                                size: 16
                                color: activeSection.expanded ? "#ff3b30" : Theme.neonCyan
                            }
                            Column {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    objectName: "sourceName"
                                    width: parent.width
                                    elide: Text.ElideRight
                                    text: panel.settings ? (panel.settings.expanded ? "Workout Mode (All Tracks)" : panel.settings.sourceName) : "All Playlists"
                                    font.pixelSize: 13; font.weight: Font.Medium
                                    color: Theme.neonTextPrimary
                                }
                                Text {
                                    visible: panel.settings ? panel.settings.expanded : false
                                    text: panel.settings ? panel.settings.wasLine : ""
                                    font.pixelSize: 10
                                    color: Qt.rgba(1, 0.23, 0.19, 0.7)
                                }
                            }
                        }
                    }
                    Text {
                        objectName: "sourceNote"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        wrapMode: Text.WordWrap
                        text: panel.settings ? panel.settings.noteLine : ""
                        font.pixelSize: 10
                        color: activeSection.expanded ? Qt.rgba(1, 0.23, 0.19, 0.7) : Theme.neonTextSecondary
                    }
                }

                // Track play duration.
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12; Layout.rightMargin: 12
                    spacing: 12
                    SectionTitle { text: "Track Play Duration" }
                    Repeater {
                        model: ["Quick Mix (25%)", "Short Play (40%)", "Normal (55%)", "Extended (75%)"]
                        delegate: SettingsChoiceButton {
                            objectName: "speed" + index
                            title: modelData
                            symbol: "checkmark.circle.fill"
                            accent: Theme.neonPink
                            isSelected: panel.model ? panel.model.transitionSpeed === index : false
                            onClicked: panel.model.selectTransitionSpeed(index)
                        }
                    }
                    // Only DJ Mix leaves a track at these shares; Intelligent Crossfade plays each
                    // track to its musical end. Said here, so the choice is not taken for broken.
                    Text {
                        objectName: "playDurationNote"
                        Layout.fillWidth: true
                        visible: panel.model ? panel.model.mixingIntensity === 0 : false
                        text: "Used by DJ Mix. Intelligent Crossfade plays each track to its musical end."
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        font.pixelSize: 10
                        color: Theme.neonTextTertiary
                    }
                }

                GradientLine {}

                // Stem server.
                GlassCard {
                    objectName: "stemServerCard"
                    Layout.fillWidth: true
                    Layout.leftMargin: 12; Layout.rightMargin: 12
                    glowIntensity: 0.4
                    implicitHeight: stemColumn.implicitHeight + 32
                    ColumnLayout {
                        id: stemColumn
                        anchors.fill: parent
                        spacing: 12
                        RowLayout {
                            Icon { name: "cpu"; size: 13; color: Theme.neonPurple }
                            SectionTitle { text: "Stem Server" }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Text { text: "Status:"; font.pixelSize: 11; color: Theme.neonTextSecondary }
                            Item { Layout.fillWidth: true }
                            Rectangle {
                                width: 8; height: 8; radius: 4
                                readonly property int state: panel.settings ? panel.settings.serverState : 1
                                color: state === 0 ? "#ff3b30" : state === 2 ? "#ffcc00" : state === 3 ? Theme.neonGreen : Theme.neonTextTertiary
                            }
                            Text {
                                objectName: "serverStatus"
                                text: panel.settings ? panel.settings.serverText : "Stopped"
                                font.pixelSize: 11; color: Theme.neonTextPrimary
                                elide: Text.ElideRight
                                Layout.maximumWidth: 170
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Text { text: "Stem Detection:"; font.pixelSize: 11; color: Theme.neonTextSecondary }
                            Item { Layout.fillWidth: true }
                            Text {
                                readonly property bool on: panel.settings ? panel.settings.stemDetection : false
                                text: on ? "Enabled" : "Disabled"
                                font.pixelSize: 11
                                color: on ? Theme.neonGreen : Theme.neonTextTertiary
                            }
                        }
                        AbstractButton {
                            objectName: "restartServer"
                            visible: panel.settings ? panel.settings.stemDetection : false
                            Layout.fillWidth: true
                            implicitHeight: 26
                            onClicked: panel.settings.restartServer()
                            background: Rectangle { radius: 6; color: Theme.neonSurface }
                            contentItem: Item {
                                Row {
                                    anchors.centerIn: parent
                                    spacing: 6
                                    Icon { name: "arrow.clockwise"; size: 11; color: Theme.neonCyan; anchors.verticalCenter: parent.verticalCenter }
                                    Text { text: "Restart Server"; font.pixelSize: 11; color: Theme.neonCyan; anchors.verticalCenter: parent.verticalCenter }
                                }
                            }
                        }
                    }
                }

                GradientLine {}

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    GlassCard {
                        objectName: "aiStatusCard"
                        Layout.fillWidth: true
                        Layout.leftMargin: 12; Layout.rightMargin: 12
                        glowIntensity: 0.4
                        implicitHeight: aiColumn.implicitHeight + 32
                        ColumnLayout {
                            id: aiColumn
                            anchors.fill: parent
                            spacing: 12
                            RowLayout {
                                Icon { name: "info.circle.fill"; size: 13; color: Theme.neonGreen }
                                SectionTitle { text: "AI DJ Status" }
                            }
                            InfoRow {
                                icon: "waveform"; label: "Audio Analysis"
                                value: panel.settings ? panel.settings.analysisStatus : "Idle"
                                color: panel.settings && panel.settings.analysisActive ? Theme.neonCyan : Theme.neonTextTertiary
                            }
                            InfoRow {
                                icon: "music.note.list"; label: "Queue Mode"
                                value: panel.settings ? panel.settings.queueStatus : "Manual"
                                color: panel.settings && panel.settings.queueActive ? Theme.neonPurple : Theme.neonTextTertiary
                            }
                            InfoRow {
                                icon: "chart.line.uptrend.xyaxis"; label: "Energy Match"
                                value: panel.settings ? panel.settings.energyStatus : "Off"
                                color: panel.settings && panel.settings.energyActive ? Theme.neonPink : Theme.neonTextTertiary
                            }
                        }
                    }
                    GlassCard {
                        id: recCard
                        objectName: "recordingCard"
                        Layout.fillWidth: true
                        Layout.leftMargin: 12; Layout.rightMargin: 12
                        glowIntensity: 0.4
                        implicitHeight: recRow.implicitHeight + 32
                        readonly property bool recordingNow: panel.recording ? panel.recording.isRecording : false
                        RowLayout {
                            id: recRow
                            anchors.fill: parent
                            Icon {
                                name: "record.circle.fill"; size: 18
                                color: recCard.recordingNow ? "#ff3b30" : Theme.neonTextSecondary
                            }
                            SectionTitle { text: "Mix Recording" }
                            Item { Layout.fillWidth: true }
                            Text {
                                objectName: "recordingElapsed"
                                visible: recCard.recordingNow
                                text: panel.recording ? panel.recording.elapsedText : ""
                                font.pixelSize: 11; font.weight: Font.Medium
                                color: "#ff3b30"
                            }
                            AbstractButton {
                                id: recButton
                                objectName: "recordButton"
                                readonly property color c: recCard.recordingNow ? Theme.neonPink : Theme.neonCyan
                                onClicked: panel.recording.toggleRecording()
                                leftPadding: 12; rightPadding: 12; topPadding: 6; bottomPadding: 6
                                background: Rectangle { radius: 6; color: Theme.alpha(recButton.c, 0.2) }
                                contentItem: Text {
                                    text: recCard.recordingNow ? "Stop" : "Start"
                                    font.pixelSize: 11; font.weight: Font.DemiBold
                                    color: recButton.c
                                }
                            }
                        }
                    }
                }
                Item { implicitHeight: 20 }
            }
        }
    }

    // The recording's alerts tell and wait for OK without blocking the window: the menus, Quit and
    // the mix stay in reach while one is shown (a modal one kept Quit from working).
    component RecordingAlert: Dialog {
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: false
        closePolicy: Popup.NoAutoClose
    }
    RecordingAlert {
        id: savedAlert
        objectName: "recordingSavedAlert"
        title: "Recording Saved"
        visible: panel.recording ? panel.recording.showingRecordingSaved : false
        Label { text: panel.recording ? panel.recording.savedMessage : "" }
        footer: DialogButtonBox {
            Button { text: "Open Folder"; onClicked: { panel.recording.openFolder(); panel.recording.dismissSaved() } }
            Button { text: "OK"; onClicked: panel.recording.dismissSaved() }
        }
    }
    RecordingAlert {
        objectName: "recordingErrorAlert"
        title: panel.recording ? panel.recording.errorTitle : "Recording Not Saved"
        visible: panel.recording ? panel.recording.errorMessage.length > 0 : false
        Label { text: panel.recording ? panel.recording.errorMessage : "" }
        footer: DialogButtonBox {
            Button { text: "OK"; onClicked: panel.recording.dismissError() }
        }
    }
}
