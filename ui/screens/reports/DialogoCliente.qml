import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// A customer's contact, balance, last purchases and overdue debts; Esc closes.
Popup {
    id: dialogo
    property var detalhes: ({})
    property string erro: ""
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(10, (parent.height - height) / 2) : 0
    width: Math.min(560, (parent ? parent.width : 600) - 40)
    // A long list of overdue debts scrolls; the close button stays in view below it.
    height: Math.min(implicitHeight, (parent ? parent.height : 640) - 20)
    padding: 20
    onOpened: fechar.forceActiveFocus()

    background: Rectangle { radius: 10; color: Theme.superficie; border.color: "#9AA5A6" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Flickable {
            id: rolagem
            objectName: "clienteRolagem"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: conteudo.implicitHeight
            contentHeight: conteudo.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: rolagem.contentHeight > rolagem.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

            ColumnLayout {
                id: conteudo
                width: rolagem.width
                spacing: 10
                Text {
                    objectName: "clienteNome"
                    Layout.fillWidth: true
                    text: dialogo.erro !== "" ? "Detalhes do cliente" : (dialogo.detalhes.nome || "")
                    font.family: Theme.fonte
                    font.pointSize: Theme.titulo
                    font.bold: true
                    color: Theme.texto
                    wrapMode: Text.WordWrap
                }
                MensagemErro { Layout.fillWidth: true; texto: dialogo.erro }
                Text {
                    visible: dialogo.erro === ""
                    text: dialogo.detalhes.contato || ""
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto12
                    color: "#5F6B6D"
                }
                Text {
                    visible: dialogo.erro === ""
                    text: "Saldo: " + (dialogo.detalhes.saldo || "")
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto12
                    font.bold: true
                    color: String(dialogo.detalhes.saldo || "").indexOf("-") >= 0 ? Theme.erro : "#1E8449"
                }
                Text { visible: dialogo.erro === ""; text: "Últimas compras"; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                Text {
                    visible: dialogo.erro === ""
                    Layout.fillWidth: true
                    text: dialogo.detalhes.historico || ""
                    wrapMode: Text.WordWrap
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: Theme.texto
                }
                Text { visible: dialogo.erro === ""; text: "Contas vencidas"; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                Text {
                    visible: dialogo.erro === ""
                    Layout.fillWidth: true
                    text: dialogo.detalhes.vencidos || ""
                    wrapMode: Text.WordWrap
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: Theme.erro
                }
            }
        }
        AppButton {
            id: fechar
            objectName: "clienteFechar"
            Layout.alignment: Qt.AlignRight
            text: "Fechar (Esc)"
            primario: false
            onClicked: dialogo.close()
        }
    }
}
