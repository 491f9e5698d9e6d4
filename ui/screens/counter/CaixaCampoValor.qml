import QtQuick
import "../../components"

// Money field of the till dialogs: "12,50", "1.234,56" or "12.5"; `valor` is NaN while the text
// is not an amount.
AppTextField {
    id: campo
    readonly property real valor: ler(text)

    // A typed amount (Theme.lerNumero), not negative and in whole cents; NaN otherwise.
    function ler(t) {
        var v = Theme.lerNumero(t)
        if (isNaN(v) || v < 0 || Math.abs(v * 100 - Math.round(v * 100)) > 1e-6)
            return NaN
        return v
    }
    function dinheiro(v) {
        return Theme.dinheiro(v)
    }

    inputMethodHints: Qt.ImhFormattedNumbersOnly
    placeholderText: "0,00"
    font.pointSize: Theme.titulo
}
