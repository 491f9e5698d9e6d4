import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The audit receipt of a till operation, with printing and PDF. Esc closes it.
Rectangle {
    id: vista
    objectName: "caixaComprovante"
    property string texto: ""
    property string erro: ""
    signal fechado()

    function mostrar(t) {
        texto = t
        erro = ""
        if (impressorasComprovante) {
            // The text receipts' printer of the settings, preselected.
            var e = impressorasComprovante.escolher("termica")
            impressora.model = e.impressoras
            impressora.currentIndex = e.indice
            erro = e.aviso
        } else {
            impressora.model = conPDV.obter_impressoras()
        }
        visible = true
        botaoFechar.forceActiveFocus()
    }
    function focar() { botaoFechar.forceActiveFocus() }
    function fechar() {
        visible = false
        fechado()
    }

    visible: false
    z: 80
    color: Qt.rgba(0, 0, 0, 0.35)
    anchors.fill: parent
    MouseArea { anchors.fill: parent }
    Keys.onEscapePressed: fechar()
    // Esc is this receipt's while it is open, even with a toast in view (the window's Esc closes
    // toasts).
    Keys.onShortcutOverride: function(e) { if (e.key === Qt.Key_Escape) e.accepted = true }

    Connections {
        target: conPDV
        function onImpressaoConcluida(ok, mensagem) {
            if (!vista.visible) return
            vista.erro = ok ? "" : mensagem
            if (ok) vista.fechar()
        }
        function onPdfSalvo(ok, mensagem) {
            if (!vista.visible) return
            vista.erro = ok ? "" : mensagem
        }
    }

    SeletorArquivo {
        id: arquivo
        modo: SeletorArquivo.Salvar
        nameFilters: ["PDF (*.pdf)"]
        title: "Salvar comprovante em PDF"
        defaultSuffix: "pdf"
        nomeSugerido: "comprovante.pdf"
        onAccepted: conPDV.salvar_cupom_pdf(vista.texto, selectedFile.toString())
    }

    Card {
        anchors.centerIn: parent
        width: 460
        height: Math.min(parent.height - 40, coluna.implicitHeight + 40)
        ColumnLayout {
            id: coluna
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10
            Text {
                text: "Comprovante de auditoria"
                font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true; color: Theme.texto
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: textoComprovante.implicitHeight
                clip: true
                Text {
                    id: textoComprovante
                    objectName: "textoComprovante"
                    text: vista.texto
                    font.family: Theme.fonteMono
                    font.pointSize: Theme.texto10
                    color: Theme.texto
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Text { text: "Impressora"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                AppComboBox { id: impressora; Layout.fillWidth: true }
            }
            MensagemErro { Layout.fillWidth: true; texto: vista.erro }
            RowLayout {
                Layout.fillWidth: true
                AppButton {
                    text: "Imprimir"
                    enabled: impressora.count > 0
                    onClicked: conPDV.imprimir_cupom(vista.texto, impressora.currentText)
                }
                AppButton { text: "Salvar PDF"; primario: false; onClicked: arquivo.open() }
                Item { Layout.fillWidth: true }
                AppButton { id: botaoFechar; text: "Fechar (Esc)"; primario: false; onClicked: vista.fechar() }
            }
        }
    }
}
