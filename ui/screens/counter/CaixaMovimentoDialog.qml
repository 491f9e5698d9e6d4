import QtQuick
import QtQuick.Layouts
import "../../components"

// F6 withdrawal (SANGRIA) or F7 supply (SUPRIMENTO): amount, reason, and a manager chosen from
// the list who types the password here. The password is checked first, then the movement is
// recorded.
Rectangle {
    id: dialogo
    property string tipo: "SANGRIA"
    readonly property bool sangria: tipo === "SANGRIA"
    property string erro: ""
    property string etapa: "" // "", "validando", "gravando"
    property var autorizadores: []
    signal concluido(string mensagem)

    function focar() { campoValor.forceActiveFocus() }
    function abrir() {
        erro = ""
        etapa = ""
        campoValor.text = ""
        campoMotivo.text = ""
        campoSenha.text = ""
        autorizadores = []
        visible = true
        conPDV.obter_autorizadores()
        campoValor.forceActiveFocus()
    }
    function confirmar() {
        if (etapa !== "") return
        var v = campoValor.valor
        if (isNaN(v) || !(v > 0)) {
            erro = "Digite um valor maior que zero (ex.: 50,00)."
            campoValor.forceActiveFocus()
            campoValor.selectAll()
            return
        }
        if (autorizadores.length === 0 || lista.currentIndex < 0) {
            erro = "Nenhum administrador ou gerente disponível para autorizar."
            return
        }
        if (campoSenha.text.length === 0) {
            erro = "O autorizador deve digitar a senha."
            campoSenha.forceActiveFocus()
            return
        }
        erro = ""
        etapa = "validando"
        conPDV.validar_autorizador(autorizadorId(), campoSenha.text)
    }
    function autorizadorId() {
        return Number(autorizadores[lista.currentIndex].id)
    }
    function falhou(mensagem) {
        etapa = ""
        erro = mensagem
        campoSenha.text = ""
        campoSenha.forceActiveFocus()
    }

    visible: false
    z: 60
    color: Qt.rgba(0, 0, 0, 0.35)
    anchors.fill: parent
    MouseArea { anchors.fill: parent }
    // Esc is this dialog's while it is open, even with a toast in view.
    Keys.onShortcutOverride: function(e) { if (e.key === Qt.Key_Escape) e.accepted = true }
    Keys.onEscapePressed: if (etapa === "") visible = false

    Connections {
        target: conPDV
        enabled: dialogo.visible
        function onListaAutorizadoresObtida(lista) {
            dialogo.autorizadores = lista
            if (lista.length === 0)
                dialogo.erro = "Nenhum administrador ou gerente disponível para autorizar."
        }
        function onAutorizadorValidado(ok, mensagem) {
            if (dialogo.etapa !== "validando") return
            if (!ok) { dialogo.falhou(mensagem); return }
            dialogo.etapa = "gravando"
            if (dialogo.sangria)
                conPDV.realizar_sangria(campoValor.valor, campoMotivo.text, dialogo.autorizadorId())
            else
                conPDV.realizar_suprimento(campoValor.valor, campoMotivo.text, dialogo.autorizadorId())
        }
        function onSangriaRealizada(ok, mensagem) { if (dialogo.sangria) dialogo.resultado(ok, mensagem) }
        function onSuprimentoRealizado(ok, mensagem) { if (!dialogo.sangria) dialogo.resultado(ok, mensagem) }
    }
    function resultado(ok, mensagem) {
        if (etapa !== "gravando") return
        if (!ok) { falhou(mensagem); return }
        etapa = ""
        visible = false
        concluido(mensagem)
    }

    Card {
        anchors.centerIn: parent
        width: 480
        height: coluna.implicitHeight + 40
        ColumnLayout {
            id: coluna
            anchors.fill: parent
            anchors.margins: 20
            spacing: 8
            Text {
                text: dialogo.sangria ? "Sangria (retirada do caixa)" : "Suprimento (entrada no caixa)"
                font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true; color: Theme.texto
            }
            Text { text: "Valor"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            CaixaCampoValor {
                id: campoValor
                objectName: "campoValorMovimento"
                Layout.fillWidth: true
                KeyNavigation.tab: campoMotivo
                Keys.onReturnPressed: campoMotivo.forceActiveFocus()
                Keys.onEnterPressed: campoMotivo.forceActiveFocus()
            }
            Text { text: "Motivo"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField {
                id: campoMotivo
                objectName: "campoMotivo"
                Layout.fillWidth: true
                placeholderText: dialogo.sangria ? "ex.: depósito no banco" : "ex.: troco"
                KeyNavigation.tab: lista
                Keys.onReturnPressed: lista.forceActiveFocus()
                Keys.onEnterPressed: lista.forceActiveFocus()
            }
            Text { text: "Autorizador (↑↓ escolhe)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppComboBox {
                id: lista
                objectName: "listaAutorizadores"
                Layout.fillWidth: true
                model: dialogo.autorizadores
                textRole: "display"
                KeyNavigation.tab: campoSenha
                Keys.onReturnPressed: campoSenha.forceActiveFocus()
                Keys.onEnterPressed: campoSenha.forceActiveFocus()
            }
            Text { text: "Senha do autorizador"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField {
                id: campoSenha
                objectName: "campoSenhaAutorizador"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                Keys.onReturnPressed: dialogo.confirmar()
                Keys.onEnterPressed: dialogo.confirmar()
            }
            MensagemErro { Layout.fillWidth: true; texto: dialogo.erro }
            Text {
                text: dialogo.etapa === "validando" ? "Conferindo a senha..." : dialogo.etapa === "gravando" ? "Registrando..."
                      : "Enter avança e, na senha, confirma · Esc cancela"
                font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D"
            }
        }
    }
}
