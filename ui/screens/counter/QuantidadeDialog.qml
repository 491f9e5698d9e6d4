import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"
import "Dinheiro.js" as Dinheiro

// F2: the quantity of the next product added (or of the selected line when one is chosen).
Rectangle {
    id: dialogo
    property string titulo: "Quantidade do próximo item"
    property string erro: ""
    signal confirmado(real quantidade)
    signal cancelado()

    function abrir(tituloNovo, valorInicial) {
        titulo = tituloNovo
        erro = ""
        campo.text = valorInicial
        visible = true
        campo.selectAll()
        campo.forceActiveFocus()
    }
    function focar() { campo.forceActiveFocus() }
    function confirmar() {
        var q = Theme.lerNumero(campo.text)
        if (!(q > 0)) {
            erro = "Digite uma quantidade maior que zero (ex.: 3 ou 0,5)."
            campo.selectAll()
            return
        }
        visible = false
        confirmado(q)
    }

    visible: false
    z: 50
    color: Qt.rgba(0, 0, 0, 0.35)
    anchors.fill: parent
    MouseArea { anchors.fill: parent }
    // Esc is this dialog's while it is open, even with a toast in view.
    Keys.onShortcutOverride: function(e) { if (e.key === Qt.Key_Escape) e.accepted = true }

    Card {
        anchors.centerIn: parent
        width: 420
        height: coluna.implicitHeight + 40
        ColumnLayout {
            id: coluna
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10
            Text {
                text: dialogo.titulo
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
            }
            AppTextField {
                id: campo
                objectName: "campoQuantidade"
                Layout.fillWidth: true
                font.pointSize: Theme.titulo
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                Keys.onReturnPressed: dialogo.confirmar()
                Keys.onEnterPressed: dialogo.confirmar()
                Keys.onEscapePressed: { dialogo.visible = false; dialogo.cancelado() }
            }
            MensagemErro { Layout.fillWidth: true; texto: dialogo.erro }
            Text {
                text: "Enter confirma · Esc cancela"
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: "#5F6B6D"
            }
        }
    }
}
