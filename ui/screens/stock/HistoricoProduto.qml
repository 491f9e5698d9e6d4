import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The change history of the product the form shows, newest first, and its export to a file.
ColumnLayout {
    id: historico

    property var modelo: null
    property int produtoId: 0
    property string nomeProduto: ""
    property bool exportando: false

    // A file was chosen and the export started.
    signal exportacaoIniciada()

    spacing: 6

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Text {
            Layout.fillWidth: true
            text: "Histórico de alterações"
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            font.bold: true
            color: Theme.texto
        }
        AppButton {
            objectName: "botaoExportarHistorico"
            text: "Exportar histórico…"
            primario: false
            enabled: historico.produtoId > 0 && !historico.exportando
            onClicked: dialogoHistorico.open()
        }
    }
    Text {
        visible: listaHistorico.count === 0
        text: historico.produtoId > 0 ? "Nenhuma alteração registrada." : "Salve o produto para ver o histórico."
        font.family: Theme.fonte
        font.pointSize: Theme.texto10
        color: "#5F6B6D"
    }
    ListView {
        id: listaHistorico
        objectName: "listaHistorico"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 260)
        clip: true
        model: historico.modelo
        interactive: contentHeight > height
        delegate: Rectangle {
            id: itemHistorico
            required property int index
            required property var data_hora
            required property var operador
            required property var evento
            required property var detalhes
            width: ListView.view.width
            height: colHist.implicitHeight + 10
            color: index % 2 ? Theme.zebra : Theme.superficie
            ColumnLayout {
                id: colHist
                x: 6
                y: 5
                width: parent.width - 12
                spacing: 2
                Text {
                    text: (itemHistorico.evento || "") + "  ·  " + (itemHistorico.data_hora || "") + "  ·  "
                          + (itemHistorico.operador || "")
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    font.bold: true
                    color: Theme.texto
                }
                Text {
                    Layout.fillWidth: true
                    text: itemHistorico.detalhes || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: "#5F6B6D"
                }
            }
        }
    }

    SeletorArquivo {
        id: dialogoHistorico
        title: "Salvar histórico do produto"
        modo: SeletorArquivo.Salvar
        defaultSuffix: "pdf"
        nomeSugerido: "historico_produto_" + historico.produtoId + ".pdf"
        nameFilters: ["PDF (*.pdf)", "Imagem PNG (*.png)", "Imagem JPEG (*.jpg)"]
        onAccepted: {
            historico.exportacaoIniciada()
            conEstoque.exportar_historico_produto(historico.produtoId, String(selectedFile), historico.nomeProduto)
        }
    }
}
