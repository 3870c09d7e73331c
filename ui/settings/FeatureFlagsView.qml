// The content of the settings window: the operating mode, the feature switches, the watch
// connection block, the stem engine's status and the window's commands. Every control reads and
// writes the shared settings through the controller; nothing is kept here but the reset question.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ryvo

Item {
    id: view
    objectName: "featureFlagsView"

    property FeatureFlagsViewModel model: FeatureFlagsViewModel {}
    readonly property var flags: model.flags

    // Re-reads the stem engine and the watch connection each time the window comes on screen.
    function appeared() { model.appeared() }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.backgroundTop }
            GradientStop { position: 1.0; color: Theme.background }
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(1, 1, 1, 0.1)
    }

    ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

        ColumnLayout {
            id: content
            width: scroll.availableWidth
            spacing: 20

            ColumnLayout {
                Layout.topMargin: 20
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 10
                spacing: 8
                Text {
                    text: "Ryvo Settings"
                    color: Theme.textPrimary
                    font.pixelSize: 28
                    font.weight: Font.Bold
                }
                Text {
                    text: "Configure your Ryvo experience"
                    color: Theme.textSecondary
                    font.pixelSize: 13
                }
            }

            Divider { Layout.leftMargin: 20; Layout.rightMargin: 20 }

            ColumnLayout {
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 20
                spacing: 20

                SettingsGroup {
                    objectName: "modeGroup"
                    title: "Ryvo Mode"
                    systemImage: "dial.medium.fill"

                    Text {
                        Layout.fillWidth: true
                        text: "Choose how Ryvo operates. Each mode adds intelligence layers on top of the core AI DJ engine."
                        color: Theme.textSecondary
                        font.pixelSize: 11
                        wrapMode: Text.Wrap
                    }
                    ColumnLayout {
                        spacing: 12
                        Repeater {
                            model: view.model.modes
                            ModeCard {
                                objectName: "modeCard_" + modelData.mode
                                mode: modelData.mode
                                name: modelData.name
                                description: modelData.description
                                symbol: modelData.symbol
                                hasVoiceControl: modelData.hasVoiceControl
                                isSelected: view.flags.ryvoMode === modelData.mode
                                onAction: view.model.selectMode(modelData.mode)
                            }
                        }
                    }
                    Divider { visible: view.model.showHartuCards }
                    Text {
                        visible: view.model.showHartuCards
                        text: "Hartu Mode"
                        color: Theme.textPrimary
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                    RowLayout {
                        objectName: "hartuCards"
                        visible: view.model.showHartuCards
                        spacing: 12
                        Repeater {
                            model: view.model.subModes
                            HartuSubModeCard {
                                objectName: "subModeCard_" + modelData.subMode
                                subMode: modelData.subMode
                                name: modelData.name
                                description: modelData.description
                                symbol: modelData.symbol
                                isSelected: view.flags.hartuSubMode === modelData.subMode
                                onAction: view.model.selectHartuSubMode(modelData.subMode)
                            }
                        }
                    }
                }

                SettingsGroup {
                    objectName: "vocalGroup"
                    title: "Vocal Detection"
                    systemImage: "waveform.circle.fill"

                    FeatureToggle {
                        objectName: "stemToggle"
                        title: "Use Stem-Based Detection"
                        description: "Use Demucs AI to isolate vocals for accurate detection (no false positives from synths)"
                        isOn: view.flags.useStemBasedVocalDetection
                        onToggled: (on) => view.flags.useStemBasedVocalDetection = on
                        badge: view.model.stemBadge
                        badgeColor: view.model.installed ? Theme.green : Theme.orange
                    }
                    InstallationInstructionsView { visible: view.model.showInstallationInstructions }
                    ColumnLayout {
                        objectName: "qualityBlock"
                        visible: view.model.stemPathActive
                        Layout.topMargin: 8
                        spacing: 8
                        Text {
                            text: "Processing Quality"
                            color: Theme.textPrimary
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                        }
                        RowLayout {
                            spacing: 0
                            Repeater {
                                model: [{ "level": "fast", "label": "Fast (2-stem, ~15s)" },
                                        { "level": "balanced", "label": "Balanced (2-stem, ~30s)" },
                                        { "level": "high", "label": "High (4-stem, ~45s)" }]
                                AbstractButton {
                                    objectName: "quality_" + modelData.level
                                    readonly property bool selected: view.flags.stemQualityLevel === modelData.level
                                    implicitWidth: segmentText.implicitWidth + 24
                                    implicitHeight: 26
                                    onClicked: view.flags.stemQualityLevel = modelData.level
                                    background: Rectangle {
                                        color: parent.selected ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(1, 1, 1, 0.06)
                                        border.color: Qt.rgba(1, 1, 1, 0.12)
                                        radius: 5
                                    }
                                    contentItem: Text {
                                        id: segmentText
                                        text: modelData.label
                                        color: Theme.textPrimary
                                        font.pixelSize: 12
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                    }
                                }
                            }
                        }
                        Text {
                            objectName: "qualityCaption"
                            text: view.model.qualityCaption
                            textFormat: Text.PlainText
                            color: Theme.textSecondary
                            font.pixelSize: 11
                        }
                    }
                    Divider {}
                    FeatureToggle {
                        objectName: "cacheToggle"
                        title: "Cache Stem Results"
                        description: "Store processed stems to avoid re-analysis (recommended)"
                        isOn: view.flags.cacheStemResults
                        onToggled: (on) => view.flags.cacheStemResults = on
                    }
                }

                SettingsGroup {
                    objectName: "transitionGroup"
                    title: "Transition Intelligence"
                    systemImage: "arrow.left.arrow.right.circle.fill"

                    FeatureToggle {
                        objectName: "clashToggle"
                        title: "Vocal Clash Detection"
                        description: "Avoid mixing when both tracks have vocals playing"
                        isOn: view.flags.enableVocalClashDetection
                        onToggled: (on) => view.flags.enableVocalClashDetection = on
                        badge: view.model.clashBadge
                        badgeColor: view.model.clashBadge === "Accurate" ? Theme.green : Theme.yellow
                    }
                    Divider { visible: view.model.stemPathActive }
                    FeatureToggle {
                        objectName: "drumToggle"
                        visible: view.model.stemPathActive
                        enabled: view.model.drumRowEnabled
                        title: "Drum-Based Drop Detection"
                        description: "Use isolated drum stem for more accurate drop detection"
                        isOn: view.flags.enableDrumBasedDropDetection
                        onToggled: (on) => view.flags.enableDrumBasedDropDetection = on
                        badge: "Requires 4-stem"
                        badgeColor: Theme.purple
                    }
                }

                SettingsGroup {
                    objectName: "performanceGroup"
                    title: "Performance Mode"
                    systemImage: "slider.horizontal.3"

                    FeatureToggle {
                        objectName: "djModeToggle"
                        title: "DJ Mode"
                        description: "Replace Up Next playlist with the Filter performance pad"
                        isOn: view.flags.djMode
                        onToggled: (on) => view.flags.djMode = on
                        badge: view.flags.djMode ? "Active" : ""
                        badgeColor: Theme.cyan
                    }
                }

                WatchConnectionSection { model: view.model }

                SettingsGroup {
                    objectName: "debugGroup"
                    title: "Debug & Development"
                    systemImage: "ladybug.fill"

                    FeatureToggle {
                        objectName: "verboseToggle"
                        title: "Verbose Logging"
                        description: "Print detailed vocal detection logs to the terminal"
                        isOn: view.flags.debugVocalDetection
                        onToggled: (on) => view.flags.debugVocalDetection = on
                    }
                    Divider {}
                    FeatureToggle {
                        objectName: "saveStemsToggle"
                        title: "Save Stems to Disk"
                        description: "Keep separated stems for manual inspection (uses disk space)"
                        isOn: view.flags.saveStemsForDebugging
                        onToggled: (on) => view.flags.saveStemsForDebugging = on
                        badge: "Uses Storage"
                        badgeColor: Theme.orange
                    }
                }

                SettingsGroup {
                    objectName: "statusGroup"
                    title: "System Status"
                    systemImage: "info.circle.fill"
                    spacing: 12

                    StatusRow { objectName: "methodRow"; label: "Current Method"; value: view.model.currentMethod }
                    StatusRow { objectName: "demucsRow"; label: "Demucs Installed"; value: view.model.demucsStatus }
                    StatusRow { objectName: "confidenceRow"; label: "Confidence Level"; value: view.model.confidenceLevel }
                }

                RowLayout {
                    Layout.topMargin: 8
                    spacing: 16
                    SettingsButton {
                        objectName: "resetButton"
                        text: "Reset to Defaults"
                        symbol: "arrow.counterclockwise"
                        onClicked: resetDialog.open()
                    }
                    SettingsButton {
                        objectName: "refreshButton"
                        text: "Refresh Status"
                        symbol: "arrow.clockwise"
                        onClicked: view.model.refreshStatus()
                    }
                    Item { Layout.fillWidth: true }
                    SettingsButton {
                        objectName: "exportButton"
                        text: "Export Config"
                        symbol: "square.and.arrow.up"
                        prominent: true
                        onClicked: view.model.exportConfiguration()
                    }
                }
            }
        }
    }

    Dialog {
        id: resetDialog
        objectName: "resetDialog"
        anchors.centerIn: parent
        modal: true
        width: 380
        background: Rectangle {
            color: Theme.panel
            radius: Theme.radius
            border.color: Theme.panelBorder
        }
        header: Label {
            text: "Reset to Defaults?"
            padding: 20
            bottomPadding: 4
            color: Theme.textPrimary
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: "This will reset all feature flags to their default values."
            color: Theme.textSecondary
        }
        footer: DialogButtonBox {
            background: null
            SettingsButton { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            SettingsButton {
                objectName: "confirmResetButton"
                text: "Reset"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: { view.model.resetToDefaults(); resetDialog.close() }
            }
        }
    }
}
