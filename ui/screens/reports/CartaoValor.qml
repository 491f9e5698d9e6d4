import QtQuick
import QtQuick.Layouts
import "../../components"

// One figure of the dashboard: a caption and a large value.
Card {
    id: cartao
    property string titulo: ""
    property string valor: ""
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    implicitHeight: 96
    Rectangle { width: 5; height: parent.height - 20; anchors.verticalCenter: parent.verticalCenter; x: 0; color: Theme.primaria; radius: 2 }
    Column {
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 16
        spacing: 4
        Text { width: parent.width; text: cartao.titulo; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: "#5F6B6D" }
        Text { width: parent.width; text: cartao.valor; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.tituloGrande; font.bold: true; color: Theme.texto }
    }
}
