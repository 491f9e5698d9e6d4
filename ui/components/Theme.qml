pragma Singleton
import QtQuick
import "Formato.js" as Formato

// Colours, sizes and fonts of every screen. Every text and fill pair used together is listed
// in `pares` and meets WCAG AA (4.5:1, or 3:1 for large text and for field borders): the QML
// smoke test computes each ratio.
QtObject {
    // Orange accent: a fill under dark text (textoSobrePrimaria), a bar or an outline.
    readonly property color primaria: "#FF8A00"
    // Darker orange: white text on it, or orange text on white (titles).
    readonly property color primariaEscura: "#B35600"
    readonly property color primariaPressionada: "#8E3F00"
    readonly property color textoSobrePrimaria: "#2C3E50"
    readonly property color textoSobreEscura: "#FFFFFF"
    readonly property color texto: "#2C3E50"
    readonly property color textoSecundario: "#5F6B6D"
    readonly property color zebra: "#FAFAFA"
    // Dividers and card edges; fields use bordaCampo.
    readonly property color borda: "#D5DADB"
    readonly property color bordaCampo: "#848F91"
    readonly property color sucesso: "#1E8449"
    // A success banner's fill and its text (the open cash session), and the PDFs' green
    // (clientes_pdf.cpp) on white and on their grey rows.
    readonly property color sucessoFundo: "#E8F6EE"
    readonly property color sucessoEscuro: "#196F3D"
    readonly property color erro: "#C0392B"
    readonly property color erroFundo: "#FDEDEC"
    readonly property color erroTextoSobreFundo: "#B03A2E"
    readonly property color aviso: "#A04000"
    readonly property color avisoFundo: "#FFF4E5"
    readonly property color fundo: "#F4F5F7"
    readonly property color superficie: "#FFFFFF"
    readonly property color desabilitado: "#E4E7E8"
    // Text of a disabled button: reads as dimmed, still 4.5:1 on `desabilitado`.
    readonly property color textoDesabilitado: "#4F5A5C"
    // A panel that is switched off (the cash control turned off).
    readonly property color desligadoFundo: "#ECEFF1"
    // The PDFs' rows and summary fills (clientes_pdf.cpp, price_table.cpp): secondary text and the
    // green sit on them.
    readonly property color pdfLinha: "#F2F2F2"
    readonly property color pdfResumo: "#ECF0F1"
    readonly property color foco: "#1F6FD1"

    readonly property string fonte: "Roboto"
    readonly property string fonteMono: "Roboto Mono"

    // Labels, fields and buttons at 11-12 pt (texto10 keeps its name for the screens that use it).
    readonly property int texto10: 11
    readonly property int texto12: 12
    readonly property int titulo: 18
    readonly property int tituloGrande: 24

    readonly property int espaco: 12
    readonly property int raio: 6
    readonly property int alturaControle: 40
    // Height kept for a message under a control, so nothing moves when one appears.
    readonly property int alturaMensagem: 22

    // [text or border, background, large text or border (3:1 suffices)]
    readonly property var pares: [
        [texto, superficie, false], [texto, fundo, false], [texto, zebra, false],
        [textoSecundario, superficie, false], [textoSecundario, fundo, false],
        [textoSobrePrimaria, primaria, false], [textoSobreEscura, primariaEscura, false],
        [textoSobreEscura, primariaPressionada, false], [primariaEscura, superficie, false],
        [primariaEscura, fundo, true], [textoSobreEscura, sucesso, false], [sucesso, superficie, false],
        [textoSobreEscura, erro, false], [erro, superficie, false], [erro, fundo, false],
        [erroTextoSobreFundo, erroFundo, false], [aviso, avisoFundo, false], [aviso, superficie, false],
        [textoSecundario, desabilitado, true], [texto, desabilitado, false], [bordaCampo, superficie, true],
        [bordaCampo, fundo, true], [foco, superficie, true], [textoSobreEscura, texto, false],
        // check-box borders (AppCheckBox) on white and on zebra rows
        [bordaCampo, zebra, true],
        // the "CAIXA ABERTO" banner at 12 pt, the closed one, the switched-off one
        [sucessoEscuro, sucessoFundo, false], [erroTextoSobreFundo, erroFundo, false], [erro, erroFundo, false],
        [textoSecundario, desligadoFundo, false],
        // disabled button text at 12 pt bold (not large text)
        [textoDesabilitado, desabilitado, false],
        // the PDFs: the statement's green and the price table's grey on white, rows and summary
        [sucessoEscuro, superficie, false], [sucessoEscuro, pdfLinha, false], [sucessoEscuro, pdfResumo, false],
        [erro, pdfLinha, false], [erro, pdfResumo, false], [textoSecundario, pdfLinha, false],
        // the A4 receipt's grey (print_helper.h) on its zebra rows and boxes (on white: above)
        [textoSecundario, zebra, false]
    ]

    // An amount as every screen shows it: "R$ 1.234,50" (two decimals, rounded for display).
    function dinheiro(v) { return Formato.dinheiro(v) }
    // A number in the pt-BR form with `casas` decimals: 1234.5 -> "1.234,50".
    function numero(v, casas) { return Formato.numero(v, casas) }
    // A typed amount: "5,29", "5.29", "1.234,50" and "R$ 10" read as numbers; NaN when it is not one.
    function lerNumero(texto) { return Formato.lerNumero(texto) }
}
