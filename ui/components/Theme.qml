pragma Singleton
import QtQuick

// Colours, sizes and fonts of every screen.
QtObject {
    readonly property color primaria: "#FF8A00"
    readonly property color primariaEscura: "#D97400"
    readonly property color texto: "#2C3E50"
    readonly property color textoSecundario: "#7F8C8D"
    readonly property color zebra: "#FAFAFA"
    readonly property color borda: "#E0E0E0"
    readonly property color sucesso: "#27AE60"
    readonly property color erro: "#C0392B"
    readonly property color aviso: "#E67E22"
    readonly property color fundo: "#F4F5F7"
    readonly property color superficie: "#FFFFFF"
    readonly property color foco: "#1F6FD1"

    readonly property string fonte: "Roboto"
    readonly property string fonteMono: "Roboto Mono"

    readonly property int texto10: 10
    readonly property int texto12: 12
    readonly property int titulo: 18
    readonly property int tituloGrande: 24

    readonly property int espaco: 12
    readonly property int raio: 6
    readonly property int alturaControle: 38
}
