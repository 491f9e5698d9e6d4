import QtQuick
import QtQuick.Controls.Basic

// Button used by every screen: Enter, Return and Space press it; the focus ring is always visible.
Button {
    id: botao
    property bool primario: true
    property bool perigo: false

    implicitHeight: Theme.alturaControle
    implicitWidth: Math.max(120, contentItem.implicitWidth + 32)
    font.family: Theme.fonte
    font.pointSize: Theme.texto10
    font.bold: true
    activeFocusOnTab: true

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Text {
        text: botao.text
        font: botao.font
        color: !botao.enabled ? Theme.textoSecundario : (botao.primario ? "white" : Theme.texto)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: Theme.raio
        color: {
            if (!botao.enabled)
                return Theme.borda
            if (botao.perigo)
                return botao.down ? "#962D22" : Theme.erro
            if (botao.primario)
                return botao.down ? Theme.primariaEscura : Theme.primaria
            return botao.down ? Theme.borda : Theme.superficie
        }
        border.width: botao.activeFocus ? 3 : 1
        border.color: botao.activeFocus ? Theme.foco : (botao.primario ? "transparent" : Theme.borda)
    }
}
