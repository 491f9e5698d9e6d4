import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The text of a reprint or audit receipt as it prints: 42 columns in a monospaced font.
// Esc or Enter closes it.
Popup {
    id: dialogo
    property string texto: ""

    function mostrar(t) {
        texto = t
        open()
        fechar.forceActiveFocus()
    }

    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 40 : 560, 560)
    height: Math.min(parent ? parent.height - 40 : 680, 680)
    padding: 16
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        color: Theme.superficie
        radius: 10
        border.color: Theme.borda
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Text {
            text: "Cupom"
            font.family: Theme.fonte
            font.pointSize: Theme.titulo
            font.bold: true
            color: Theme.texto
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            TextArea {
                objectName: "textoCupom"
                text: dialogo.texto
                readOnly: true
                font.family: Theme.fonteMono
                font.pointSize: 10
                color: Theme.texto
                wrapMode: TextEdit.NoWrap
                background: Rectangle {
                    color: Theme.zebra
                    border.color: Theme.borda
                    radius: Theme.raio
                }
            }
        }
        AppButton {
            id: fechar
            objectName: "botaoFecharCupom"
            text: "Fechar"
            Layout.alignment: Qt.AlignRight
            onClicked: dialogo.close()
        }
    }
}
