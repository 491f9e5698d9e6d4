import QtQuick
import QtQuick.Controls.Basic

// Text field of every form.
TextField {
    id: campo
    implicitHeight: Theme.alturaControle
    font.family: Theme.fonte
    font.pointSize: Theme.texto12
    color: Theme.texto
    placeholderTextColor: Theme.textoSecundario
    selectByMouse: true
    activeFocusOnTab: true
    leftPadding: 10

    background: Rectangle {
        radius: Theme.raio
        color: campo.enabled ? Theme.superficie : Theme.zebra
        border.width: campo.activeFocus ? 2 : 1
        border.color: campo.activeFocus ? Theme.foco : Theme.bordaCampo
    }
}
