import QtQuick

// Error text of a form: stays until the next attempt clears it.
Rectangle {
    id: caixa
    property alias texto: rotulo.text
    visible: rotulo.text.length > 0
    implicitHeight: visible ? rotulo.implicitHeight + 16 : 0
    radius: Theme.raio
    color: "#FDEDEC"
    border.color: Theme.erro

    Text {
        id: rotulo
        anchors.fill: parent
        anchors.margins: 8
        color: Theme.erro
        font.family: Theme.fonte
        font.pointSize: Theme.texto10
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
    }
}
