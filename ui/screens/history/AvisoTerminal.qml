import QtQuick
import "../../components"

// On a terminal: these records are the terminal's own file, not the principal station's.
Rectangle {
    property bool terminal: false
    property string texto: ""
    visible: terminal
    implicitHeight: visible ? rotulo.implicitHeight + 16 : 0
    radius: Theme.raio
    color: "#FEF5E7"
    border.color: "#B35600"
    Text {
        id: rotulo
        anchors.fill: parent
        anchors.margins: 8
        text: parent.texto
        wrapMode: Text.WordWrap
        font.family: Theme.fonte
        font.pointSize: Theme.texto10
        color: Theme.texto
    }
}
