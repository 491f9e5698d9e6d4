import QtQuick
import QtQuick.Layouts
import "../../components"

// Vertical columns over fixed slots (hours of the day, weekdays): `rotulos` names the slots,
// `itens` ({label, value}) fills those that have sales; a slot without sales stays at zero.
Item {
    id: grafico
    property var rotulos: []
    property var itens: []
    property int passoRotulo: 1
    readonly property var valores: {
        var porRotulo = {}
        for (var i = 0; i < itens.length; ++i)
            porRotulo[itens[i].label] = Number(itens[i].value)
        var v = []
        for (var j = 0; j < rotulos.length; ++j)
            v.push(porRotulo[rotulos[j]] !== undefined ? porRotulo[rotulos[j]] : 0)
        return v
    }
    readonly property real maximo: {
        var m = 0
        for (var i = 0; i < valores.length; ++i)
            m = Math.max(m, valores[i])
        return m
    }
    Layout.fillWidth: true
    implicitHeight: 170

    Row {
        id: colunas
        anchors.fill: parent
        anchors.bottomMargin: 20
        anchors.topMargin: 18
        spacing: 3
        Repeater {
            model: grafico.rotulos.length
            delegate: Item {
                id: coluna
                required property int index
                // The Repeater places each column in the row, which sits in the chart.
                readonly property Row fila: parent as Row
                readonly property GraficoColunas dono: fila.parent as GraficoColunas
                readonly property real valor: coluna.dono.valores[index]
                width: (coluna.fila.width - coluna.fila.spacing * (coluna.dono.rotulos.length - 1)) / Math.max(1, coluna.dono.rotulos.length)
                height: coluna.fila.height
                Rectangle {
                    id: barra
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.max(4, parent.width - 4)
                    height: coluna.dono.maximo > 0 ? Math.max(coluna.valor > 0 ? 2 : 0, parent.height * coluna.valor / coluna.dono.maximo) : 0
                    radius: 2
                    color: "#B35600"
                }
                Text {
                    anchors.bottom: barra.top
                    anchors.bottomMargin: 2
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: coluna.valor > 0
                    text: coluna.valor
                    font.family: Theme.fonte
                    font.pointSize: 8
                    color: Theme.texto
                }
                Text {
                    anchors.top: parent.bottom
                    anchors.topMargin: 3
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: coluna.index % coluna.dono.passoRotulo === 0
                    text: coluna.dono.rotulos[coluna.index]
                    font.family: Theme.fonte
                    font.pointSize: 8
                    color: "#5F6B6D"
                }
            }
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        height: 1
        color: "#9AA5A6"
    }
}
