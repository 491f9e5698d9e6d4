import QtQuick

// Error text of a form: stays until the next attempt clears it.
Rectangle {
    id: caixa
    property alias texto: rotulo.text
    // Keeps the height of one line while empty, so nothing below moves when a message appears.
    property bool reservarEspaco: false
    visible: rotulo.text.length > 0
    opacity: visible ? 1 : 0
    implicitHeight: rotulo.text.length > 0 ? rotulo.implicitHeight + 16 : (reservarEspaco ? Theme.alturaMensagem + 16 : 0)
    radius: Theme.raio
    color: Theme.erroFundo
    border.color: Theme.erro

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
