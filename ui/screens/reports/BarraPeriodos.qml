import QtQuick
import "../../components"

// One button per period ({chave, titulo}); the chosen one is highlighted unless `exportando`.
Row {
    id: barra
    property var periodos: []
    property string periodo: ""
    property bool exportando: false
    signal escolhido(string chave)

    Repeater {
        model: barra.periodos
        delegate: AppButton {
            id: botaoPeriodo
            required property var modelData
            required property int index
            // The Repeater places each button directly in the bar.
            readonly property BarraPeriodos dono: parent as BarraPeriodos
            objectName: "periodo_" + modelData.chave
            text: modelData.titulo + "  (Ctrl+" + (index + 1) + ")"
            implicitWidth: Math.max(96, contentItem.implicitWidth + 24)
            primario: botaoPeriodo.dono.periodo === modelData.chave && !botaoPeriodo.dono.exportando
            onClicked: botaoPeriodo.dono.escolhido(modelData.chave)
        }
    }
}
