import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// Short ranked list of entries ({label, displayValue}); with `abreCliente` each row opens the
// customer's details (click, or Enter on the focused row). It takes the height its panel gives it
// (five rows, two of them on two lines, unless told); more rows scroll.
ListView {
    id: lista
    property bool abreCliente: false
    property color corValor: Theme.texto
    signal clienteEscolhido(int id)

    Layout.fillWidth: true
    Layout.fillHeight: true
    implicitHeight: 180
    clip: true
    // More rows than room: the bar shows, beside the rows, so the rest is seen to be there.
    readonly property bool rola: contentHeight > height + 1
    interactive: rola
    boundsBehavior: Flickable.StopAtBounds
    highlightMoveDuration: 0
    ScrollBar.vertical: ScrollBar { policy: lista.rola ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
    activeFocusOnTab: abreCliente && count > 0
    keyNavigationEnabled: true
    currentIndex: -1
    onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
    Keys.onReturnPressed: if (abreCliente && currentIndex >= 0) clienteEscolhido(model[currentIndex].id)
    Keys.onEnterPressed: if (abreCliente && currentIndex >= 0) clienteEscolhido(model[currentIndex].id)

    delegate: Rectangle {
        id: linha
        required property var modelData
        required property int index
        readonly property ListaEntradas dono: ListView.view as ListaEntradas
        width: ListView.view.width - (linha.dono.rola ? 14 : 0)
        // A long name takes a second line rather than being cut.
        height: Math.max(30, rotuloEntrada.implicitHeight + 10)
        color: index % 2 === 1 ? Theme.zebra : "transparent"
        border.width: linha.dono.activeFocus && ListView.isCurrentItem ? 2 : 0
        border.color: Theme.foco
        Text {
            id: rotuloEntrada
            anchors.left: parent.left
            anchors.leftMargin: 6
            anchors.right: valor.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: (linha.index + 1) + ". " + linha.modelData.label
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            font.underline: linha.dono.abreCliente
            color: Theme.texto
        }
        Text {
            id: valor
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            // An amount in the screens' one form; other figures as the report gives them.
            text: String(linha.modelData.displayValue).startsWith("R$") ? Theme.dinheiro(linha.modelData.value) : linha.modelData.displayValue
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            font.bold: true
            color: linha.dono.corValor
        }
        MouseArea {
            anchors.fill: parent
            enabled: linha.dono.abreCliente
            cursorShape: linha.dono.abreCliente ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: {
                linha.dono.currentIndex = linha.index
                linha.dono.clienteEscolhido(linha.modelData.id)
            }
        }
    }
}
