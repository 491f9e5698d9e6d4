import QtQuick
import QtQuick.Controls.Basic

// Check box with a visible focus ring; Space toggles it.
CheckBox {
    id: caixa
    font.family: Theme.fonte
    font.pointSize: Theme.texto10
    activeFocusOnTab: true

    // A border that shows the box (3:1 on white and on zebra rows); ticked, a dark orange fill.
    indicator: Rectangle {
        implicitWidth: 22
        implicitHeight: 22
        x: caixa.leftPadding
        y: caixa.topPadding + (caixa.availableHeight - height) / 2
        radius: 4
        color: caixa.checked ? Theme.primariaEscura : (caixa.enabled ? Theme.superficie : Theme.zebra)
        border.width: 2
        border.color: caixa.checked ? Theme.primariaEscura : Theme.bordaCampo
        Text {
            anchors.centerIn: parent
            visible: caixa.checkState !== Qt.Unchecked
            text: caixa.checkState === Qt.PartiallyChecked ? "–" : "✓"
            color: Theme.textoSobreEscura
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            font.bold: true
        }
    }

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
