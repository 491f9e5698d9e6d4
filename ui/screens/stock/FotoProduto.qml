import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The product's picture in the form: the stored one (or the one chosen for a product not saved
// yet), and the buttons that choose it from a file or the web, or remove it.
RowLayout {
    id: foto

    property int produtoId: 0
    property string imagemHash: ""
    property string imagemPendente: ""

    signal escolhida(string caminho)
    signal buscarNaWeb()
    signal remover()

    spacing: 10

    Rectangle {
        Layout.preferredWidth: 96
        Layout.preferredHeight: 96
        color: Theme.zebra
        border.color: "#9AA5A6"
        radius: Theme.raio
        Image {
            id: imagemProduto
            objectName: "imagemProduto"
            anchors.fill: parent
            anchors.margins: 4
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            cache: true
            sourceSize.width: 240
            sourceSize.height: 240
            source: foto.imagemPendente !== ""
                    ? (foto.imagemPendente.indexOf("file:") === 0 ? foto.imagemPendente
                                                                  : "file://" + foto.imagemPendente)
                    : (foto.produtoId > 0 && foto.imagemHash !== ""
                       ? "image://produto/" + foto.produtoId + "?hash=" + foto.imagemHash : "")
        }
        Text {
            anchors.centerIn: parent
            visible: imagemProduto.source == ""
            text: "Sem foto"
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            color: "#5F6B6D"
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        AppButton {
            objectName: "botaoImagem"
            Layout.fillWidth: true
            text: "Escolher foto…"
            primario: false
            onClicked: dialogoImagem.open()
        }
        AppButton {
            objectName: "botaoBuscarWeb"
            Layout.fillWidth: true
            text: "Buscar imagem na web…"
            primario: false
            onClicked: foto.buscarNaWeb()
        }
        AppButton {
            objectName: "botaoRemoverImagem"
            Layout.fillWidth: true
            text: "Remover foto"
            primario: false
            enabled: foto.imagemPendente !== "" || (foto.produtoId > 0 && foto.imagemHash !== "")
            onClicked: foto.remover()
        }
    }

    SeletorArquivo {
        id: dialogoImagem
        title: "Escolher foto do produto"
        nameFilters: ["Imagens (*.png *.jpg *.jpeg *.bmp *.gif *.webp)", "Todos os arquivos (*)"]
        onAccepted: foto.escolhida(String(selectedFile))
    }
}
