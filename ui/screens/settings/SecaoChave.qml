import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The shop's key (principal station only): what each terminal asks once on its sign-in screen.
// Shown on request to an active administrator and hidden again when the section is left;
// "Gerar nova chave" asks first, since every terminal must then be given the new key.
FocusScope {
    id: secao
    signal aviso(string mensagem, bool sucesso)

    readonly property bool alterada: false
    property string chave: ""
    property bool confirmando: false

    function carregar() {
        chave = ""
        confirmando = false
        erro.texto = ""
    }
    function alternarChave() {
        erro.texto = ""
        if (chave !== "")
            chave = ""
        else
            conSettings.carregar_chave_estacao()
    }
    function pedirNova() {
        erro.texto = ""
        confirmando = true
        botaoCancelarNova.forceActiveFocus()
    }
    function cancelarNova() {
        confirmando = false
        botaoNovaChave.forceActiveFocus()
    }
    function gerarNova() {
        confirmando = false
        conSettings.gerar_nova_chave_estacao()
    }

    onVisibleChanged: if (!visible) carregar()

    Connections {
        target: conSettings
        function onChaveEstacaoCarregada(ok, chave, mensagem) {
            if (ok) {
                secao.chave = chave
            } else {
                secao.chave = ""
                erro.texto = mensagem
            }
        }
        function onChaveEstacaoGerada(ok, chave, mensagem) {
            if (ok) {
                secao.chave = chave
                erro.texto = ""
                secao.aviso(mensagem, true)
            } else {
                erro.texto = mensagem
            }
            botaoNovaChave.forceActiveFocus()
        }
    }

    SeguirFoco { vista: rolagem }
    ScrollView {
        id: rolagem
        focus: true
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        Card {
            width: Math.min(parent.width - 8, 760)
            implicitHeight: coluna.implicitHeight + 48
            height: implicitHeight

            ColumnLayout {
                id: coluna
                anchors.fill: parent
                anchors.margins: 24
                spacing: 10

                Rotulo { text: "Chave da loja" }
                Text {
                    Layout.fillWidth: true
                    text: "Cada terminal pede esta chave uma vez, na tela de entrada, e só se conecta a uma estação principal que tenha a mesma chave. Não a mostre a quem não vai configurar um terminal."
                    wrapMode: Text.WordWrap
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: Theme.textoSecundario
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 64
                    radius: Theme.raio
                    color: Theme.zebra
                    border.color: Theme.bordaCampo
                    TextEdit {
                        objectName: "textoChave"
                        anchors.centerIn: parent
                        readOnly: true
                        selectByMouse: secao.chave !== ""
                        activeFocusOnPress: false
                        text: secao.chave !== "" ? secao.chave : "••••-••••-••••-••••-••••"
                        font.family: Theme.fonteMono
                        font.pointSize: Theme.tituloGrande
                        font.bold: true
                        color: Theme.texto
                    }
                }

                MensagemErro {
                    id: erro
                    objectName: "erroChaveEstacao"
                    Layout.fillWidth: true
                }

                RowLayout {
                    Layout.fillWidth: true
                    visible: !secao.confirmando
                    spacing: 12
                    AppButton {
                        id: botaoMostrarChave
                        objectName: "botaoMostrarChave"
                        focus: true
                        text: secao.chave !== "" ? "Ocultar chave" : "Mostrar chave"
                        onClicked: secao.alternarChave()
                    }
                    AppButton {
                        id: botaoNovaChave
                        objectName: "botaoNovaChave"
                        text: "Gerar nova chave"
                        primario: false
                        onClicked: secao.pedirNova()
                    }
                }

                // A new key disconnects every terminal at its next connection: asked first,
                // with "Cancelar" focused and Esc to cancel.
                ColumnLayout {
                    objectName: "confirmacaoNovaChave"
                    Layout.fillWidth: true
                    visible: secao.confirmando
                    spacing: 10
                    Keys.onEscapePressed: secao.cancelarNova()
                    Text {
                        Layout.fillWidth: true
                        text: "Gerar uma nova chave? A chave atual deixa de valer: cada terminal só volta a se conectar depois que a nova chave for digitada nele."
                        wrapMode: Text.WordWrap
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto12
                        color: Theme.texto
                    }
                    RowLayout {
                        spacing: 12
                        AppButton {
                            id: botaoCancelarNova
                            objectName: "botaoCancelarNovaChave"
                            text: "Cancelar"
                            onClicked: secao.cancelarNova()
                            Keys.onEscapePressed: secao.cancelarNova()
                        }
                        AppButton {
                            objectName: "botaoConfirmarNovaChave"
                            text: "Gerar nova chave"
                            perigo: true
                            onClicked: secao.gerarNova()
                            Keys.onEscapePressed: secao.cancelarNova()
                        }
                    }
                }
            }
        }
    }
}
