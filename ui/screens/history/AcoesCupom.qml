import QtQuick
import QtQuick.Layouts
import "../../components"

// Reprint, print and PDF of one text receipt. gerarTexto asks the owner for the text; the
// page hands the text back here (receber), and this hands it unchanged to the print or PDF slot.
// Failures stay beside the buttons; successes go to the page's toast.
ColumnLayout {
    id: acoes
    property bool habilitado: true
    property string acaoPendente: ""
    property alias erro: mensagem.texto
    property alias caminho: campoCaminho.text

    signal gerarTexto() // the owner asks the controller for the receipt text
    signal pedido(var origem) // the page routes the answers to `origem`
    signal visualizar(string texto)
    signal sucesso(string mensagem)

    spacing: 6

    function pedir(acao) {
        // One receipt action at a time: Enter in the path field must not start a second one.
        if (!acoes.habilitado || acoes.acaoPendente !== "")
            return
        if (acao === "pdf" && campoCaminho.text.trim().length === 0) {
            dialogo.open()
            return
        }
        mensagem.texto = ""
        acoes.acaoPendente = acao
        acoes.pedido(acoes)
        acoes.gerarTexto()
    }
    // The receipt text, or an "[ERRO] " text, for the pending action.
    function receber(texto) {
        var acao = acoes.acaoPendente
        if (texto.indexOf("[ERRO] ") === 0) {
            acoes.acaoPendente = ""
            mensagem.texto = texto.substring(7)
            return
        }
        if (acao === "ver") {
            acoes.acaoPendente = ""
            acoes.visualizar(texto)
        } else if (acao === "imprimir") {
            conHistorico.imprimir_cupom(texto, listaImpressoras.currentText)
        } else if (acao === "pdf") {
            conHistorico.salvar_cupom_pdf(texto, campoCaminho.text.trim())
        }
    }
    function resultado(ok, texto) {
        acoes.acaoPendente = ""
        if (ok) {
            mensagem.texto = ""
            acoes.sucesso(texto)
        } else {
            mensagem.texto = texto
        }
    }
    function carregarImpressoras() {
        var e = impressorasComprovante ? impressorasComprovante.escolher("termica") : null
        if (e && e.impressoras.length > 0) {
            // The text receipts' printer of the settings, preselected.
            listaImpressoras.model = e.impressoras
            listaImpressoras.currentIndex = e.indice
            mensagem.texto = e.aviso
        } else {
            listaImpressoras.model = conHistorico ? conHistorico.obter_impressoras() : []
        }
    }

    Component.onCompleted: carregarImpressoras()

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        AppButton {
            objectName: "botaoVerCupom"
            text: "Reimprimir (ver cupom)"
            enabled: acoes.habilitado && acoes.acaoPendente === ""
            Layout.fillWidth: true
            onClicked: acoes.pedir("ver")
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        AppComboBox {
            id: listaImpressoras
            objectName: "listaImpressoras"
            Layout.fillWidth: true
            font.pointSize: Theme.texto10
        }
        AppButton {
            objectName: "botaoImprimir"
            text: acoes.acaoPendente === "imprimir" ? "Imprimindo…" : "Imprimir"
            primario: false
            implicitWidth: 110
            enabled: acoes.habilitado && acoes.acaoPendente === ""
            onClicked: acoes.pedir("imprimir")
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        AppTextField {
            id: campoCaminho
            objectName: "campoCaminhoPdf"
            Layout.fillWidth: true
            font.pointSize: Theme.texto10
            placeholderText: "Caminho do PDF"
            onAccepted: acoes.pedir("pdf")
            onTextEdited: mensagem.texto = ""
        }
        AppButton {
            objectName: "botaoEscolherPdf"
            text: "…"
            primario: false
            implicitWidth: 44
            onClicked: dialogo.open()
        }
        AppButton {
            objectName: "botaoSalvarPdf"
            text: acoes.acaoPendente === "pdf" ? "Salvando…" : "Salvar PDF"
            primario: false
            implicitWidth: 110
            enabled: acoes.habilitado && acoes.acaoPendente === ""
            onClicked: acoes.pedir("pdf")
        }
    }
    MensagemErro {
        id: mensagem
        objectName: "erroCupom"
        Layout.fillWidth: true
    }

    SeletorArquivo {
        id: dialogo
        title: "Salvar cupom em PDF"
        modo: SeletorArquivo.Salvar
        nameFilters: ["PDF (*.pdf)"]
        defaultSuffix: "pdf"
        nomeSugerido: "cupom.pdf"
        onAccepted: {
            campoCaminho.text = String(selectedFile)
            acoes.pedir("pdf")
        }
    }
}
