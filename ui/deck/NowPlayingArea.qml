// The centre column's top: the now-playing card with the logo watermark at its foot. The
// watermark sits in the gap above Up Next, below the card's content, and takes no clicks.
import QtQuick

Item {
    id: area
    property var model: null
    readonly property var controller: model ? model.nowPlaying : null

    NowPlayingView {
        objectName: "nowPlayingCard"
        anchors.fill: parent
        controller: area.controller
    }
    RyvoWatermarkView {
        objectName: "watermark"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: -40 }
        width: 140; height: 140
        logoSize: 128
        isPlaying: area.controller ? area.controller.isPlaying : false
    }
}
