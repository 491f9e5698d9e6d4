import QtQuick
import QtQuick.Layouts
import "../../components"

// A titled white panel of the dashboard; what it shows goes inside. The panel keeps the height
// given for its content (`alturaConteudo`) whatever the period brings, so no panel moves when
// rows arrive: rows beyond it scroll inside the panel.
Card {
    id: secao
    property string titulo: ""
    property string vazio: "Sem dados no período."
    property bool semDados: false
    property int alturaConteudo: 180
    default property alias conteudo: corpo.data

    implicitHeight: cabecalho.implicitHeight + alturaConteudo + 14 + 10 + 14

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
    Item {
        id: area
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: cabecalho.bottom
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        height: secao.alturaConteudo
        ColumnLayout {
            id: corpo
            anchors.fill: parent
            spacing: 6
        }
        // The empty notice sits over the content's place, which is empty then.
        Text {
            id: aviso
            objectName: "avisoVazio"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            visible: secao.semDados
            text: secao.vazio
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            color: Theme.textoSecundario
            wrapMode: Text.WordWrap
        }
    }
}
