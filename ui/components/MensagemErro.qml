import QtQuick

// Error text of a form: stays until the next attempt clears it.
Rectangle {
    id: caixa
    property alias texto: rotulo.text
    // Keeps the height of one line while empty, so nothing below moves when a message appears.
    property bool reservarEspaco: false
    readonly property bool temTexto: rotulo.text.length > 0
    visible: temTexto || reservarEspaco
    implicitHeight: rotulo.text.length > 0 ? rotulo.implicitHeight + 16 : (reservarEspaco ? Theme.alturaMensagem + 16 : 0)
    radius: Theme.raio
    color: temTexto ? Theme.erroFundo : "transparent"
    border.color: temTexto ? Theme.erro : "transparent"

    Text {
        id: rotulo
        anchors.fill: parent
        anchors.margins: 8
        color: Theme.erroTextoSobreFundo
        font.family: Theme.fonte
        font.pointSize: Theme.texto10
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
    }
}
