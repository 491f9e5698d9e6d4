import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"
import "Inicio.js" as Inicio

// The till's state, always in view on the counter, and its dialogs: F5 opens the till, F6
// withdrawal, F7 supply, F8 close. The page hands its F-keys to tecla(); the dialogs cover
// `areaDialogos` (the page). At the principal station's start it looks for a session left open
// by an abrupt end and offers its recovery.
Rectangle {
    id: painel
    objectName: "caixaPainel"

    property var janela: ApplicationWindow.window
    property Item areaDialogos: parent
    property bool modoAtivo: true
    property bool aberto: false
    property int sessaoId: 0
    property real fundo: 0
    readonly property bool terminal: janela ? janela.modo === "TERMINAL" : false
    readonly property bool ocupado: abertura.visible || movimento.visible || fechamento.visible
                                    || recuperacao.visible || comprovante.visible
    // The same, read from the dialogs themselves: inside a dialog's visibleChanged handler the
    // binding above may not have followed yet.
    function algumAberto() {
        return abertura.visible || movimento.visible || fechamento.visible || recuperacao.visible
                || comprovante.visible
    }
    function liberarSeLivre() {
        if (!algumAberto())
            liberado()
    }
    // The dialogs are closed and the counter may take the focus back.
    signal liberado()
    // The open dialog on top takes the focus (the page is shown again); false when none is open.
    function focarDialogo() {
        if (comprovante.visible) comprovante.focar()
        else if (fechamento.visible) fechamento.focar()
        else if (recuperacao.visible) recuperacao.focar()
        else if (movimento.visible) movimento.focar()
        else if (abertura.visible) abertura.focar()
        else return false
        return true
    }

    function operadorId() {
        if (!janela || !janela.usuario)
            return 0
        var n = parseInt(janela.usuario.id, 10)
        return isNaN(n) ? 0 : n
    }
    function avisar(mensagem, ok) {
        if (janela && janela.mostrarAviso)
            janela.mostrarAviso(mensagem, ok)
    }
    function atualizar() {
        var s = conPDV.verificar_status_caixa()
        modoAtivo = s.modo_ativo === true
        if (terminal) {
            if (modoAtivo)
                conPDV.verificar_status_caixa_async()
            return
        }
        aberto = s.aberto === true
        sessaoId = Number(s.id) || 0
        fundo = Number(s.fundo) || 0
    }
    // F5-F8; true when the key was the till's.
    function tecla(chave) {
        if (chave !== Qt.Key_F5 && chave !== Qt.Key_F6 && chave !== Qt.Key_F7 && chave !== Qt.Key_F8)
            return false
        if (ocupado)
            return true
        if (!modoAtivo) {
            avisar("Controle de caixa desligado nas configurações.", false)
            return true
        }
        if (chave === Qt.Key_F5) {
            if (aberto) avisar("O caixa já está aberto.", false)
            else abertura.abrir()
        } else if (!aberto) {
            avisar("Nenhum caixa aberto: F5 abre o caixa.", false)
        } else if (chave === Qt.Key_F6) {
            movimento.tipo = "SANGRIA"
            movimento.abrir()
        } else if (chave === Qt.Key_F7) {
            movimento.tipo = "SUPRIMENTO"
            movimento.abrir()
        } else {
            fechamento.abrir()
        }
        return true
    }
    function dinheiro(v) { return Theme.dinheiro(v) }

    implicitHeight: 44
    radius: Theme.raio
    color: !modoAtivo ? Theme.desligadoFundo : aberto ? Theme.sucessoFundo : Theme.erroFundo
    border.color: !modoAtivo ? Theme.borda : aberto ? Theme.sucesso : Theme.erro

    Component.onCompleted: {
        atualizar()
        if (!terminal && janela && janela.modo === "PRINCIPAL" && Inicio.primeiraVerificacao())
            conPDV.verificar_recuperacao_caixa()
    }

    Connections {
        target: conPDV
        function onCaixaStatusAlterado(estaAberto, mensagem) {
            if (painel.modoAtivo)
                painel.aberto = estaAberto
            if (!painel.terminal)
                painel.atualizar()
            if (abertura.enviando) {
                if (estaAberto && mensagem.indexOf("sucesso") >= 0) {
                    abertura.enviando = false
                    abertura.visible = false
                    painel.avisar(mensagem, true)
                } else {
                    abertura.falhou(mensagem)
                }
            } else if (fechamento.etapa === "fechando") {
                // Refused or failed with the session still open: the dialog says why and stays;
                // closed without this close's figures (another station closed it): it ends.
                if (estaAberto) fechamento.falhou(mensagem)
                else fechamento.encerrar(mensagem)
            } else if (fechamento.etapa === "fechado") {
                if (mensagem.length > 0 && !estaAberto)
                    painel.avisar("Caixa fechado.", true)
            } else if (recuperacao.visible || recuperacao.etapa !== "") {
                // the recovery dialog reports its own result
            } else if (mensagem.length > 0 && !movimento.visible) {
                painel.avisar(mensagem, estaAberto)
            }
        }
        function onCaixaFechadoDados(dados) {
            fechamento.mostrarFiguras(dados)
            if (!comprovante.visible)
                fechamento.focar()
        }
        function onComprovanteOperacaoGerado(texto) { comprovante.mostrar(texto) }
        function onRecuperacaoCaixaNecessaria(dados) { recuperacao.abrir(dados, painel.operadorId()) }
    }
    Connections {
        target: typeof netClient !== "undefined" ? netClient : null
        ignoreUnknownSignals: true
        function onEventoRecebido(evento, payload) {
            // The switch itself reaches conPDV through RepasseConfiguracao (ui/main.qml).
            if (evento === "CONFIGURACAO_ALTERADA") {
                painel.atualizar()
            } else if (evento === "CAIXA_ALTERADO") {
                painel.atualizar()
            }
        }
    }
    Connections {
        target: typeof principalEventBus !== "undefined" ? principalEventBus : null
        ignoreUnknownSignals: true
        function onEventoLocal(evento, payload) { if (evento === "CAIXA_ALTERADO") painel.atualizar() }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 6
        spacing: 8
        Text {
            objectName: "estadoCaixa"
            Layout.fillWidth: true
            elide: Text.ElideRight
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            font.bold: true
            color: !painel.modoAtivo ? Theme.textoSecundario : painel.aberto ? Theme.sucessoEscuro : Theme.erro
            text: !painel.modoAtivo ? "Controle de caixa desligado"
                  : painel.aberto ? ("CAIXA ABERTO" + (painel.sessaoId > 0 ? " · Sessão #" + painel.sessaoId + " · Troco " + painel.dinheiro(painel.fundo) : ""))
                  : "CAIXA FECHADO · F5 abre o caixa"
        }
        AppButton { text: "F5 Abrir"; primario: false; activeFocusOnTab: false; visible: painel.modoAtivo && !painel.aberto; onClicked: painel.tecla(Qt.Key_F5) }
        AppButton { text: "F6 Sangria"; primario: false; activeFocusOnTab: false; visible: painel.modoAtivo && painel.aberto; onClicked: painel.tecla(Qt.Key_F6) }
        AppButton { text: "F7 Suprimento"; primario: false; activeFocusOnTab: false; visible: painel.modoAtivo && painel.aberto; onClicked: painel.tecla(Qt.Key_F7) }
        AppButton { text: "F8 Fechar caixa"; perigo: true; primario: false; activeFocusOnTab: false; visible: painel.modoAtivo && painel.aberto; onClicked: painel.tecla(Qt.Key_F8) }
    }

    CaixaAberturaDialog {
        id: abertura
        parent: painel.areaDialogos
        onConfirmado: function(v) { conPDV.abrir_caixa(v, painel.operadorId()) }
        onVisibleChanged: if (visible) conPDV.nova_tentativa("OPEN_CASH"); else painel.liberarSeLivre()
    }
    CaixaMovimentoDialog {
        id: movimento
        objectName: "caixaMovimento"
        parent: painel.areaDialogos
        onConcluido: function(m) { painel.avisar(m, true) }
        onVisibleChanged: if (visible) conPDV.nova_tentativa("CASH_MOVEMENT"); else painel.liberarSeLivre()
    }
    CaixaFechamentoDialog {
        id: fechamento
        parent: painel.areaDialogos
        janela: painel.janela
        onConfirmado: function(v) { conPDV.fechar_caixa(v, painel.operadorId()) }
        onVisibleChanged: if (visible) conPDV.nova_tentativa("CLOSE_CASH"); else painel.liberarSeLivre()
    }
    CaixaRecuperacaoDialog {
        id: recuperacao
        parent: painel.areaDialogos
        onConcluido: function(m) { painel.avisar(m, true); painel.atualizar() }
        onVisibleChanged: if (!visible) painel.liberarSeLivre()
    }
    CaixaComprovante {
        id: comprovante
        parent: painel.areaDialogos
        onFechado: {
            if (fechamento.visible) fechamento.focar()
            else if (recuperacao.visible) recuperacao.focar()
            else painel.liberarSeLivre()
        }
    }
}
