import QtQuick
import QtQuick.Layouts
import Pdv 1.0
import "../../components"
import "Formatos.js" as Formatos

// Sales of a period: the list (cancelled sales struck through) with the period's total at its
// foot, and beside it the chosen sale's items, payments and totals with reprint, print and PDF.
FocusScope {
    id: aba
    // Until the first answer, and after each new filter until its answer, the list is loading.
    property bool carregando: true
    property var ultimoFiltro: null
    // Why the last answer brought no list (the principal station refused or was unreachable).
    property string falha: ""
    property var venda: null
    property double totalPeriodo: 0
    property int qtdPeriodo: 0

    signal pedidoCupom(var origem)
    signal visualizar(string texto)
    signal aviso(string mensagem, bool ok)

    function hoje() {
        filtro.usarPeriodo("hoje")
    }
    // The same filter again after a write elsewhere: the rows stay until the new answer.
    function recarregar() {
        if (ultimoFiltro !== null)
            conHistorico.filtrar_vendas(ultimoFiltro[0], ultimoFiltro[1], ultimoFiltro[2])
    }
    function abrir(indice) {
        var v = vendas.get(indice)
        if (!v || v.id === undefined)
            return
        aba.venda = v
        itens.clear()
        pagamentos.clear()
        acoes.erro = ""
        conHistorico.carregar_detalhes(v.id)
    }

    RowModel { id: vendas; keyRole: "id" }
    RowModel { id: itens }
    RowModel { id: pagamentos }
    property double subtotal: 0
    property double desconto: 0
    property double total: 0

    Connections {
        target: conHistorico
        function onVendasIndisponiveis(mensagem) {
            aba.falha = mensagem
        }
        function onHistoricoAtualizado(lista, total, qtd) {
            aba.carregando = false
            aba.falha = ""
            vendas.setRows(lista)
            aba.totalPeriodo = total
            aba.qtdPeriodo = qtd
            if (aba.venda !== null && vendas.indexOfKey(aba.venda.id) < 0)
                aba.venda = null
            // The highlighted row stays the sale whose details are shown, wherever the refresh put it.
            if (aba.venda !== null)
                tabela.currentIndex = vendas.indexOfKey(aba.venda.id)
            else if (tabela.currentIndex >= vendas.count)
                tabela.currentIndex = vendas.count - 1
        }
        function onDetalhesCarregados(listaItens, listaPagamentos, subtotal, desconto, total) {
            itens.setRows(listaItens)
            pagamentos.setRows(listaPagamentos)
            aba.subtotal = subtotal
            aba.desconto = desconto
            aba.total = total
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        FiltroPeriodo {
            id: filtro
            objectName: "filtroVendas"
            focus: true
            Layout.fillWidth: true
            dicaBusca: "Nº da venda, valor ou cliente"
            onFiltrar: function (ini, fim, busca) {
                aba.carregando = true
                aba.ultimoFiltro = [ini, fim, busca]
                conHistorico.filtrar_vendas(ini, fim, busca)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 6
                Tabela {
                    id: tabela
                    objectName: "tabelaVendas"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    modelo: vendas
                    vazio: aba.carregando ? "Carregando…" : aba.falha !== "" ? aba.falha : "Nenhuma venda no período."
                    colunas: [
                        { titulo: "Nº", chave: "id", peso: 0.6 },
                        { titulo: "Data", chave: "data", peso: 1.6 },
                        { titulo: "Cliente", chave: "cliente", peso: 2.6, quebra: true },
                        { titulo: "Operador", chave: "operador", peso: 1.2, quebra: true },
                        { titulo: "Total", chave: "total", peso: 1.2, direita: true, formato: function (v) { return Formatos.dinheiro(v) } },
                        { titulo: "Situação", chave: "status", peso: 1.0, formato: function (v) { return v === "CANCELADA" ? "Cancelada" : "Concluída" } }
                    ]
                    onAberta: function (indice) { aba.abrir(indice) }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 52
                    radius: Theme.raio
                    color: Theme.superficie
                    border.color: Theme.borda
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        Text {
                            objectName: "rodapeQtd"
                            text: aba.carregando ? "Carregando…"
                                  : aba.qtdPeriodo + (aba.qtdPeriodo === 1 ? " venda" : " vendas")
                                    + (vendas.count >= 200 ? " · lista mostra as 200 mais recentes" : "")
                                    + " · canceladas não entram no total"
                            font.family: Theme.fonte
                            font.pointSize: Theme.texto10
                            color: "#5F6B6D"
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "rodapeTotal"
                            text: "Total do período: " + Formatos.dinheiro(aba.totalPeriodo)
                            font.family: Theme.fonte
                            font.pointSize: Theme.titulo
                            font.bold: true
                            color: Theme.texto
                        }
                    }
                }
            }

            Card {
                Layout.preferredWidth: Math.max(380, Math.min(520, aba.width * 0.36))
                Layout.fillHeight: true
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 8
                    Text {
                        text: aba.venda ? "Venda #" + aba.venda.id : "Detalhes da venda"
                        font.family: Theme.fonte
                        font.pointSize: Theme.titulo
                        font.bold: true
                        color: Theme.texto
                    }
                    Text {
                        visible: aba.venda === null
                        text: "Escolha uma venda na lista (setas e Enter)."
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        color: "#5F6B6D"
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    Text {
                        visible: aba.venda !== null
                        text: aba.venda ? aba.venda.data + " · " + aba.venda.cliente + " · " + aba.venda.operador : ""
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        color: Theme.texto
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    Text {
                        visible: aba.venda !== null && aba.venda.status === "CANCELADA"
                        text: "VENDA CANCELADA"
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto12
                        font.bold: true
                        color: Theme.erro
                    }
                    ListView {
                        objectName: "listaItens"
                        visible: aba.venda !== null
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumHeight: 60
                        clip: true
                        model: itens
                        delegate: Item {
                            id: linhaItem
                            required property var model
                            width: ListView.view.width
                            height: 40
                            Text {
                                anchors.left: parent.left
                                anchors.right: totalItem.left
                                anchors.top: parent.top
                                text: linhaItem.model.produto
                                font.family: Theme.fonte
                                font.pointSize: 11
                                color: Theme.texto
                                elide: Text.ElideRight
                            }
                            Text {
                                anchors.left: parent.left
                                anchors.bottom: parent.bottom
                                anchors.bottomMargin: 4
                                text: Number(linhaItem.model.qtd).toString() + " x " + Formatos.dinheiro(linhaItem.model.unitario)
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                color: "#5F6B6D"
                            }
                            Text {
                                id: totalItem
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: Formatos.dinheiro(linhaItem.model.total)
                                font.family: Theme.fonte
                                font.pointSize: 11
                                color: Theme.texto
                            }
                        }
                    }
                    Repeater {
                        model: aba.venda !== null ? pagamentos : null
                        delegate: RowLayout {
                            id: linhaPagamento
                            required property var model
                            Layout.fillWidth: true
                            Text {
                                text: linhaPagamento.model.tipo
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                color: Theme.texto
                                Layout.fillWidth: true
                                elide: Text.ElideRight
                            }
                            Text {
                                text: Formatos.dinheiro(linhaPagamento.model.valor)
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                color: Theme.texto
                            }
                        }
                    }
                    GridLayout {
                        visible: aba.venda !== null
                        Layout.fillWidth: true
                        columns: 2
                        rowSpacing: 2
                        Text { text: "Subtotal"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto; Layout.fillWidth: true }
                        Text { text: Formatos.dinheiro(aba.subtotal); font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                        Text { visible: aba.desconto > 0; text: "Desconto"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                        Text { visible: aba.desconto > 0; text: "- " + Formatos.dinheiro(aba.desconto); font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                        Text { text: "Total"; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                        Text { objectName: "totalVenda"; text: Formatos.dinheiro(aba.total); font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                    }
                    Item { visible: aba.venda === null; Layout.fillHeight: true }
                    AcoesCupom {
                        id: acoes
                        objectName: "acoesVenda"
                        Layout.fillWidth: true
                        habilitado: aba.venda !== null
                        onGerarTexto: conHistorico.gerar_cupom_pelo_historico(aba.venda.id)
                        onPedido: function (origem) { aba.pedidoCupom(origem) }
                        onVisualizar: function (texto) { aba.visualizar(texto) }
                        onSucesso: function (mensagem) { aba.aviso(mensagem, true) }
                    }
                }
            }
        }
    }
}
