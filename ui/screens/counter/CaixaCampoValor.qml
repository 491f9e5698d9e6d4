import QtQuick
import "../../components"

// Money field of the till dialogs: "12,50", "1.234,56" or "12.5"; `valor` is NaN while the text
// is not an amount.
AppTextField {
    id: campo
    readonly property real valor: ler(text)

    function ler(t) {
        var s = String(t).replace(/R\$/g, "").replace(/\s/g, "")
        if (s.indexOf(",") >= 0)
            s = s.replace(/\./g, "").replace(",", ".")
        if (!/^\d+(\.\d{1,2})?$/.test(s))
            return NaN
        return Number(s)
    }
    function dinheiro(v) {
        return "R$ " + Number(v).toFixed(2).replace(".", ",")
    }

    inputMethodHints: Qt.ImhFormattedNumbersOnly
    placeholderText: "0,00"
    font.pointSize: Theme.titulo
}
