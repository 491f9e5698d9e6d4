import QtQuick

// Short notice at the bottom of the window: a success fades by itself, a failure stays until
// dismissed (Esc, Enter or a click).
Rectangle {
    id: toast
    property bool sucesso: true
    property alias texto: rotulo.text

    function mostrar(mensagem, ok) {
        texto = mensagem
        sucesso = ok
        visible = true
        if (ok)
            timer.restart()
        else
            timer.stop()
    }
    function fechar() {
        visible = false
        timer.stop()
    }

    visible: false
    z: 1000
    width: Math.min(parent ? parent.width - 40 : 600, Math.max(320, rotulo.implicitWidth + 80))
    height: rotulo.implicitHeight + 24
    radius: Theme.raio
    color: sucesso ? Theme.sucesso : Theme.erro
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24

    Text {
        id: rotulo
        anchors.left: parent.left
        anchors.right: fecharTexto.left
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        color: "white"
        font.family: Theme.fonte
        font.pointSize: Theme.texto12
        wrapMode: Text.WordWrap
    }
    Text {
        id: fecharTexto
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: toast.sucesso ? "" : "✕"
        color: "white"
        font.pointSize: Theme.texto12
    }
    MouseArea {
        anchors.fill: parent
        onClicked: toast.fechar()
    }
    Timer {
        id: timer
        interval: 3500
        onTriggered: toast.visible = false
    }
}
