import QtQuick
import QtQuick.Layouts
import "../components"

// First administrator of a new database.
FocusScope {
    id: tela
    signal cadastrado(string usuario)
    // Back to the station-mode choice.
    signal voltar()

    function enviar() {
        erro.texto = ""
        if (senha.text !== confirmacao.text) {
            erro.texto = "As senhas digitadas não conferem."
            confirmacao.forceActiveFocus()
            return
        }
        conLogin.cadastrar_admin_inicial(nome.text, usuario.text, senha.text)
    }

    Connections {
        target: conLogin
        function onAdminCadastrado() { tela.cadastrado(conLogin.login_gravado(usuario.text)) }
        function onCadastroAdminErro(mensagem) { erro.texto = mensagem }
    }

    Card {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 560)
        height: coluna.implicitHeight + 56

        ColumnLayout {
            id: coluna
            anchors.fill: parent
            anchors.margins: 28
            spacing: 10

            Text {
                text: "Cadastro do administrador"
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
            }
            Text {
                Layout.fillWidth: true
                text: "O banco de dados ainda não tem administrador. Cadastre quem vai configurar a loja, "
                      + "os usuários e seus acessos."
                wrapMode: Text.WordWrap
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: Theme.textoSecundario
            }

            Text { text: "Nome"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField {
                id: nome
                Layout.fillWidth: true
                focus: true
                placeholderText: "Nome completo"
                onAccepted: usuario.forceActiveFocus()
            }
            Text { text: "Usuário (login)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField {
                id: usuario
                Layout.fillWidth: true
                placeholderText: "Pelo menos 3 caracteres"
                onAccepted: senha.forceActiveFocus()
            }
            // The login as it will be stored: what the sign-in asks for.
            Text {
                objectName: "loginGravado"
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.alturaMensagem
                readonly property string gravado: conLogin.login_gravado(usuario.text)
                text: gravado.length > 0 ? "Para entrar, use: " + gravado : ""
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: Theme.textoSecundario
                elide: Text.ElideRight
            }
            Text { text: "Senha"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField {
                id: senha
                Layout.fillWidth: true
                echoMode: TextInput.Password
                placeholderText: "Pelo menos 4 caracteres"
                onAccepted: confirmacao.forceActiveFocus()
            }
            Text { text: "Confirme a senha"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField {
                id: confirmacao
                Layout.fillWidth: true
                echoMode: TextInput.Password
                onAccepted: tela.enviar()
            }

            MensagemErro {
                id: erro
                Layout.fillWidth: true
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                AppButton {
                    objectName: "botaoVoltarModo"
                    text: "Voltar à escolha do modo"
                    primario: false
                    onClicked: tela.voltar()
                }
                Item { Layout.fillWidth: true }
                AppButton {
                    text: "Cadastrar administrador"
                    onClicked: tela.enviar()
                }
            }
        }
    }
}
