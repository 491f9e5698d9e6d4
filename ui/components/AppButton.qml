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
    font.pointSize: Theme.texto12
    font.bold: true
    activeFocusOnTab: true

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Text {
        text: botao.text
        font: botao.font
        color: !botao.enabled ? Theme.textoDesabilitado
                               : botao.perigo || (botao.primario && botao.down) ? Theme.textoSobreEscura
                               : botao.primario ? Theme.textoSobrePrimaria : Theme.texto
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: Theme.raio
        color: {
            if (!botao.enabled)
                return Theme.desabilitado
            if (botao.perigo)
                return botao.down ? "#962D22" : Theme.erro
            if (botao.primario)
                return botao.down ? Theme.primariaEscura : Theme.primaria
            return botao.down ? Theme.desabilitado : Theme.superficie
        }
        border.width: botao.activeFocus ? 3 : 1
        border.color: botao.activeFocus ? Theme.foco : (botao.primario || botao.perigo ? "transparent" : Theme.bordaCampo)
    }
}
