import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The receipt of the sale just finished, in "Roboto Mono": print it on a chosen printer, save it
// as PDF, or see, print or save the A4 receipt. The receipt that the settings name comes first, on
// the printer they chose for it. I imprime esse, T imprime o outro, P salva PDF, V mostra o A4,
// A salva o A4 em PDF, Esc fecha.
Rectangle {
    id: dialogo
    property var janela: ApplicationWindow.window
    property string texto: ""
    property var dados: ({})
    property string erro: ""
    property bool pdfA4: false
    // The sale's result ("Venda 12 realizada!"), shown here instead of a toast over the buttons.
    property string mensagem: ""
    // The receipt offered first, as the settings say: "termica" (text) or "a4".
    property string modo: "termica"
    signal fechado()

    // The printers with the one the settings chose for `tipo` preselected.
    function escolha(tipo) {
        if (impressorasComprovante)
            return impressorasComprovante.escolher(tipo)
        return { impressoras: conPDV.obter_impressoras(), indice: 0, aviso: "" }
    }
    function abrir(textoCupom, dadosCupom) {
        texto = textoCupom
        dados = dadosCupom
        mensagem = ""
        modo = impressorasComprovante ? impressorasComprovante.modo() : "termica"
        var e = escolha(modo)
        impressoras.model = e.impressoras
        impressoras.currentIndex = e.indice
        erro = e.aviso
        visible = true
        foco.forceActiveFocus()
    }
    function focar() { foco.forceActiveFocus() }
    function fechar() {
        visible = false
        fechado()
    }
    function imprimir() {
        erro = ""
        if (modo === "a4")
            conPDV.imprimir_cupom_a4(dados, impressoras.currentText)
        else
            conPDV.imprimir_cupom(texto, impressoras.currentText)
    }
    // The other receipt, on the printer the settings chose for it.
    function imprimirOutro() {
        var e = escolha(modo === "a4" ? "termica" : "a4")
        if (e.indice < 0) {
            erro = "Nenhuma impressora instalada."
            return
        }
        erro = ""
        if (modo === "a4")
            conPDV.imprimir_cupom(texto, e.impressoras[e.indice])
        else
            conPDV.imprimir_cupom_a4(dados, e.impressoras[e.indice])
        if (e.aviso !== "")
            erro = e.aviso
    }
    function salvarPdf(a4) {
        erro = ""
        pdfA4 = a4
        seletor.open()
    }
    function avisar(mensagem, ok) {
        if (ok) {
            erro = ""
            if (janela && janela.mostrarAviso)
                janela.mostrarAviso(mensagem, true)
        } else {
            erro = mensagem
        }
        foco.forceActiveFocus()
    }

    visible: false
    z: 60
    color: Qt.rgba(0, 0, 0, 0.35)
    anchors.fill: parent
    MouseArea { anchors.fill: parent }

    Connections {
        target: dialogo.visible ? conPDV : null
        function onImpressaoConcluida(ok, mensagem) { dialogo.avisar(mensagem, ok) }
        function onPdfSalvo(ok, mensagem) { dialogo.avisar(mensagem, ok) }
    }

    SeletorArquivo {
        id: seletor
        title: dialogo.pdfA4 ? "Salvar comprovante A4 em PDF" : "Salvar comprovante em PDF"
        modo: SeletorArquivo.Salvar
        nameFilters: ["PDF (*.pdf)"]
        defaultSuffix: "pdf"
        nomeSugerido: dialogo.pdfA4 ? "comprovante_a4.pdf" : "comprovante.pdf"
        onAccepted: {
            if (dialogo.pdfA4)
                conPDV.salvar_cupom_pdf_a4(dialogo.dados, selectedFile.toString())
            else
                conPDV.salvar_cupom_pdf(dialogo.texto, selectedFile.toString())
        }
        onRejected: foco.forceActiveFocus()
    }

    Item {
        id: foco
        objectName: "focoCupom"
        focus: true
        // Esc is the receipt's while it is open, even with a toast in view.
        Keys.onShortcutOverride: function(e) { if (e.key === Qt.Key_Escape) e.accepted = true }
        Keys.onPressed: function(e) {
            switch (e.key) {
            case Qt.Key_I: dialogo.imprimir(); break
            case Qt.Key_T: dialogo.imprimirOutro(); break
            case Qt.Key_P: dialogo.salvarPdf(false); break
            case Qt.Key_V: dialogo.erro = ""; conPDV.preview_cupom_a4(dialogo.dados); break
            case Qt.Key_A: dialogo.salvarPdf(true); break
            case Qt.Key_Escape:
            case Qt.Key_Return:
            case Qt.Key_Enter: dialogo.fechar(); break
            default: return
            }
            e.accepted = true
        }
    }

    Card {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 860)
        height: parent.height - 40
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10
            Text {
                objectName: "mensagemVendaCupom"
                visible: dialogo.mensagem !== ""
                text: dialogo.mensagem
                font.family: Theme.fonte
                font.pointSize: Theme.texto12
                font.bold: true
                color: Theme.sucesso
            }
            Text {
                text: "Venda concluída — comprovante"
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: "#FFFDF7"
                border.color: "#9AA5A6"
                radius: Theme.raio
                Flickable {
                    id: rolagem
                    anchors.fill: parent
                    anchors.margins: 12
                    clip: true
                    contentWidth: textoCupom.implicitWidth
                    contentHeight: textoCupom.implicitHeight
                    Text {
                        id: textoCupom
                        objectName: "textoCupom"
                        text: dialogo.texto
                        font.family: Theme.fonteMono
                        font.pointSize: Theme.texto12
                        color: Theme.texto
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Text { text: "Impressora"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                AppComboBox {
                    id: impressoras
                    objectName: "comboImpressoras"
                    Layout.fillWidth: true
                    displayText: count === 0 ? "Nenhuma impressora instalada" : currentText
                    activeFocusOnTab: false
                }
            }
            MensagemErro { objectName: "erroCupom"; Layout.fillWidth: true; texto: dialogo.erro }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                AppButton { text: dialogo.modo === "a4" ? "Imprimir A4 (I)" : "Imprimir (I)"; activeFocusOnTab: false; enabled: impressoras.count > 0; onClicked: dialogo.imprimir() }
                AppButton { text: dialogo.modo === "a4" ? "Imprimir cupom (T)" : "Imprimir A4 (T)"; primario: false; activeFocusOnTab: false; enabled: impressoras.count > 0; onClicked: dialogo.imprimirOutro() }
                AppButton { text: "Salvar PDF (P)"; primario: false; activeFocusOnTab: false; onClicked: dialogo.salvarPdf(false) }
                AppButton { text: "Ver A4 (V)"; primario: false; activeFocusOnTab: false; onClicked: conPDV.preview_cupom_a4(dialogo.dados) }
                AppButton { text: "PDF A4 (A)"; primario: false; activeFocusOnTab: false; onClicked: dialogo.salvarPdf(true) }
                AppButton { objectName: "botaoFecharCupom"; text: "Nova venda (Enter)"; primario: false; activeFocusOnTab: false; onClicked: dialogo.fechar() }
            }
        }
    }
}
