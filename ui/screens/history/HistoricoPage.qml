import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// History: sales, cash sessions and counter operations, each by period and search.
// Ctrl+1, Ctrl+2 and Ctrl+3 switch tabs.
FocusScope {
    id: pagina
    objectName: "paginaHistorico"
    readonly property bool terminal: conBoot ? conBoot.get_modo() === "TERMINAL" : false
    // The receipt actions waiting for a text or a print result.
    property var origemCupom: null

    Connections {
        target: conHistorico
        function onCupomReemitido(texto) {
            if (pagina.origemCupom)
                pagina.origemCupom.receber(texto)
        }
        function onImpressaoConcluida(ok, mensagem) {
            if (pagina.origemCupom)
                pagina.origemCupom.resultado(ok, mensagem)
        }
        function onPdfSalvo(ok, mensagem) {
            if (pagina.origemCupom)
                pagina.origemCupom.resultado(ok, mensagem)
        }
    }

    // Only while shown: pages stay loaded once opened, and others use the same keys.
    Shortcut { sequence: "Ctrl+1"; enabled: pagina.visible; onActivated: abas.currentIndex = 0 }
    Shortcut { sequence: "Ctrl+2"; enabled: pagina.visible; onActivated: abas.currentIndex = 1 }
    Shortcut { sequence: "Ctrl+3"; enabled: pagina.visible; onActivated: abas.currentIndex = 2 }

    Rectangle {
        anchors.fill: parent
        color: Theme.fundo
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        TabBar {
            id: abas
            objectName: "abasHistorico"
            Layout.fillWidth: true
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            onCurrentIndexChanged: {
                var aba = pilha.children[currentIndex]
                if (aba)
                    aba.forceActiveFocus()
            }
            Repeater {
                model: ["Vendas (Ctrl+1)", "Caixas (Ctrl+2)", "Operações do PDV (Ctrl+3)"]
                delegate: TabButton {
                    id: botaoAba
                    required property string modelData
                    text: modelData
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto12
                    contentItem: Text {
                        text: botaoAba.text
                        font: botaoAba.font
                        color: Theme.texto
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        color: botaoAba.checked ? Theme.superficie : Theme.fundo
                        border.color: botaoAba.activeFocus ? Theme.foco : Theme.borda
                        border.width: botaoAba.activeFocus ? 2 : 1
                        Rectangle {
                            visible: botaoAba.checked
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: 4
                            color: Theme.primaria
                        }
                    }
                }
            }
        }

        StackLayout {
            id: pilha
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: abas.currentIndex
            VendasAba {
                id: vendas
                objectName: "abaVendas"
                focus: true
                onPedidoCupom: function (origem) { pagina.origemCupom = origem }
                onVisualizar: function (texto) { cupom.mostrar(texto) }
                onAviso: function (mensagem, ok) { toast.mostrar(mensagem, ok) }
            }
            CaixasAba {
                id: caixas
                objectName: "abaCaixas"
                terminal: pagina.terminal
            }
            OperacoesAba {
                id: operacoes
                objectName: "abaOperacoes"
                terminal: pagina.terminal
                onPedidoCupom: function (origem) { pagina.origemCupom = origem }
                onVisualizar: function (texto) { cupom.mostrar(texto) }
                onAviso: function (mensagem, ok) { toast.mostrar(mensagem, ok) }
            }
        }
    }

    CupomDialog {
        id: cupom
        objectName: "dialogoCupom"
        parent: pagina
    }

    Toast {
        id: toast
        objectName: "toastHistorico"
        anchors.bottomMargin: 96 // above the list's totals
    }

    // The lists follow the writes that change them: the sales, cash sessions and counter
    // operations of any station (the principal station's processor or a terminal's events) and
    // this station's own counter. A page not in view reloads when it is shown again.
    property bool desatualizada: false
    function seguirEscrita() {
        if (!pagina.visible) {
            pagina.desatualizada = true
            return
        }
        vendas.recarregar()
        caixas.recarregar()
        operacoes.recarregar()
    }
    function eventoDeEscrita(evento) {
        if (evento === "VENDA_REALIZADA" || evento === "VENDA_CANCELADA" || evento === "CAIXA_ALTERADO")
            pagina.seguirEscrita()
    }
    onVisibleChanged: {
        if (visible && desatualizada) {
            desatualizada = false
            seguirEscrita()
        }
    }
    Connections {
        target: typeof principalEventBus !== "undefined" ? principalEventBus : null
        ignoreUnknownSignals: true
        function onEventoLocal(evento, payload) { pagina.eventoDeEscrita(evento) }
    }
    Connections {
        target: typeof netClient !== "undefined" ? netClient : null
        ignoreUnknownSignals: true
        function onEventoRecebido(evento, payload) { pagina.eventoDeEscrita(evento) }
    }
    Connections {
        target: typeof conPDV !== "undefined" ? conPDV : null
        ignoreUnknownSignals: true
        function onVendaFinalizada(ok, mensagem) { if (ok) pagina.seguirEscrita() }
        function onCaixaStatusAlterado(aberto, mensagem) { pagina.seguirEscrita() }
        function onOperacaoRegistrada(ok, mensagem) { if (ok) pagina.seguirEscrita() }
    }

    // Today's records when the page opens.
    Component.onCompleted: {
        vendas.hoje()
        caixas.hoje()
        operacoes.hoje()
    }
}
