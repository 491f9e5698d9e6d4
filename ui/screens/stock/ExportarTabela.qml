import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The price table export: its options (title, columns, category, which products), then the
// file dialog; the export itself runs in the controller.
Item {
    id: exportacao

    property var categorias: []
    // A terminal's copy of the catalogue holds only the active products.
    property bool terminal: false

    // The export was started.
    signal iniciada()

    function abrir() {
        popupTabela.open()
        campoTituloTabela.forceActiveFocus()
    }
    function opcoesCategoria() {
        var opcoes = [{ id: 0, nome: "Todas as categorias" }]
        for (var i = 0; i < exportacao.categorias.length; ++i)
            opcoes.push(exportacao.categorias[i])
        return opcoes
    }
    function opcoesTabela() {
        const texto = (colCodigo.checked ? " codigo" : "") + (colUnidade.checked ? " unidade" : "")
                      + (colEstoque.checked ? " estoque" : "") + (colCusto.checked ? " custo" : "")
                      + (colPreco.checked ? " preco" : "")
        const colunas = texto.trim() === "" ? [] : texto.trim().split(" ")
        var cat = comboCatTabela.currentIndex > 0 ? Number(categorias[comboCatTabela.currentIndex - 1].id) : 0
        return { titulo: campoTituloTabela.text.trim() === "" ? "TABELA DE PREÇOS" : campoTituloTabela.text,
                 colunas: colunas, cat_id: cat, apenas_ativos: exportacao.terminal || checkAtivos.checked,
                 estoque_baixo: checkBaixo.checked }
    }
    function exportar(url) {
        exportacao.iniciada()
        conEstoque.exportar_tabela_precos(url, opcoesTabela())
    }

    SeletorArquivo {
        id: dialogoTabela
        title: "Salvar tabela de preços"
        modo: SeletorArquivo.Salvar
        defaultSuffix: "pdf"
        nomeSugerido: "tabela_de_precos.pdf"
        nameFilters: ["PDF (*.pdf)", "Imagem PNG (*.png)", "Imagem JPEG (*.jpg)"]
        onAccepted: exportacao.exportar(String(selectedFile))
    }

    Popup {
        id: popupTabela
        objectName: "popupTabela"
        anchors.centerIn: parent
        modal: true
        padding: 20
        width: 460
        background: Rectangle { color: Theme.superficie; radius: Theme.raio; border.color: Theme.borda }
        ColumnLayout {
            width: parent.width
            spacing: 6
            Text {
                text: "Exportar tabela de preços"
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
            }
            Rotulo { text: "Título" }
            AppTextField { id: campoTituloTabela; objectName: "campoTituloTabela"; Layout.fillWidth: true; text: "TABELA DE PREÇOS" }
            Rotulo { text: "Colunas (o nome do produto sempre aparece)" }
            GridLayout {
                columns: 3
                AppCheckBox { id: colCodigo; text: "Código" }
                AppCheckBox { id: colUnidade; text: "Unidade" }
                AppCheckBox { id: colEstoque; text: "Estoque" }
                AppCheckBox { id: colCusto; text: "Custo" }
                AppCheckBox { id: colPreco; text: "Preço de venda"; checked: true }
            }
            Rotulo { text: "Categoria" }
            AppComboBox {
                id: comboCatTabela
                Layout.fillWidth: true
                textRole: "nome"
                model: exportacao.opcoesCategoria()
            }
            AppCheckBox {
                id: checkAtivos
                objectName: "checkAtivos"
                text: "Somente produtos ativos"
                checked: true
                enabled: !exportacao.terminal
            }
            AppCheckBox { id: checkBaixo; text: "Somente estoque baixo (no mínimo ou abaixo)" }
            RowLayout {
                spacing: 8
                AppButton {
                    text: "Cancelar"
                    primario: false
                    onClicked: popupTabela.close()
                }
                AppButton {
                    text: "Escolher arquivo e exportar…"
                    onClicked: {
                        popupTabela.close()
                        dialogoTabela.open()
                    }
                }
            }
        }
    }

    component Rotulo: Text {
        font.family: Theme.fonte
        font.pointSize: Theme.texto10
        color: Theme.texto
        Layout.topMargin: 2
    }
}
