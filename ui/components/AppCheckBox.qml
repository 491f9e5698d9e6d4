import QtQuick
import QtQuick.Controls.Basic

// Check box with a visible focus ring; Space toggles it.
CheckBox {
    id: caixa
    font.family: Theme.fonte
    font.pointSize: Theme.texto10
    activeFocusOnTab: true

    contentItem: Text {
        text: caixa.text
        font: caixa.font
        color: Theme.texto
        verticalAlignment: Text.AlignVCenter
        leftPadding: caixa.indicator.width + caixa.spacing
        wrapMode: Text.WordWrap
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        color: "transparent"
        radius: Theme.raio
        border.width: caixa.activeFocus ? 2 : 0
        border.color: Theme.foco
    }
}
