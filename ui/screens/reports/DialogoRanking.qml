import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pdv 1.0
import "../../components"

// Every product sold in the period, with quantity and amount; Esc closes.
Popup {
    id: dialogo
    property string periodoTexto: ""
    property alias linhas: modelo
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(10, (parent.height - height) / 2) : 0
    width: Math.min(760, (parent ? parent.width : 800) - 40)
    height: Math.min(620, (parent ? parent.height : 640) - 40)
    padding: 18
    onOpened: tabela.forceActiveFocus()

    RowModel { id: modelo }

    background: Rectangle { radius: 10; color: Theme.superficie; border.color: "#9AA5A6" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Text {
            text: "Ranking completo de produtos — " + dialogo.periodoTexto
            font.family: Theme.fonte
            font.pointSize: Theme.titulo
            font.bold: true
            color: Theme.texto
        }
        RowLayout {
            Layout.fillWidth: true
            Text { text: "Produto"; Layout.fillWidth: true; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: "#5F6B6D" }
            Text { text: "Qtd"; Layout.preferredWidth: 90; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: "#5F6B6D" }
            Text { text: "Total"; Layout.preferredWidth: 130; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: "#5F6B6D" }
        }
        ListView {
            id: tabela
            objectName: "rankingLista"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: modelo
            keyNavigationEnabled: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Rectangle {
                id: linha
                required property int index
                required property string produto
                required property var qtd
                required property var total
                width: ListView.view.width
                height: 32
                color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.14) : (index % 2 ? Theme.zebra : "transparent")
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 12
                    Text { text: (linha.index + 1) + ". " + linha.produto; Layout.fillWidth: true; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                    Text { text: Theme.numero(linha.qtd, 3).replace(/,?0+$/, ""); Layout.preferredWidth: 90; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                    Text { text: Theme.dinheiro(linha.total); Layout.preferredWidth: 130; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                }
            }
        }
        Text {
            visible: modelo.count === 0
            text: "Nenhum produto vendido no período."
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            color: "#5F6B6D"
        }
        AppButton {
            Layout.alignment: Qt.AlignRight
            text: "Fechar (Esc)"
            primario: false
            onClicked: dialogo.close()
        }
    }
}
