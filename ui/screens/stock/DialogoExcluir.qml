import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// Asks before a product is deleted; Cancelar has the focus.
Popup {
    id: dialogo

    property string nomeProduto: ""

    signal confirmado()

    function abrir() {
        open()
        botaoCancelarExclusao.forceActiveFocus()
    }

    anchors.centerIn: parent
    modal: true
    padding: 20
    background: Rectangle { color: Theme.superficie; radius: Theme.raio; border.color: Theme.borda }
    ColumnLayout {
        spacing: 12
        Text {
            text: "Excluir \"" + dialogo.nomeProduto + "\"?\nUm produto já vendido fica inativo em vez de ser apagado."
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            color: Theme.texto
        }
        RowLayout {
            spacing: 8
            AppButton {
                id: botaoCancelarExclusao
                objectName: "botaoCancelarExclusao"
                text: "Cancelar"
                primario: false
                onClicked: dialogo.close()
                Keys.onEscapePressed: dialogo.close()
            }
            AppButton {
                objectName: "botaoConfirmarExclusao"
                text: "Excluir"
                perigo: true
                onClicked: {
                    dialogo.close()
                    dialogo.confirmado()
                }
            }
        }
    }
}
