import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// Horizontal bars, one per entry ({label, value, displayValue}), the longest for the largest
// value; the share of the whole can be shown beside the amount. It takes the height its panel
// gives it (five bars unless told); more bars scroll.
ListView {
    id: grafico
    property var itens: []
    property color cor: "#B35600"
    property bool mostrarParticipacao: false
    readonly property real maximo: {
        var m = 0
        for (var i = 0; i < itens.length; ++i)
            m = Math.max(m, Math.abs(Number(itens[i].value)))
        return m
    }
    readonly property real soma: {
        var s = 0
        for (var i = 0; i < itens.length; ++i)
            s += Math.max(0, Number(itens[i].value))
        return s
    }
    spacing: 6
    Layout.fillWidth: true
    Layout.fillHeight: true
    implicitHeight: 5 * 26 + 4 * spacing
    clip: true
    // More rows than room: the bar shows, beside the rows, so the rest is seen to be there.
    readonly property bool rola: contentHeight > height + 1
    interactive: rola
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: grafico.rola ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
    model: itens

    delegate: Item {
        id: linha
        required property var modelData
        readonly property GraficoBarras dono: ListView.view as GraficoBarras
        width: ListView.view.width - (linha.dono.rola ? 14 : 0)
        height: 26
        Text {
            id: rotulo
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(180, parent.width * 0.35)
            text: linha.modelData.label
            elide: Text.ElideRight
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            color: Theme.texto
        }
        Rectangle {
            anchors.left: rotulo.right
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            height: 16
            radius: 3
            color: linha.dono.cor
            width: linha.dono.maximo > 0
                   ? Math.max(2, (parent.width - rotulo.width - valor.width - 24) * Math.abs(Number(linha.modelData.value)) / linha.dono.maximo)
                   : 2
        }
        Text {
            id: valor
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: linha.dono.mostrarParticipacao ? 150 : 100
            horizontalAlignment: Text.AlignRight
            // An amount in the screens' one form; other figures as the report gives them.
            text: (String(linha.modelData.displayValue).startsWith("R$") ? Theme.dinheiro(linha.modelData.value) : linha.modelData.displayValue)
                  + (linha.dono.mostrarParticipacao && linha.dono.soma > 0
                     ? "  (" + Math.round(100 * Number(linha.modelData.value) / linha.dono.soma) + "%)" : "")
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            font.bold: true
            color: Theme.texto
        }
    }
}
