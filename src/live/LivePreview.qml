import QtQuick 2.0
import com.morvapps 1.0

Item {
    id: root
    signal doubleClicked()

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    SGVideoView {
        id: videoView
        objectName: "videoView"
        anchors.fill: parent
        camera: globalCamera
        videoActive: true
    }

    Text {
        anchors.centerIn: parent
        color: "white"
        objectName: "waitingText"
        text: qsTr("Waiting for camera data...")
        visible: !videoView.decoding && previewMessage === ""
    }

    // Set by the dialog when the preview ended without the user (the camera disconnected).
    Text {
        anchors.centerIn: parent
        color: "white"
        objectName: "previewMessageText"
        text: previewMessage
        visible: previewMessage !== ""
    }

    MouseArea {
        anchors.fill: parent
        onDoubleClicked: root.doubleClicked()
    }
}
