import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// Web picture search: results as thumbnails; Enter or a click downloads one for the product the
// form showed when the download started. Closing drops the running search and download.
Popup {
    id: popupWeb
    objectName: "popupWeb"

    property int produtoId: 0
    // Bumped by the page whenever the form shows another product or a new one.
    property int formSerial: 0
    property bool buscandoWeb: false
    property bool baixandoWeb: false
    property bool buscaCancelada: false
    property int downloadSerial: -1

    // A finished download: the picture file, the product it was started for (0: a new
    // product's form) and the form it was started from.
    signal baixada(string caminho, int produto, int serial)

    function abrir(termo) {
        erroWeb.texto = ""
        campoBuscaWeb.text = termo
        open()
        campoBuscaWeb.forceActiveFocus()
    }

    anchors.centerIn: parent
    modal: true
    padding: 20
    width: Math.min((parent ? parent.width : 900) - 40, 860)
    height: Math.min((parent ? parent.height : 660) - 40, 620)
    onClosed: {
        conEstoque.cancelar_download_web()
        popupWeb.buscaCancelada = true
        popupWeb.buscandoWeb = false
        popupWeb.baixandoWeb = false
    }
    background: Rectangle { color: Theme.superficie; radius: Theme.raio; border.color: Theme.borda }

    Connections {
        target: conEstoque
        function onImagensWebEncontradas(lista) {
            if (popupWeb.buscaCancelada)
                return
            popupWeb.buscandoWeb = false
            resultadosWeb.model = lista
            erroWeb.texto = lista.length === 0 ? "Nenhuma imagem encontrada. Tente outras palavras." : ""
            if (lista.length > 0)
                resultadosWeb.forceActiveFocus()
        }
        function onImagemBaixadaWeb(ok, caminho, produto) {
            if (popupWeb.buscaCancelada) {
                if (ok)
                    conEstoque.descartar_imagem_baixada(caminho)
                return
            }
            popupWeb.baixandoWeb = false
            if (!ok) {
                erroWeb.texto = "Não foi possível baixar esta imagem. Escolha outra."
                return
            }
            popupWeb.close()
            popupWeb.baixada(caminho, produto, popupWeb.downloadSerial)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Text {
            text: "Buscar imagem na web"
            font.family: Theme.fonte
            font.pointSize: Theme.titulo
            font.bold: true
            color: Theme.texto
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AppTextField {
                id: campoBuscaWeb
                objectName: "campoBuscaWeb"
                Layout.fillWidth: true
                placeholderText: "Palavras para a busca"
                Keys.onReturnPressed: botaoBuscaWeb.clicked()
                Keys.onEscapePressed: popupWeb.close()
            }
            AppButton {
                id: botaoBuscaWeb
                text: popupWeb.buscandoWeb ? "Buscando…" : "Buscar"
                enabled: !popupWeb.buscandoWeb && !popupWeb.baixandoWeb && campoBuscaWeb.text.trim() !== ""
                onClicked: {
                    popupWeb.buscaCancelada = false
                    popupWeb.buscandoWeb = true
                    erroWeb.texto = ""
                    resultadosWeb.model = []
                    conEstoque.pesquisar_imagens_web(campoBuscaWeb.text)
                }
            }
            AppButton {
                text: "Cancelar"
                primario: false
                onClicked: popupWeb.close()
            }
        }
        RowLayout {
            visible: popupWeb.buscandoWeb || popupWeb.baixandoWeb
            BusyIndicator { running: parent.visible; implicitWidth: 32; implicitHeight: 32 }
            Text {
                text: popupWeb.baixandoWeb ? "Baixando a imagem escolhida…" : "Buscando imagens…"
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: Theme.texto
            }
        }
        MensagemErro { id: erroWeb; Layout.fillWidth: true }
        GridView {
            id: resultadosWeb
            objectName: "resultadosWeb"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            cellWidth: 160
            cellHeight: 150
            keyNavigationEnabled: true
            activeFocusOnTab: true
            model: []
            function escolher(i) {
                if (i < 0 || popupWeb.baixandoWeb)
                    return
                popupWeb.baixandoWeb = true
                erroWeb.texto = ""
                popupWeb.downloadSerial = popupWeb.formSerial
                conEstoque.baixar_imagem_url(model[i].url, popupWeb.produtoId)
            }
            Keys.onReturnPressed: escolher(currentIndex)
            Keys.onEnterPressed: escolher(currentIndex)
            Keys.onEscapePressed: popupWeb.close()
            delegate: Rectangle {
                id: celula
                required property int index
                required property var modelData
                readonly property var vista: GridView.view
                width: 150
                height: 140
                radius: Theme.raio
                color: Theme.zebra
                border.width: GridView.isCurrentItem ? 3 : 1
                border.color: GridView.isCurrentItem ? Theme.foco : Theme.borda
                Image {
                    anchors.fill: parent
                    anchors.margins: 6
                    anchors.bottomMargin: 24
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    // Through the checked client, never straight from the address.
                    source: celula.modelData.miniatura || ""
                }
                Text {
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.margins: 4
                    text: celula.modelData.width + " x " + celula.modelData.height
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    font.family: Theme.fonte
                    font.pointSize: 9
                    color: "#5F6B6D"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        celula.vista.currentIndex = celula.index
                        celula.vista.escolher(celula.index)
                    }
                }
            }
        }
    }
}
