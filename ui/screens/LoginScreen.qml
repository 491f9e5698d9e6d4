import QtQuick
import QtQuick.Layouts
import "../components"

// Sign-in: login (remembered when asked), password and role; on a terminal also the link to
// the principal station and the manual address entry.
FocusScope {
    id: tela
    property string modo: "PRINCIPAL"
    property string estadoConexao: "procurando"
    property string enderecoConexao: ""
    property string ipLocal: ""
    property string aviso: ""
    property string usuarioInicial: ""
    readonly property bool terminal: modo === "TERMINAL"
    property bool aguardando: false

    signal trocarModo()
    signal conectarManual(string ip)

    function entrar() {
        if (aguardando)
            return
        erro.texto = ""
        aguardando = true
        espera.restart()
        conLogin.autenticar(usuario.text, senha.text, funcao.currentValue)
    }

    // Called by the window on a successful sign-in, before the screen goes away.
    function registrarLembrete() {
        espera.stop()
        conLogin.set_email_lembrado(usuario.text, lembrar.checked)
    }

    Component.onCompleted: {
        var lembrado = conLogin.get_email_lembrado()
        lembrar.checked = lembrado.length > 0
        usuario.text = usuarioInicial.length > 0 ? usuarioInicial : lembrado
        if (usuario.text.length > 0)
            senha.forceActiveFocus()
        else
            usuario.forceActiveFocus()
        if (aviso.length > 0)
            erro.texto = aviso
    }
    // The window sets these just after the screen is created.
    onUsuarioInicialChanged: {
        if (usuarioInicial.length > 0) {
            usuario.text = usuarioInicial
            senha.forceActiveFocus()
        }
    }
    onAvisoChanged: if (aviso.length > 0) erro.texto = aviso

    Connections {
        target: conLogin
        function onLoginErro(mensagem) {
            tela.aguardando = false
            espera.stop()
            erro.texto = mensagem
            senha.selectAll()
            senha.forceActiveFocus()
        }
    }

    // A sign-in that never answers (the database could not be opened) frees the form again.
    Timer {
        id: espera
        interval: 20000
        onTriggered: {
            tela.aguardando = false
            erro.texto = "Sem resposta ao entrar. Verifique o registro do sistema (Ctrl+Shift+L) e tente novamente."
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        // A little above the middle: the notices appear at the foot of the window.
        anchors.verticalCenterOffset: -24
        width: Math.min(parent.width - 80, 520)
        spacing: 10

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Zelvorin PDV"
            font.family: Theme.fonte
            font.pointSize: Theme.tituloGrande + 2
            font.bold: true
            color: Theme.primariaEscura
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: tela.terminal ? "Terminal" : "Estação principal" + (tela.ipLocal ? " — IP " + tela.ipLocal : "")
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            color: Theme.textoSecundario
        }
        EstadoConexao {
            Layout.alignment: Qt.AlignHCenter
            visible: tela.terminal
            estado: tela.estadoConexao
            endereco: tela.enderecoConexao
        }

        Card {
            Layout.fillWidth: true
            Layout.preferredHeight: formulario.implicitHeight + 40

            ColumnLayout {
                id: formulario
                anchors.fill: parent
                anchors.margins: 20
                spacing: 6

                Text { text: "Usuário"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                AppTextField {
                    id: usuario
                    objectName: "campoUsuario"
                    Layout.fillWidth: true
                    placeholderText: "Seu usuário"
                    enabled: !tela.aguardando
                    onAccepted: senha.forceActiveFocus()
                }
                Text { text: "Senha"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                AppTextField {
                    id: senha
                    objectName: "campoSenha"
                    Layout.fillWidth: true
                    echoMode: TextInput.Password
                    enabled: !tela.aguardando
                    onAccepted: tela.entrar()
                }
                Text { text: "Função"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                AppComboBox {
                    id: funcao
                    Layout.fillWidth: true
                    textRole: "texto"
                    valueRole: "valor"
                    model: [
                        { texto: "Operador de caixa", valor: "OPERADOR" },
                        { texto: "Administrador", valor: "ADMINISTRADOR" }
                    ]
                    Keys.onReturnPressed: tela.entrar()
                    Keys.onEnterPressed: tela.entrar()
                }
                AppCheckBox {
                    id: lembrar
                    text: "Lembrar meu usuário neste computador"
                }
                MensagemErro {
                    id: erro
                    Layout.fillWidth: true
                }
                AppButton {
                    Layout.fillWidth: true
                    text: tela.aguardando ? "Entrando…" : "Entrar"
                    enabled: !tela.aguardando
                    onClicked: tela.entrar()
                }
            }
        }

        Card {
            Layout.fillWidth: true
            visible: tela.terminal && tela.estadoConexao !== "conectado"
            Layout.preferredHeight: visible ? manual.implicitHeight + 32 : 0

            ColumnLayout {
                id: manual
                anchors.fill: parent
                anchors.margins: 16
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: "Não encontrou a estação principal? Digite o endereço IP mostrado na tela de entrada dela."
                    wrapMode: Text.WordWrap
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: Theme.textoSecundario
                }
                RowLayout {
                    Layout.fillWidth: true
                    AppTextField {
                        id: ip
                        Layout.fillWidth: true
                        placeholderText: "Ex.: 192.168.0.10"
                        onAccepted: tela.conectarManual(ip.text)
                    }
                    AppButton {
                        text: "Conectar"
                        primario: false
                        onClicked: tela.conectarManual(ip.text)
                    }
                }
            }
        }

        // Only a terminal changes its mode from here; on the principal station it takes a
        // signed-in user with access to the settings (home page).
        AppButton {
            Layout.alignment: Qt.AlignHCenter
            visible: tela.terminal
            primario: false
            text: "Trocar modo de operação"
            onClicked: tela.trocarModo()
        }
    }
}
