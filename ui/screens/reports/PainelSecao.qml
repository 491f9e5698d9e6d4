import QtQuick
import QtQuick.Layouts
import "../../components"

// A titled white panel of the dashboard; what it shows goes inside.
Card {
    id: secao
    property string titulo: ""
    property string vazio: "Sem dados no período."
    property bool semDados: false
    default property alias conteudo: corpo.data

    implicitHeight: cabecalho.implicitHeight + (aviso.visible ? aviso.implicitHeight + 10 : 0) + corpo.implicitHeight + 36

    Text {
        id: cabecalho
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        text: secao.titulo
        font.family: Theme.fonte
        font.pointSize: Theme.texto12
        font.bold: true
        color: Theme.texto
        wrapMode: Text.WordWrap
    }
    // The empty notice sits in the flow above the content, so the panel grows to hold it.
    Text {
        id: aviso
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: cabecalho.bottom
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: visible ? 10 : 0
        height: visible ? implicitHeight : 0
        visible: secao.semDados
        text: secao.vazio
        font.family: Theme.fonte
        font.pointSize: Theme.texto10
        color: "#5F6B6D"
        wrapMode: Text.WordWrap
    }
    ColumnLayout {
        id: corpo
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: aviso.bottom
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        spacing: 6
    }
}
