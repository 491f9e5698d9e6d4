import QtQuick
import QtQuick.Controls.Basic

// Drop-down list with a visible focus ring; arrow keys change the choice.
ComboBox {
    id: lista
    implicitHeight: Theme.alturaControle
    font.family: Theme.fonte
    font.pointSize: Theme.texto12
    activeFocusOnTab: true

    background: Rectangle {
        radius: Theme.raio
        color: Theme.superficie
        border.width: lista.activeFocus ? 2 : 1
        border.color: lista.activeFocus ? Theme.foco : Theme.bordaCampo
    }
}
