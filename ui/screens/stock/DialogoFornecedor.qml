import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// A supplier created on the spot from the product form; closes once the supplier is created.
Popup {
    id: dialogo

    property alias erro: erroFornecedor.texto

    function abrir() {
        erroFornecedor.texto = ""
        open()
        campoFornNome.forceActiveFocus()
    }

    anchors.centerIn: parent
    modal: true
    padding: 20
    width: 420
    background: Rectangle { color: Theme.superficie; radius: Theme.raio; border.color: Theme.borda }
    ColumnLayout {
        width: parent.width
        spacing: 6
        Text {
            text: "Novo fornecedor"
            font.family: Theme.fonte
            font.pointSize: Theme.titulo
            font.bold: true
            color: Theme.texto
        }
        Rotulo { text: "Nome fantasia *" }
        AppTextField { id: campoFornNome; objectName: "campoFornNome"; Layout.fillWidth: true }
        Rotulo { text: "CNPJ" }
        AppTextField { id: campoFornCnpj; Layout.fillWidth: true }
        Rotulo { text: "Telefone" }
        AppTextField { id: campoFornTel; Layout.fillWidth: true }
        MensagemErro { id: erroFornecedor; Layout.fillWidth: true }
        RowLayout {
            spacing: 8
            AppButton {
                text: "Cancelar"
                primario: false
                onClicked: dialogo.close()
            }
            AppButton {
                text: "Criar fornecedor"
                onClicked: conEstoque.salvar_fornecedor_rapido(campoFornNome.text, campoFornCnpj.text, campoFornTel.text)
            }
        }
    }

    component Rotulo: Text {
        font.family: Theme.fonte
        font.pointSize: Theme.texto10
        color: Theme.texto
        Layout.topMargin: 2
    }
}
