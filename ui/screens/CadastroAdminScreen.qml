import QtQuick
import QtQuick.Layouts
import "../components"

// First administrator of a new database.
FocusScope {
    id: tela
    signal cadastrado(string usuario)
    // Back to the station-mode choice.
    signal voltar()

    // The shortest password every form accepts (kSenhaMinima in core/password.h).
    readonly property int senhaMinima: 4
    // Each field's error shows beside its label and goes as soon as its cause is gone.
    property string erroNome: ""
    property string erroUsuario: ""
    property string erroSenha: ""
    property string erroConfirmacao: ""
    readonly property bool nomeValido: nome.text.trim().length >= 2
    readonly property bool usuarioValido: conLogin.login_gravado(usuario.text).length >= 3
    readonly property bool senhaValida: senha.text.trim().length >= senhaMinima
    readonly property bool confirmacaoValida: senha.text === confirmacao.text
    onNomeValidoChanged: if (nomeValido) erroNome = ""
    onUsuarioValidoChanged: if (usuarioValido) erroUsuario = ""
    onSenhaValidaChanged: if (senhaValida) erroSenha = ""
    onConfirmacaoValidaChanged: if (confirmacaoValida) erroConfirmacao = ""

    function enviar() {
        erro.texto = ""
        if (senha.text !== confirmacao.text) {
            erroConfirmacao = "As senhas digitadas não conferem."
            confirmacao.forceActiveFocus()
            return
        }
        conLogin.cadastrar_admin_inicial(nome.text, usuario.text, senha.text)
    }

    Connections {
        target: conLogin
        function onAdminCadastrado() { tela.cadastrado(conLogin.login_gravado(usuario.text)) }
        // The controller's refusal goes beside the field it is about.
        function onCadastroAdminErro(mensagem) {
            const m = mensagem.toLowerCase()
            if (m.indexOf("nome") >= 0 && !tela.nomeValido) {
                tela.erroNome = mensagem
                nome.forceActiveFocus()
            } else if (m.indexOf("usuário") >= 0 && !tela.usuarioValido) {
                tela.erroUsuario = mensagem
                usuario.forceActiveFocus()
            } else if (m.indexOf("senha") >= 0 && !tela.senhaValida) {
                tela.erroSenha = mensagem
                senha.forceActiveFocus()
            } else {
                erro.texto = mensagem
            }
        }
    }

    // A field's label with its error at the right, on the same line: nothing moves when it shows.
    component Rotulo: RowLayout {
        property alias texto: rotuloTexto.text
        property alias erro: erroTexto.text
        property alias nomeErro: erroTexto.objectName
        Layout.fillWidth: true
        spacing: 10
        Text { id: rotuloTexto; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
        Text {
            id: erroTexto
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.WordWrap
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            font.bold: true
            color: Theme.erro
        }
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

            Rotulo { texto: "Nome"; erro: tela.erroNome; nomeErro: "erroCampoNome" }
            AppTextField {
                id: nome
                Layout.fillWidth: true
                focus: true
                placeholderText: "Nome completo"
                onAccepted: usuario.forceActiveFocus()
            }
            Rotulo { texto: "Usuário (login)"; erro: tela.erroUsuario; nomeErro: "erroCampoUsuario" }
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
            Rotulo { texto: "Senha"; erro: tela.erroSenha; nomeErro: "erroCampoSenha" }
            AppTextField {
                id: senha
                Layout.fillWidth: true
                echoMode: TextInput.Password
                placeholderText: "Pelo menos " + tela.senhaMinima + " caracteres"
                onAccepted: confirmacao.forceActiveFocus()
            }
            Rotulo { texto: "Confirme a senha"; erro: tela.erroConfirmacao; nomeErro: "erroCampoConfirmacao" }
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
