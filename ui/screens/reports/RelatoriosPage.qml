import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"
import "../history" as Historico

// Reports: the management dashboard of a period and the export of the six reports.
// Keys: Ctrl+1..Ctrl+5 choose the period (hoje, semana, mês, ano, tudo), Ctrl+E and Ctrl+D switch
// between export and dashboard, Ctrl+R opens the full product ranking.
FocusScope {
    id: pagina
    objectName: "paginaRelatorios"
    property string periodo: "hoje"
    property bool exportando: aba.currentIndex === 1
    property var dados: ({})
    property string erro: ""
    readonly property bool terminal: typeof conBoot !== "undefined" && conBoot !== null && conBoot.get_modo() === "TERMINAL"
    readonly property var cards: dados.cards || ({ faturamento: 0, vendas: 0, ticket_medio: 0 })

    readonly property var periodos: [
        { chave: "hoje", titulo: "Hoje" },
        { chave: "semana", titulo: "Semana" },
        { chave: "mes", titulo: "Mês" },
        { chave: "ano", titulo: "Ano" },
        { chave: "tudo", titulo: "Tudo" }
    ]
    readonly property string periodoTexto: {
        switch (periodo) {
        case "hoje": return "hoje"
        case "semana": return "últimos 7 dias"
        case "mes": return "últimos 30 dias"
        case "ano": return "este ano"
        default: return "todo o período"
        }
    }
    readonly property var horas: ["00h", "01h", "02h", "03h", "04h", "05h", "06h", "07h", "08h", "09h", "10h", "11h",
        "12h", "13h", "14h", "15h", "16h", "17h", "18h", "19h", "20h", "21h", "22h", "23h"]

    function dinheiro(v) { return Theme.dinheiro(v) }
    function escolherPeriodo(chave) {
        periodo = chave
        aba.currentIndex = 0
        carregar()
    }
    function carregar() {
        erro = ""
        conRelatorios.carregar_dashboard(periodo)
    }
    function abrirRanking() {
        conRelatorios.carregar_ranking_completo(periodo)
    }
    function abrirCliente(id) {
        dialogoCliente.erro = ""
        dialogoCliente.detalhes = ({})
        dialogoCliente.aguardando = true
        conRelatorios.buscar_detalhes_cliente(id)
    }

    // Tab into a panel below the fold scrolls the dashboard to it.
    readonly property Item itemFocado: Window.activeFocusItem
    onItemFocadoChanged: mostrarFoco(itemFocado)
    function mostrarFoco(item) {
        if (!item || !painel.visible)
            return
        var p = item
        while (p && p !== colunaPainel)
            p = p.parent
        if (!p)
            return
        var topoItem = item.mapToItem(colunaPainel, 0, 0).y + colunaPainel.y
        var margem = 16
        if (topoItem - margem < painel.contentY)
            painel.contentY = Math.max(0, topoItem - margem)
        else if (topoItem + item.height + margem > painel.contentY + painel.height)
            painel.contentY = Math.max(0, Math.min(painel.contentHeight - painel.height,
                                                   topoItem + item.height + margem - painel.height))
    }

    Component.onCompleted: carregar()
    onVisibleChanged: if (visible) carregar()

    Connections {
        target: conRelatorios
        function onDadosDashboardAtualizados(d) {
            pagina.dados = d
            pagina.erro = ""
        }
        function onErroOcorrido(mensagem) {
            if (dialogoCliente.aguardando) {
                dialogoCliente.aguardando = false
                dialogoCliente.erro = mensagem
                dialogoCliente.open()
            } else {
                pagina.erro = "Não foi possível carregar o painel: " + mensagem
            }
        }
        function onRankingExpandidoCarregado(lista) {
            dialogoRanking.linhas.setRows(lista)
            dialogoRanking.open()
        }
        function onDetalhesClienteCarregado(d) {
            dialogoCliente.aguardando = false
            dialogoCliente.detalhes = d
            dialogoCliente.open()
        }
    }

    Shortcut { sequence: "Ctrl+1"; enabled: pagina.visible; onActivated: pagina.escolherPeriodo("hoje") }
    Shortcut { sequence: "Ctrl+2"; enabled: pagina.visible; onActivated: pagina.escolherPeriodo("semana") }
    Shortcut { sequence: "Ctrl+3"; enabled: pagina.visible; onActivated: pagina.escolherPeriodo("mes") }
    Shortcut { sequence: "Ctrl+4"; enabled: pagina.visible; onActivated: pagina.escolherPeriodo("ano") }
    Shortcut { sequence: "Ctrl+5"; enabled: pagina.visible; onActivated: pagina.escolherPeriodo("tudo") }
    Shortcut { sequence: "Ctrl+E"; enabled: pagina.visible; onActivated: { aba.currentIndex = 1; exportacao.forceActiveFocus() } }
    Shortcut { sequence: "Ctrl+D"; enabled: pagina.visible; onActivated: { aba.currentIndex = 0; barraPeriodos.forceActiveFocus() } }
    Shortcut { sequence: "Ctrl+R"; enabled: pagina.visible && !pagina.exportando; onActivated: pagina.abrirRanking() }

    Rectangle { anchors.fill: parent; color: Theme.fundo }

    // Header: title, periods and the two views.
    Rectangle {
        id: topo
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 64
        color: Theme.superficie
        border.color: Theme.borda
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 10
            Text {
                text: "Relatórios"
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
            }
            Item { Layout.preferredWidth: 10 }
            BarraPeriodos {
                id: barraPeriodos
                objectName: "barraPeriodos"
                spacing: 6
                focus: true
                periodos: pagina.periodos
                periodo: pagina.periodo
                exportando: pagina.exportando
                onEscolhido: chave => pagina.escolherPeriodo(chave)
            }
            Item { Layout.fillWidth: true }
            Row {
                id: aba
                objectName: "abas"
                property int currentIndex: 0
                spacing: 6
                AppButton {
                    objectName: "abaPainel"
                    text: "Painel (Ctrl+D)"
                    primario: aba.currentIndex === 0
                    onClicked: aba.currentIndex = 0
                }
                AppButton {
                    objectName: "abaExportar"
                    text: "Exportar (Ctrl+E)"
                    primario: aba.currentIndex === 1
                    onClicked: {
                        aba.currentIndex = 1
                        exportacao.forceActiveFocus()
                    }
                }
            }
        }
    }

    // On a terminal the figures are this station's own file, which holds none of its sales: a
    // terminal books each sale on the principal station.
    Historico.AvisoTerminal {
        id: avisoTerminal
        objectName: "avisoTerminalRelatorios"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: topo.bottom
        anchors.margins: visible ? 10 : 0
        terminal: pagina.terminal
        texto: "Os terminais registram cada venda na estação principal: os números abaixo vêm do arquivo deste terminal e não incluem as vendas feitas aqui. Os relatórios da loja, com as vendas de todos os caixas, estão em Relatórios na estação principal."
    }

    // Dashboard.
    Flickable {
        id: painel
        objectName: "painel"
        visible: !pagina.exportando
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: avisoTerminal.bottom
        anchors.bottom: parent.bottom
        contentHeight: colunaPainel.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: colunaPainel
            x: 20
            y: 16
            width: painel.width - 40
            spacing: 16

            MensagemErro { objectName: "erroPainel"; Layout.fillWidth: true; reservarEspaco: true; texto: pagina.erro }

            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                CartaoValor { objectName: "cardFaturamento"; titulo: "Faturamento (" + pagina.periodoTexto + ")"; valor: pagina.dinheiro(pagina.cards.faturamento) }
                CartaoValor { objectName: "cardVendas"; titulo: "Vendas"; valor: String(pagina.cards.vendas) }
                CartaoValor { objectName: "cardTicket"; titulo: "Ticket médio"; valor: pagina.dinheiro(pagina.cards.ticket_medio) }
            }

            GridLayout {
                Layout.fillWidth: true
                columns: 2
                columnSpacing: 16
                rowSpacing: 16
                PainelSecao {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    titulo: "Produtos mais vendidos"
                    alturaConteudo: 200
                    semDados: (pagina.dados.top_faturamento || []).length === 0
                    GraficoBarras { objectName: "barrasProdutos"; itens: pagina.dados.top_faturamento || [] }
                    AppButton {
                        objectName: "botaoRanking"
                        text: "Ranking completo (Ctrl+R)"
                        primario: false
                        onClicked: pagina.abrirRanking()
                    }
                }
                PainelSecao {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    titulo: "Formas de pagamento"
                    alturaConteudo: 200
                    semDados: (pagina.dados.pagamentos || []).length === 0
                    GraficoBarras { objectName: "barrasPagamentos"; itens: pagina.dados.pagamentos || []; cor: "#2C3E50"; mostrarParticipacao: true }
                }
                PainelSecao {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    titulo: "Vendas por hora"
                    alturaConteudo: 170
                    GraficoColunas { rotulos: pagina.horas; itens: pagina.dados.vendas_hora || []; passoRotulo: 2 }
                }
                PainelSecao {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    titulo: "Vendas por dia da semana"
                    alturaConteudo: 170
                    GraficoColunas { rotulos: ["Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "Sáb"]; itens: pagina.dados.vendas_semana || [] }
                }
            }

            GridLayout {
                Layout.fillWidth: true
                columns: 3
                columnSpacing: 16
                rowSpacing: 16
                PainelSecao {
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.alignment: Qt.AlignTop
                    titulo: "Maiores devedores"
                    vazio: "Nenhum cliente em débito."
                    semDados: (pagina.dados.top_devedores || []).length === 0
                    ListaEntradas { objectName: "listaDevedores"; model: pagina.dados.top_devedores || []; abreCliente: true; corValor: Theme.erro; onClienteEscolhido: (id) => pagina.abrirCliente(id) }
                }
                PainelSecao {
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.alignment: Qt.AlignTop
                    titulo: "Clientes com contas vencidas"
                    vazio: "Nenhuma conta vencida."
                    semDados: (pagina.dados.top_atrasados || []).length === 0
                    ListaEntradas { objectName: "listaAtrasados"; model: pagina.dados.top_atrasados || []; abreCliente: true; corValor: Theme.erro; onClienteEscolhido: (id) => pagina.abrirCliente(id) }
                }
                PainelSecao {
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.alignment: Qt.AlignTop
                    titulo: "Estoque baixo"
                    vazio: "Nenhum produto abaixo do limite."
                    semDados: (pagina.dados.estoque_baixo || []).length === 0
                    ListaEntradas { model: pagina.dados.estoque_baixo || [] }
                }
                PainelSecao {
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.alignment: Qt.AlignTop
                    titulo: "Melhores clientes"
                    semDados: (pagina.dados.top_clientes || []).length === 0
                    ListaEntradas { model: pagina.dados.top_clientes || [] }
                }
                PainelSecao {
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.alignment: Qt.AlignTop
                    titulo: "Operadores"
                    semDados: (pagina.dados.top_operadores || []).length === 0
                    ListaEntradas { model: pagina.dados.top_operadores || [] }
                }
                PainelSecao {
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.alignment: Qt.AlignTop
                    titulo: "Fornecedores: produtos e valor em estoque (custo)"
                    alturaConteudo: 2 * 150 + 6
                    vazio: "Nenhum produto ligado a fornecedor."
                    semDados: (pagina.dados.top_forn_qtd || []).length === 0
                    ListaEntradas { model: pagina.dados.top_forn_qtd || [] }
                    ListaEntradas { model: pagina.dados.top_forn_valor || [] }
                }
            }
        }
    }

    PainelExportacao {
        id: exportacao
        objectName: "exportacao"
        visible: pagina.exportando
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: avisoTerminal.bottom
        anchors.bottom: parent.bottom
        onConcluido: (ok, mensagem) => toast.mostrar(ok ? mensagem.replace("\n", " — ") : mensagem, ok)
    }

    DialogoRanking { id: dialogoRanking; periodoTexto: pagina.periodoTexto }
    DialogoCliente {
        id: dialogoCliente
        property bool aguardando: false
    }

    Toast { id: toast; objectName: "toastRelatorios" }
}
