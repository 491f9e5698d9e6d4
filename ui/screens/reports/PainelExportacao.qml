import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The six management reports to PDF or to a spreadsheet over two typed dates. The result is
// shown beside the button (a failure stays until the next attempt).
FocusScope {
    id: painel
    property bool ocupado: false
    property string erro: ""
    property string sucesso: ""
    signal concluido(bool ok, string mensagem)

    readonly property var tipos: [
        { tipo: "Gerencial (Completo)", descricao: "Resumo, 10 produtos mais vendidos, clientes e dívidas" },
        { tipo: "Vendas Detalhadas", descricao: "Todas as vendas do período, com o total" },
        { tipo: "Estoque Completo", descricao: "Posição atual de estoque e valor a preço de venda" },
        { tipo: "Clientes e Dívidas", descricao: "Melhores clientes, devedores e contas vencidas" },
        { tipo: "Movimento de Caixa (Auditoria)", descricao: "Sessões de caixa, sangrias e suprimentos (sempre em paisagem)" },
        { tipo: "Lista de Fornecedores", descricao: "Fornecedores cadastrados e seus contatos" }
    ]
    readonly property string tipoAtual: tipos[Math.max(0, listaTipos.currentIndex)].tipo

    function doisDigitos(n) { return (n < 10 ? "0" : "") + n }
    function dataBr(d) { return doisDigitos(d.getDate()) + "/" + doisDigitos(d.getMonth() + 1) + "/" + d.getFullYear() }

    function gerar() {
        if (ocupado)
            return
        erro = ""
        sucesso = ""
        ocupado = true
        conRelatorios.exportar_relatorio_personalizado(tipoAtual, campoInicio.text.trim(), campoFim.text.trim(),
                                                       botaoCsv.checked ? "csv" : "pdf", caixaPaisagem.checked)
    }

    Component.onCompleted: {
        var hoje = new Date()
        campoInicio.text = dataBr(new Date(hoje.getFullYear(), hoje.getMonth(), 1))
        campoFim.text = dataBr(hoje)
    }

    Connections {
        target: conRelatorios
        function onOperacaoConcluida(ok, mensagem) {
            painel.ocupado = false
            if (ok) {
                painel.sucesso = mensagem
                painel.erro = ""
            } else {
                painel.erro = mensagem
                painel.sucesso = ""
            }
            painel.concluido(ok, mensagem)
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: conteudo.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        RowLayout {
            id: conteudo
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 20

            Card {
                Layout.preferredWidth: Math.max(380, conteudo.width * 0.5)
                Layout.fillHeight: true
                implicitHeight: colunaTipos.implicitHeight + 32
                ColumnLayout {
                    id: colunaTipos
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 8
                    Text { text: "Tipo de relatório"; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                    ListView {
                        id: listaTipos
                        objectName: "listaTipos"
                        Layout.fillWidth: true
                        implicitHeight: painel.tipos.length * 56
                        interactive: false
                        model: painel.tipos
                        focus: true
                        activeFocusOnTab: true
                        keyNavigationEnabled: true
                        currentIndex: 0
                        Keys.onReturnPressed: campoInicio.forceActiveFocus()
                        Keys.onEnterPressed: campoInicio.forceActiveFocus()
                        delegate: Rectangle {
                            id: tipoItem
                            required property var modelData
                            required property int index
                            width: ListView.view.width
                            height: 52
                            radius: Theme.raio
                            color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.14) : "transparent"
                            border.width: ListView.isCurrentItem ? (tipoItem.ListView.view.activeFocus ? 2 : 1) : 0
                            border.color: tipoItem.ListView.view.activeFocus ? Theme.foco : "#9AA5A6"
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 12
                                anchors.rightMargin: 12
                                Text { text: tipoItem.modelData.tipo; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: tipoItem.ListView.isCurrentItem; color: Theme.texto }
                                Text { width: parent.width; text: tipoItem.modelData.descricao; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: {
                                    tipoItem.ListView.view.currentIndex = tipoItem.index
                                    tipoItem.ListView.view.forceActiveFocus()
                                }
                            }
                        }
                    }
                }
            }

            Card {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                implicitHeight: colunaOpcoes.implicitHeight + 32
                ColumnLayout {
                    id: colunaOpcoes
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 16
                    spacing: 10
                    Text { text: "Período"; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                    RowLayout {
                        spacing: 10
                        ColumnLayout {
                            Text { text: "Data inicial (DD/MM/AAAA)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
                            AppTextField {
                                id: campoInicio
                                objectName: "campoInicio"
                                Layout.preferredWidth: 160
                                placeholderText: "DD/MM/AAAA"
                                maximumLength: 10
                                onAccepted: campoFim.forceActiveFocus()
                            }
                        }
                        ColumnLayout {
                            Text { text: "Data final (DD/MM/AAAA)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
                            AppTextField {
                                id: campoFim
                                objectName: "campoFim"
                                Layout.preferredWidth: 160
                                placeholderText: "DD/MM/AAAA"
                                maximumLength: 10
                                onAccepted: botaoGerar.forceActiveFocus()
                            }
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: painel.tipoAtual === "Estoque Completo" || painel.tipoAtual === "Lista de Fornecedores"
                        text: "Este relatório mostra a situação atual; as datas só são conferidas."
                        wrapMode: Text.WordWrap
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        color: "#5F6B6D"
                    }
                    Text { text: "Formato"; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                    RowLayout {
                        spacing: 16
                        RadioButton {
                            id: botaoPdf
                            objectName: "botaoPdf"
                            text: "PDF"
                            checked: true
                            font.family: Theme.fonte
                            font.pointSize: Theme.texto12
                        }
                        RadioButton {
                            id: botaoCsv
                            objectName: "botaoCsv"
                            text: "Planilha (CSV)"
                            font.family: Theme.fonte
                            font.pointSize: Theme.texto12
                        }
                    }
                    AppCheckBox {
                        id: caixaPaisagem
                        objectName: "caixaPaisagem"
                        text: "Página em paisagem (horizontal)"
                        enabled: botaoPdf.checked
                        font.pointSize: Theme.texto12
                    }
                    RowLayout {
                        spacing: 12
                        AppButton {
                            id: botaoGerar
                            objectName: "botaoGerar"
                            text: painel.ocupado ? "Gerando…" : "Gerar relatório"
                            enabled: !painel.ocupado
                            onClicked: painel.gerar()
                        }
                        BusyIndicator {
                            running: painel.ocupado
                            visible: painel.ocupado
                            implicitWidth: 32
                            implicitHeight: 32
                        }
                    }
                    MensagemErro {
                        objectName: "erroExportacao"
                        Layout.fillWidth: true
                        reservarEspaco: true
                        texto: painel.erro
                    }
                    // Two lines kept for the result, so nothing moves when it appears.
                    Text {
                        objectName: "sucessoExportacao"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 2 * Theme.alturaMensagem
                        text: painel.sucesso
                        wrapMode: Text.WordWrap
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto12
                        color: "#1E8449"
                    }
                }
            }
        }
    }
}
