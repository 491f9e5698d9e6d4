import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import "components"

// The system log: every captured console line, followed live; copy and clear.
Window {
    id: janela
    title: "Registro do sistema — Zelvorin PDV"
    width: 900
    height: 560
    minimumWidth: 600
    minimumHeight: 360
    color: Theme.fundo
    property int linhasMostradas: 0
    // The window that gets the keyboard back when this one closes.
    property var janelaPrincipal: null

    function recarregar() {
        var texto = logService.get_buffer()
        area.text = texto
        linhasMostradas = texto.length > 0 ? texto.split("\n").length : 0
        area.cursorPosition = area.length
    }

    onVisibleChanged: {
        if (visible) {
            recarregar()
            area.forceActiveFocus()
            ativar.restart()
        } else if (transientParent === null && janelaPrincipal !== null) {
            janelaPrincipal.requestActivate()
        }
    }

    Connections {
        target: logService
        function onNovaLinha(linha) {
            if (!janela.visible)
                return
            // The service keeps 500 lines; reload now and then so the view does not grow forever.
            if (janela.linhasMostradas >= 600) {
                janela.recarregar()
                return
            }
            area.append(linha)
            janela.linhasMostradas += 1
        }
        // A repeated line is counted on the line already shown: the view is read again, at most
        // twice a second, keeping the reader's place unless it was at the end.
        function onLinhaRepetida(linha) {
            if (janela.visible && !recontagem.running)
                recontagem.start()
        }
    }
    Timer {
        id: recontagem
        interval: 500
        onTriggered: {
            const noFim = area.cursorPosition >= area.length - 1
            const posicao = area.cursorPosition
            janela.recarregar()
            if (!noFim)
                area.cursorPosition = Math.min(posicao, area.length)
        }
    }

    // Asks for the keyboard once the window is on screen.
    Timer {
        id: ativar
        interval: 100
        onTriggered: janela.requestActivate()
    }

    FocusScope {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: janela.close()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TextArea {
                id: area
                objectName: "areaLog"
                readOnly: true
                wrapMode: TextEdit.NoWrap
                font.family: Theme.fonteMono
                font.pointSize: Theme.texto10
                color: Theme.texto
                selectByMouse: true
                activeFocusOnTab: true
                background: Rectangle {
                    color: Theme.superficie
                    border.width: area.activeFocus ? 2 : 1
                    border.color: area.activeFocus ? Theme.foco : Theme.bordaCampo
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Text {
                Layout.fillWidth: true
                text: janela.linhasMostradas + " linha(s). Ctrl+Shift+L ou Esc fecha esta janela."
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: Theme.textoSecundario
            }
            AppButton {
                text: "Copiar"
                onClicked: {
                    if (logService.copiar_para_clipboard())
                        resultado.text = "Registro copiado para a área de transferência."
                    else
                        resultado.text = "Nada foi copiado: o registro está vazio ou a área de transferência não está disponível."
                }
            }
            AppButton {
                text: "Limpar"
                primario: false
                onClicked: {
                    logService.limpar()
                    area.text = ""
                    janela.linhasMostradas = 0
                    resultado.text = "Registro limpo."
                }
            }
            AppButton {
                text: "Fechar"
                primario: false
                onClicked: janela.close()
            }
        }
        Text {
            id: resultado
            Layout.fillWidth: true
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            color: Theme.texto
        }
    }
    }
}
