import QtQuick
import QtQuick.Layouts
import Pdv 1.0
import "../../components"
import "Formatos.js" as Formatos
import "../../components/Palavras.js" as Palavras

// The counter's sensitive operations of a period, and the chosen one with its audit receipt.
FocusScope {
    id: aba
    property bool terminal: false
    property var operacao: null
    // Until the first answer, and after each new filter until its answer, the list is loading.
    property bool carregando: true
    property var ultimoFiltro: null

    signal pedidoCupom(var origem)
    signal visualizar(string texto)
    signal aviso(string mensagem, bool ok)

    function hoje() {
        filtro.usarPeriodo("hoje")
    }
    // The same filter again after a write elsewhere: the rows stay until the new answer.
    function recarregar() {
        if (ultimoFiltro !== null)
            conHistorico.filtrar_operacoes_pdv(ultimoFiltro[0], ultimoFiltro[1], ultimoFiltro[2])
    }

    RowModel { id: operacoes; keyRole: "id" }

    Connections {
        target: conHistorico
        function onLogOperacoesAtualizado(lista, qtd) {
            aba.carregando = false
            operacoes.setRows(lista)
            rodape.text = qtd + (qtd === 1 ? " operação" : " operações") + (qtd >= 200 ? " (as 200 mais recentes)" : "")
            if (aba.operacao !== null && operacoes.indexOfKey(aba.operacao.id) < 0)
                aba.operacao = null
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        AvisoTerminal {
            objectName: "avisoTerminalOperacoes"
            Layout.fillWidth: true
            terminal: aba.terminal
            texto: "Este terminal mostra as operações registradas no próprio arquivo dele, não as da estação principal."
        }
        FiltroPeriodo {
            id: filtro
            objectName: "filtroOperacoes"
            focus: true
            Layout.fillWidth: true
            dicaBusca: "Nº, tipo, autorizador ou operador"
            onFiltrar: function (ini, fim, busca) {
                aba.carregando = true
                aba.ultimoFiltro = [ini, fim, busca]
                conHistorico.filtrar_operacoes_pdv(ini, fim, busca)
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
                    objectName: "tabelaOperacoes"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    modelo: operacoes
                    vazio: aba.carregando ? "Carregando…" : "Nenhuma operação no período."
                    colunas: [
                        { titulo: "Nº", chave: "id", peso: 0.4 },
                        { titulo: "Data/Hora", chave: "data_hora", peso: 1.7 },
                        { titulo: "Tipo", chave: "tipo", peso: 1.7, formato: function (v) { return Palavras.operacao(v) } },
                        { titulo: "Operador", chave: "operador_nome", peso: 1.2 },
                        { titulo: "Autorizador", chave: "autorizador_nome", peso: 1.2 },
                        { titulo: "Valor", chave: "valor", peso: 1, direita: true, formato: function (v) { return Formatos.dinheiro(v) } },
                        { titulo: "Sessão", chave: "sessao_id", peso: 0.7 }
                    ]
                    onAberta: function (indice) {
                        aba.operacao = operacoes.get(indice)
                        acoes.erro = ""
                    }
                }
                Text {
                    id: rodape
                    objectName: "rodapeOperacoes"
                    text: ""
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: "#5F6B6D"
                }
            }
            Card {
                Layout.preferredWidth: Math.max(360, Math.min(480, aba.width * 0.34))
                Layout.fillHeight: true
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 8
                    Text {
                        text: aba.operacao ? "Operação #" + aba.operacao.id : "Detalhes da operação"
                        font.family: Theme.fonte
                        font.pointSize: Theme.titulo
                        font.bold: true
                        color: Theme.texto
                    }
                    Text {
                        text: aba.operacao
                              ? Palavras.operacao(aba.operacao.tipo) + "\n" + aba.operacao.data_hora + "\nOperador: " + aba.operacao.operador_nome
                                + "\nAutorizador: " + aba.operacao.autorizador_nome + "\nSessão: " + aba.operacao.sessao_id
                                + "\nValor: " + Formatos.dinheiro(aba.operacao.valor)
                              : "Escolha uma operação na lista (setas e Enter)."
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        color: Theme.texto
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    Text {
                        visible: aba.operacao !== null
                        text: aba.operacao ? aba.operacao.descricao : ""
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        color: "#5F6B6D"
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        elide: Text.ElideRight
                    }
                    Item { visible: aba.operacao === null; Layout.fillHeight: true }
                    AcoesCupom {
                        id: acoes
                        objectName: "acoesOperacao"
                        Layout.fillWidth: true
                        habilitado: aba.operacao !== null
                        onGerarTexto: conHistorico.gerar_comprovante_operacao(aba.operacao.id)
                        onPedido: function (origem) { aba.pedidoCupom(origem) }
                        onVisualizar: function (texto) { aba.visualizar(texto) }
                        onSucesso: function (mensagem) { aba.aviso(mensagem, true) }
                    }
                }
            }
        }
    }
}
