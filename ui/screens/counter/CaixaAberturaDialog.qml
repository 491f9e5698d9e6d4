import QtQuick
import QtQuick.Layouts
import "../../components"

// F5: opens the till with its change fund.
Rectangle {
    id: dialogo
    objectName: "caixaAbertura"
    property string erro: ""
    property bool enviando: false
    signal confirmado(real fundo)

    function abrir() {
        erro = ""
        enviando = false
        campo.text = "0,00"
        visible = true
        campo.selectAll()
        campo.forceActiveFocus()
    }
    function focar() { campo.forceActiveFocus() }
    function confirmar() {
        if (enviando) return
        var v = campo.valor
        if (isNaN(v) || v < 0) {
            erro = "Digite o troco inicial (ex.: 100,00)."
            campo.selectAll()
            return
        }
        erro = ""
        enviando = true
        confirmado(v)
    }
    function falhou(mensagem) {
        enviando = false
        erro = mensagem
        campo.forceActiveFocus()
    }

    visible: false
    z: 60
    color: Qt.rgba(0, 0, 0, 0.35)
    anchors.fill: parent
    MouseArea { anchors.fill: parent }
    // Esc is this dialog's while it is open, even with a toast in view.
    Keys.onShortcutOverride: function(e) { if (e.key === Qt.Key_Escape) e.accepted = true }

    Card {
        anchors.centerIn: parent
        width: 440
        height: coluna.implicitHeight + 40
        ColumnLayout {
            id: coluna
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10
            Text { text: "Abrir caixa"; font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true; color: Theme.texto }
            Text { text: "Troco inicial (fundo de caixa)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            CaixaCampoValor {
                id: campo
                objectName: "campoFundo"
                Layout.fillWidth: true
                Keys.onReturnPressed: dialogo.confirmar()
                Keys.onEnterPressed: dialogo.confirmar()
                Keys.onEscapePressed: dialogo.visible = false
            }
            MensagemErro { Layout.fillWidth: true; texto: dialogo.erro }
            Text { text: dialogo.enviando ? "Abrindo..." : "Enter abre o caixa · Esc cancela"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
        }
    }
}
