import QtQuick
import QtQuick.Layouts
import Pdv 1.0
import "../../components"
import "Formatos.js" as Formatos

// Cash sessions of a period (opening, closing, counted and expected cash, difference) and the
// withdrawals and supplies of the chosen one.
FocusScope {
    id: aba
    property bool terminal: false
    property var sessao: null
    // Until the first answer, and after each new filter until its answer, the list is loading.
    property bool carregando: true
    property var ultimoFiltro: null

    function hoje() {
        filtro.usarPeriodo("hoje")
    }
    // The same filter again after a write elsewhere: the rows stay until the new answer.
    function recarregar() {
        if (ultimoFiltro !== null)
            conHistorico.filtrar_caixa(ultimoFiltro[0], ultimoFiltro[1], ultimoFiltro[2])
    }
    function abrir(indice) {
        aba.sessao = sessoes.get(indice)
        movimentos.clear()
        conHistorico.carregar_detalhes_caixa(aba.sessao.id)
    }

    RowModel { id: sessoes; keyRole: "id" }
    RowModel { id: movimentos }

    Connections {
        target: conHistorico
        function onHistoricoCaixaAtualizado(lista, total, qtd) {
            aba.carregando = false
            sessoes.setRows(lista)
            rodape.text = qtd + (qtd === 1 ? " sessão" : " sessões") + (qtd >= 100 ? " (as 100 mais recentes)" : "")
            if (aba.sessao !== null && sessoes.indexOfKey(aba.sessao.id) < 0)
                aba.sessao = null
        }
        function onDetalhesCaixaCarregados(lista) {
            movimentos.setRows(lista)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        AvisoTerminal {
            objectName: "avisoTerminalCaixa"
            Layout.fillWidth: true
            terminal: aba.terminal
            texto: "Este terminal mostra os caixas registrados no próprio arquivo dele. Os caixas abertos pelo terminal ficam na estação principal: consulte-os lá."
        }
        FiltroPeriodo {
            id: filtro
            objectName: "filtroCaixa"
            focus: true
            Layout.fillWidth: true
            dicaBusca: "Nº da sessão ou operador"
            onFiltrar: function (ini, fim, busca) {
                aba.carregando = true
                aba.ultimoFiltro = [ini, fim, busca]
                conHistorico.filtrar_caixa(ini, fim, busca)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Tabela {
                    objectName: "tabelaCaixa"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    modelo: sessoes
                    vazio: aba.carregando ? "Carregando…" : "Nenhum caixa no período."
                    colunas: [
                        { titulo: "Nº", chave: "id", peso: 0.4 },
                        { titulo: "Abertura", chave: "abertura", peso: 1.7 },
                        { titulo: "Fechamento", chave: "fechamento", peso: 1.7 },
                        { titulo: "Operador", chave: "op_abertura", peso: 1.0 },
                        { titulo: "Fundo", chave: "valor_inicial", peso: 1.2, direita: true, formato: function (v) { return Formatos.dinheiro(v) } },
                        { titulo: "Contado", chave: "informado", peso: 1.2, direita: true, formato: function (v) { return Formatos.dinheiro(v) } },
                        { titulo: "Esperado", chave: "calculado", peso: 1.2, direita: true, formato: function (v) { return Formatos.dinheiro(v) } },
                        { titulo: "Diferença", chave: "diferenca", peso: 1.2, direita: true, formato: function (v) { return Formatos.dinheiro(v) } },
                        { titulo: "Situação", chave: "status", peso: 0.9, formato: function (v) { return v === "ABERTO" ? "Aberto" : (v === "FECHADO" ? "Fechado" : String(v)) } }
                    ]
                    onAberta: function (indice) { aba.abrir(indice) }
                }
                Text {
                    id: rodape
                    objectName: "rodapeCaixa"
                    text: ""
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: "#5F6B6D"
                }
            }
            Card {
                Layout.preferredWidth: Math.max(260, Math.min(460, aba.width * 0.22))
                Layout.fillHeight: true
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 8
                    Text {
                        text: aba.sessao ? "Caixa #" + aba.sessao.id : "Sangrias e suprimentos"
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        font.family: Theme.fonte
                        font.pointSize: Theme.titulo
                        font.bold: true
                        color: Theme.texto
                    }
                    Text {
                        text: aba.sessao ? "Fechado por: " + aba.sessao.op_fechamento : "Escolha um caixa na lista (setas e Enter)."
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        color: Theme.texto
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    Tabela {
                        objectName: "tabelaMovimentos"
                        visible: aba.sessao !== null
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        modelo: movimentos
                        vazio: "Nenhuma sangria ou suprimento."
                        colunas: [
                            { titulo: "Hora", chave: "hora", peso: 0.8 },
                            { titulo: "Tipo", chave: "tipo", peso: 1.3, formato: function (v) { return v === "SANGRIA" ? "Sangria" : (v === "SUPRIMENTO" ? "Suprimento" : String(v)) } },
                            { titulo: "Motivo", chave: "motivo", peso: 1.6 },
                            { titulo: "Valor", chave: "valor", peso: 1.1, direita: true, formato: function (v) { return Formatos.dinheiro(v) } }
                        ]
                    }
                    Item { visible: aba.sessao === null; Layout.fillHeight: true }
                }
            }
        }
    }
}
