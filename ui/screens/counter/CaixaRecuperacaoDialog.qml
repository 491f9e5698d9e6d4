import QtQuick
import QtQuick.Layouts
import "../../components"

// Shown at the principal station's start when a cash session was left open by an abrupt end:
// the till is counted, a manager (or the session's own operator) authorises with the password,
// and the session is closed, optionally opening a new one.
Rectangle {
    id: dialogo
    objectName: "caixaRecuperacao"
    property var sessao: ({})
    property var autorizadores: []
    property string erro: ""
    property string etapa: "" // "", "validando", "recuperando"
    property int operadorNovo: 0
    signal concluido(string mensagem)

    function abrir(dados, operador) {
        sessao = dados
        operadorNovo = operador
        erro = ""
        etapa = ""
        campoContado.text = ""
        campoSenha.text = ""
        campoFundo.text = "0,00"
        abrirNova.checked = true
        autorizadores = []
        visible = true
        conPDV.obter_autorizadores_recuperacao(Number(dados.operador_id) || 0)
        campoContado.forceActiveFocus()
    }
    function focar() { campoContado.forceActiveFocus() }
    // "2026-03-07 07:00:00" as "07/03/2026 07:00".
    function quando(t) {
        var m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})/.exec(String(t || ""))
        return m ? m[3] + "/" + m[2] + "/" + m[1] + " " + m[4] + ":" + m[5] : (t || "—")
    }
    function autorizadorId() { return Number(autorizadores[lista.currentIndex].id) }
    function confirmar() {
        if (etapa !== "") return
        if (isNaN(campoContado.valor) || campoContado.valor < 0) {
            erro = "Digite o valor contado na gaveta (ex.: 135,00)."
            campoContado.forceActiveFocus()
            return
        }
        if (abrirNova.checked && (isNaN(campoFundo.valor) || campoFundo.valor < 0)) {
            erro = "Digite o troco do novo caixa (ex.: 100,00)."
            campoFundo.forceActiveFocus()
            return
        }
        if (autorizadores.length === 0 || lista.currentIndex < 0) {
            erro = "Nenhum autorizador disponível."
            return
        }
        if (campoSenha.text.length === 0) {
            erro = "O autorizador deve digitar a senha."
            campoSenha.forceActiveFocus()
            return
        }
        erro = ""
        etapa = "validando"
        conPDV.validar_autorizador_recuperacao(autorizadorId(), campoSenha.text, Number(sessao.operador_id) || 0)
    }
    function falhou(mensagem) {
        etapa = ""
        erro = mensagem
        campoSenha.text = ""
        campoSenha.forceActiveFocus()
    }

    visible: false
    z: 70
    color: Qt.rgba(0, 0, 0, 0.45)
    anchors.fill: parent
    MouseArea { anchors.fill: parent }
    // Esc is this dialog's while it is open, even with a toast in view.
    Keys.onShortcutOverride: function(e) { if (e.key === Qt.Key_Escape) e.accepted = true }
    // Esc postpones: the session stays open and is offered again at the next start.
    Keys.onEscapePressed: if (etapa === "") visible = false

    Connections {
        target: conPDV
        enabled: dialogo.visible
        function onListaAutorizadoresObtida(lista) { dialogo.autorizadores = lista }
        function onAutorizadorValidado(ok, mensagem) {
            if (dialogo.etapa !== "validando") return
            if (!ok) { dialogo.falhou(mensagem); return }
            dialogo.etapa = "recuperando"
            conPDV.recuperar_caixa_apos_queda(Number(dialogo.sessao.sessao_id), campoContado.valor,
                abrirNova.checked ? campoFundo.valor : 0, abrirNova.checked, dialogo.autorizadorId(), mensagem,
                dialogo.operadorNovo)
        }
        function onRecuperacaoCaixaConcluida(ok, mensagem) {
            if (dialogo.etapa !== "recuperando") return
            if (!ok) { dialogo.falhou(mensagem); return }
            dialogo.etapa = ""
            dialogo.visible = false
            dialogo.concluido(mensagem)
        }
    }

    Card {
        anchors.centerIn: parent
        width: 520
        height: coluna.implicitHeight + 40
        ColumnLayout {
            id: coluna
            anchors.fill: parent
            anchors.margins: 20
            spacing: 6
            Text { text: "Caixa aberto após encerramento inesperado"; font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true; color: Theme.erro }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto
                text: "Sessão #" + (dialogo.sessao.sessao_id || "") + " aberta em " + dialogo.quando(dialogo.sessao.data_abertura)
                      + " por " + (dialogo.sessao.operador_nome || ("operador #" + (dialogo.sessao.operador_id || 0)))
                      + " com troco de " + campoContado.dinheiro(dialogo.sessao.valor_inicial || 0) + "."
                      + (dialogo.sessao.ultimo_heartbeat ? " Último registro: " + dialogo.quando(dialogo.sessao.ultimo_heartbeat) + "." : "")
                      + " Conte a gaveta para fechá-la."
            }
            Text {
                objectName: "emUsoRecuperacao"
                visible: !!dialogo.sessao.em_uso
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: Theme.erro
                text: "Esta sessão está em uso " + (dialogo.sessao.em_uso || "") + ": não é uma sobra do encerramento. Esc deixa o caixa aberto."
            }
            Text { text: "Valor contado na gaveta"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            CaixaCampoValor {
                id: campoContado
                objectName: "campoContadoRecuperacao"
                Layout.fillWidth: true
                KeyNavigation.tab: abrirNova
                Keys.onReturnPressed: abrirNova.forceActiveFocus()
                Keys.onEnterPressed: abrirNova.forceActiveFocus()
            }
            RowLayout {
                Layout.fillWidth: true
                AppCheckBox { id: abrirNova; text: "Abrir novo caixa com troco de"; KeyNavigation.tab: campoFundo }
                CaixaCampoValor {
                    id: campoFundo
                    objectName: "campoNovoFundo"
                    Layout.fillWidth: true
                    enabled: abrirNova.checked
                    KeyNavigation.tab: lista
                    Keys.onReturnPressed: lista.forceActiveFocus()
                    Keys.onEnterPressed: lista.forceActiveFocus()
                }
            }
            Text { text: "Autorizador (↑↓ escolhe)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppComboBox {
                id: lista
                objectName: "listaAutorizadoresRecuperacao"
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
                objectName: "campoSenhaRecuperacao"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                Keys.onReturnPressed: dialogo.confirmar()
                Keys.onEnterPressed: dialogo.confirmar()
            }
            MensagemErro { Layout.fillWidth: true; texto: dialogo.erro }
            Text {
                text: dialogo.etapa === "validando" ? "Conferindo a senha..." : dialogo.etapa === "recuperando" ? "Recuperando o caixa..."
                      : "Enter avança e, na senha, confirma · Esc adia (o caixa continua aberto)"
                font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D"
            }
        }
    }
}
