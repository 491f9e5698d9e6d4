import QtQuick
import QtQuick.Layouts
import "../components"

// Sign-in: login (remembered when asked), password and role; on a terminal also the link to
// the principal station, the manual address entry and, until the principal station accepts it,
// the shop's key.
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
    // A terminal signs in through the principal station: not while it is out of reach.
    readonly property bool semEstacao: terminal && estadoConexao !== "conectado"
    property bool confirmandoTroca: false
    // The error of the manual address, shown under its field until the connection comes.
    property string erroEndereco: ""
    // The last role chosen on this terminal (kept by the window).
    property string funcaoInicial: ""
    // Set by the window: this terminal has no key, or the principal station refused it.
    property bool pedirChave: false
    property bool chaveRecusada: false
    property bool gravandoChave: false
    readonly property bool mostrarChave: terminal && pedirChave
    signal funcaoEscolhida(string valor)

    onEstadoConexaoChanged: if (estadoConexao === "conectado") erroEndereco = ""

    // Dotted IPv4 form: four numbers 0-255.
    function ipv4Valido(texto) {
        var partes = texto.trim().split(".")
        if (partes.length !== 4)
            return false
        for (var i = 0; i < 4; ++i) {
            if (!/^[0-9]{1,3}$/.test(partes[i]) || Number(partes[i]) > 255)
                return false
        }
        return true
    }
    function conectar() {
        if (!ipv4Valido(ip.text)) {
            erroEndereco = "Endereço inválido. Digite o IP da estação principal, por exemplo 192.168.0.10."
            ip.forceActiveFocus()
            return
        }
        erroEndereco = ""
        tela.conectarManual(ip.text.trim())
        ip.forceActiveFocus()
    }
    // Shown by the window when the address typed could not be reached.
    function mostrarErroEndereco(mensagem) {
        erroEndereco = mensagem
    }
    function pedirTroca() {
        confirmandoTroca = true
        cancelarTroca.forceActiveFocus()
    }
    function cancelarPedidoTroca() {
        confirmandoTroca = false
        usuario.forceActiveFocus()
    }

    signal trocarModo()
    signal conectarManual(string ip)

    function salvarChave() {
        if (gravandoChave)
            return
        if (campoChave.text.trim() === "") {
            erroChave.texto = "Digite a chave da loja mostrada nas configurações da estação principal."
            campoChave.forceActiveFocus()
            return
        }
        erroChave.texto = ""
        gravandoChave = true
        conLogin.salvar_chave_loja(campoChave.text)
        gravandoChave = false
    }
    onMostrarChaveChanged: {
        if (mostrarChave) {
            campoChave.text = ""
            campoChave.forceActiveFocus()
        } else if (!usuario.activeFocus && !senha.activeFocus) {
            // The card went without a key typed (the principal station connected): back to the form.
            if (usuario.text.length > 0)
                senha.forceActiveFocus()
            else
                usuario.forceActiveFocus()
        }
    }

    function entrar() {
        if (aguardando || semEstacao)
            return
        erro.texto = ""
        aguardando = true
        espera.restart()
        conLogin.autenticar(usuario.text, senha.text, tela.terminal ? funcao.currentValue : "OPERADOR")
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
    onFuncaoInicialChanged: {
        var i = funcao.indexOfValue(funcaoInicial)
        if (i >= 0)
            funcao.currentIndex = i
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
        function onChaveLojaSalva(ok, mensagem) {
            if (ok) {
                erroChave.texto = ""
                if (usuario.text.length > 0)
                    senha.forceActiveFocus()
                else
                    usuario.forceActiveFocus()
            } else {
                erroChave.texto = mensagem
                campoChave.forceActiveFocus()
            }
        }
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
        anchors.horizontalCenter: parent.horizontalCenter
        // A little above the middle (the notices appear at the foot of the window), and never
        // above the top: with the terminal's extra cards the title stays whole at 768 lines.
        y: Math.max(8, (parent.height - height) / 2 - 24)
        width: Math.min(parent.width - 80, 520)
        spacing: 6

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
            text: tela.terminal ? "Terminal"
                  : "Estação principal" + (tela.ipLocal === "127.0.0.1" ? " — sem rede: os terminais não conseguirão se conectar"
                                          : tela.ipLocal ? " — IP " + tela.ipLocal : "")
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
                    // A retyped password replaces the old one.
                    onActiveFocusChanged: if (activeFocus) selectAll()
                }
                // Only the principal station asks the role: a terminal sends it, the local sign-in ignores it.
                Text { visible: tela.terminal; text: "Função"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                AppComboBox {
                    id: funcao
                    objectName: "campoFuncao"
                    visible: tela.terminal
                    Layout.fillWidth: true
                    textRole: "texto"
                    valueRole: "valor"
                    model: [
                        { texto: "Operador de caixa", valor: "OPERADOR" },
                        { texto: "Administrador", valor: "ADMINISTRADOR" }
                    ]
                    // Enter in the open list chooses its item; Enter on the closed list signs in.
                    function confirmar() {
                        if (popup.visible) {
                            currentIndex = highlightedIndex
                            popup.close()
                        } else {
                            tela.entrar()
                        }
                    }
                    Keys.onReturnPressed: confirmar()
                    Keys.onEnterPressed: confirmar()
                    onActivated: tela.funcaoEscolhida(currentValue)
                    onCurrentValueChanged: if (popup.visible) tela.funcaoEscolhida(currentValue)
                }
                AppCheckBox {
                    id: lembrar
                    text: "Lembrar meu usuário neste computador"
                }
                MensagemErro {
                    id: erro
                    objectName: "erroLogin"
                    Layout.fillWidth: true
                    reservarEspaco: true
                }
                AppButton {
                    objectName: "botaoEntrar"
                    Layout.fillWidth: true
                    text: tela.aguardando ? "Entrando…" : "Entrar"
                    enabled: !tela.aguardando && !tela.semEstacao
                    onClicked: tela.entrar()
                }
                Text {
                    objectName: "motivoEntrar"
                    Layout.fillWidth: true
                    // Kept in place on a terminal, so the form does not move when the link comes.
                    visible: tela.terminal
                    Layout.preferredHeight: Math.max(implicitHeight, Theme.alturaMensagem)
                    text: !tela.semEstacao ? "" : tela.mostrarChave
                          ? "A entrada volta quando a estação principal aceitar a chave da loja."
                          : tela.estadoConexao === "inacessivel"
                          ? "A entrada volta quando a estação principal responder. Confira se ela está ligada e na mesma rede."
                          : "Aguardando a conexão com a estação principal para entrar."
                    wrapMode: Text.WordWrap
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: Theme.textoSecundario
                }
            }
        }

        // The shop's key, typed once: it takes the manual address's place while it is asked.
        Card {
            objectName: "cartaoChave"
            Layout.fillWidth: true
            visible: tela.mostrarChave
            Layout.preferredHeight: visible ? colunaChave.implicitHeight + 32 : 0

            ColumnLayout {
                id: colunaChave
                anchors.fill: parent
                anchors.margins: 16
                spacing: 8
                Text {
                    objectName: "explicacaoChave"
                    Layout.fillWidth: true
                    textFormat: Text.StyledText
                    text: "<b>Chave da loja.</b> " + (tela.chaveRecusada
                          ? "A estação principal não aceitou a chave deste terminal. Digite a chave que ela mostra em Configurações &gt; Chave da loja."
                          : "Este terminal ainda não tem a chave da loja. Digite a chave que a estação principal mostra em Configurações &gt; Chave da loja.")
                    wrapMode: Text.WordWrap
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: tela.chaveRecusada ? Theme.erro : Theme.textoSecundario
                }
                RowLayout {
                    Layout.fillWidth: true
                    AppTextField {
                        id: campoChave
                        objectName: "campoChave"
                        Layout.fillWidth: true
                        placeholderText: "Ex.: K7QM-2XHD-9RTA-WC4E-NB6P"
                        font.family: Theme.fonteMono
                        inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                        enabled: !tela.gravandoChave
                        onAccepted: tela.salvarChave()
                        onTextEdited: erroChave.texto = ""
                    }
                    AppButton {
                        objectName: "botaoSalvarChave"
                        text: "Salvar e conectar"
                        enabled: !tela.gravandoChave
                        onClicked: tela.salvarChave()
                    }
                }
                MensagemErro {
                    id: erroChave
                    objectName: "erroChave"
                    Layout.fillWidth: true
                }
            }
        }

        Card {
            Layout.fillWidth: true
            visible: tela.terminal && tela.estadoConexao !== "conectado" && !tela.mostrarChave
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
                        objectName: "campoIp"
                        Layout.fillWidth: true
                        placeholderText: "Ex.: 192.168.0.10"
                        onAccepted: tela.conectar()
                        onTextEdited: tela.erroEndereco = ""
                    }
                    AppButton {
                        text: tela.estadoConexao === "conectando" ? "Conectando…" : "Conectar"
                        enabled: tela.estadoConexao !== "conectando"
                        primario: false
                        onClicked: tela.conectar()
                    }
                }
                MensagemErro {
                    objectName: "erroEndereco"
                    Layout.fillWidth: true
                    reservarEspaco: true
                    texto: tela.erroEndereco
                }
            }
        }

        // Only a terminal changes its mode from here; on the principal station it takes a
        // signed-in user with access to the settings (home page).
        AppButton {
            objectName: "botaoTrocarModoLogin"
            Layout.alignment: Qt.AlignHCenter
            visible: tela.terminal && !tela.confirmandoTroca
            primario: false
            text: "Trocar modo de operação"
            onClicked: tela.pedirTroca()
        }
        // The mode change asks first; "Cancelar" has the focus and Esc cancels.
        Card {
            objectName: "confirmacaoTroca"
            Layout.fillWidth: true
            visible: tela.confirmandoTroca
            Layout.preferredHeight: visible ? confirmacao.implicitHeight + 32 : 0
            Keys.onEscapePressed: tela.cancelarPedidoTroca()
            ColumnLayout {
                id: confirmacao
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: "Trocar o modo deste computador? Ele deixa de ser um terminal e volta à escolha entre estação principal e terminal."
                    wrapMode: Text.WordWrap
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto12
                    color: Theme.texto
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 10
                    AppButton {
                        id: cancelarTroca
                        objectName: "botaoCancelarTrocaLogin"
                        text: "Cancelar"
                        onClicked: tela.cancelarPedidoTroca()
                        Keys.onEscapePressed: tela.cancelarPedidoTroca()
                    }
                    AppButton {
                        objectName: "botaoConfirmarTrocaLogin"
                        text: "Trocar modo"
                        primario: false
                        onClicked: {
                            tela.confirmandoTroca = false
                            tela.trocarModo()
                        }
                        Keys.onEscapePressed: tela.cancelarPedidoTroca()
                    }
                }
            }
        }
    }
}
