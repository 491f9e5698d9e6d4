import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import "components"
import "screens"
import "screens/settings"

// Application window: terms of use -> station mode -> first administrator -> sign-in -> main
// window; the log window on Ctrl+Shift+L; a terminal's link to the principal station.
ApplicationWindow {
    id: janela
    objectName: "janelaPrincipal"
    title: "Zelvorin PDV"
    visible: true
    // Maximised: the window never reaches under the system's taskbar.
    visibility: Window.Maximized
    width: Math.max(1024, Math.min(Screen.desktopAvailableWidth, 1920))
    height: Math.max(640, Math.min(Screen.desktopAvailableHeight, 1080))
    minimumWidth: 1024
    minimumHeight: 640
    color: Theme.fundo
    font.family: Theme.fonte
    font.pointSize: Theme.texto10

    // "termos", "modo", "admin", "login", "principal"
    property string pagina: ""
    property string modo: conBoot.get_modo()
    // The mode read at start decides the wiring for the whole run.
    readonly property string modoInicial: conBoot.get_modo()
    readonly property bool clienteEntregue: modoInicial === "TERMINAL" || modoInicial === "NAO_DEFINIDO"
    readonly property bool modoConhecido: modo === "PRINCIPAL" || modo === "TERMINAL"
    readonly property bool servidorAtivo: netServer !== null && netServer !== undefined
    property string ipLocal: ""

    // The signed-in user: { id, nome, acessos, sessao } (sessao is set only through the principal station).
    property var usuario: null
    property string avisoLogin: ""
    property string usuarioSugerido: ""
    // The mode in use before "Trocar modo de operação": the mode screen can go back to it.
    property string modoAnterior: ""
    // The role last chosen on this terminal's sign-in screen, kept for the next sign-in.
    property string funcaoLembrada: conLogin.get_funcao_lembrada()
    // A notice that stays until the program is closed (a mode that needs a restart).
    property string avisoReinicio: ""

    // A terminal's link: "procurando", "conectando", "conectado", "semResposta", "reconectando",
    // "inacessivel".
    property string estadoConexao: "procurando"
    property string enderecoServidor: ""
    property string ipServidor: ""
    property int portaServidor: 5005
    // The terminal has no shop key, or the principal station refused it: the sign-in screen asks.
    property bool pedirChave: false
    property bool chaveRecusada: false
    function temChave() {
        return netClient === null || netClient === undefined || netClient.tem_chave()
    }

    function proximaPagina() {
        if (!conTermos.ja_aceitou())
            return "termos"
        if (!modoConhecido)
            return "modo"
        if (modo === "PRINCIPAL" && !conLogin.admin_existe())
            return "admin"
        return "login"
    }
    function avancar() {
        pagina = proximaPagina()
    }
    function mostrarAviso(mensagem, sucesso) {
        avisoDeConexao = false
        toast.mostrar(mensagem, sucesso)
    }
    // A failure of the link to the principal station: it goes when the connection comes.
    property bool avisoDeConexao: false
    function mostrarAvisoConexao(mensagem) {
        toast.mostrar(mensagem, false)
        avisoDeConexao = true
    }

    function buscarServidor() {
        if (modo !== "TERMINAL" || estadoConexao === "conectado" || estadoConexao === "conectando"
                || estadoConexao === "semResposta")
            return
        if (!temChave()) {
            // Without the key no station answers: it is asked first.
            pedirChave = true
            chaveRecusada = false
            estadoConexao = "inacessivel"
            return
        }
        estadoConexao = "procurando"
        conScanner.iniciar_busca(5005)
    }

    function sair() {
        if (usuario !== null) {
            if (usuario.sessao !== "")
                netClient.logout_usuario(usuario.id)
            conLogin.logout_local(usuario.id)
        }
        usuario = null
        avisoLogin = ""
        pagina = "login"
    }

    Component.onCompleted: {
        if (modo !== "TERMINAL")
            ipLocal = conBoot.get_ip_local()
        avancar()
    }

    onPaginaChanged: if (pagina === "login" && modo === "TERMINAL") inicioBusca.restart()

    // The search starts a moment after the sign-in screen shows, so the window appears first.
    Timer {
        id: inicioBusca
        interval: 400
        onTriggered: janela.buscarServidor()
    }

    Connections {
        target: conBoot
        function onModoAlterado(novo) {
            janela.modo = novo
            if (novo !== "TERMINAL")
                janela.ipLocal = conBoot.get_ip_local()
            if (novo === "PRINCIPAL" && !janela.servidorAtivo)
                janela.avisoReinicio = "Estação principal definida. Feche e abra o programa de novo para que os terminais possam se conectar."
            else if (novo === "TERMINAL" && !janela.clienteEntregue)
                janela.avisoReinicio = "Terminal definido. Feche e abra o programa de novo para entrar pela estação principal; até lá a entrada usa o banco deste computador."
            else
                janela.avisoReinicio = ""
            if (novo !== "NAO_DEFINIDO")
                janela.modoAnterior = ""
            janela.avancar()
        }
    }

    Connections {
        target: conLogin
        // A key typed on the sign-in screen: the connection is tried again at once.
        function onChaveLojaSalva(ok, mensagem) {
            if (!ok)
                return
            janela.pedirChave = false
            janela.chaveRecusada = false
            janela.mostrarAviso(mensagem, true)
            if (janela.ipServidor !== "") {
                janela.estadoConexao = "conectando"
                netClient.set_server(janela.ipServidor, janela.portaServidor)
            } else {
                janela.estadoConexao = "procurando"
                conScanner.iniciar_busca(5005)
            }
        }
        function onLoginSucesso(userId, nome, permissoes, extra, sessao) {
            if (janela.loginAtivo)
                janela.loginAtivo.registrarLembrete()
            janela.usuario = { id: userId, nome: nome, acessos: permissoes, sessao: sessao }
            if (sessao !== "")
                netClient.start_heartbeat(userId, sessao)
            janela.pagina = "principal"
        }
    }

    Connections {
        target: conScanner
        function onServidorEncontrado(ip, porta) {
            // The link in use stays: a find while connected changes nothing.
            if (netClient.conectado()) {
                if (janela.estadoConexao !== "semResposta")
                    janela.estadoConexao = "conectado"
                return
            }
            janela.ipServidor = ip
            janela.portaServidor = porta
            janela.enderecoServidor = ip + ":" + porta
            janela.estadoConexao = "conectando"
            netClient.set_server(ip, porta)
        }
        function onDescobertaFalhou(codigo) {
            if (codigo === 0) {
                janela.mostrarAvisoConexao("Digite o endereço IP da estação principal.")
            } else if (codigo === 999) {
                janela.estadoConexao = "inacessivel"
                var msg = "Não foi possível conectar ao endereço informado. Confira o IP e se a estação principal está ligada na mesma rede."
                if (janela.loginAtivo)
                    janela.loginAtivo.mostrarErroEndereco(msg)
                else
                    janela.mostrarAvisoConexao(msg)
            } else {
                janela.estadoConexao = "inacessivel"
                janela.mostrarAvisoConexao("A estação principal não foi encontrada na rede. A busca continua; se preferir, digite o IP dela.")
            }
        }
    }

    Connections {
        target: netClient
        function onConexaoRestaurada() {
            janela.estadoConexao = "conectado"
            conScanner.stop()
            // The address the link was made to, whatever was found meanwhile.
            var endereco = netClient.endereco()
            if (endereco !== "")
                janela.enderecoServidor = endereco
            janela.pedirChave = false
            janela.chaveRecusada = false
            if (janela.avisoDeConexao) {
                toast.fechar()
                janela.avisoDeConexao = false
            }
            // The heartbeat ends with a lost connection; resume it, so a session the principal
            // ended meanwhile is noticed (sessaoExpirada) and the user signs in again.
            if (janela.usuario !== null && janela.usuario.sessao !== "")
                netClient.start_heartbeat(janela.usuario.id, janela.usuario.sessao)
        }
        function onConexaoPerdida() { janela.estadoConexao = "reconectando" }
        // That host is not the principal station (or not now): the search goes on without it.
        function onConexaoFalhou(ip, porta) {
            conScanner.descartar(ip, porta)
            if (!janela.pedirChave)
                janela.estadoConexao = "procurando"
            conScanner.iniciar_busca(5005)
        }
        // Heartbeats left unanswered over a link that stands: the badge says so until one is.
        function onEstacaoSemResposta(sem) {
            if (sem && janela.estadoConexao === "conectado")
                janela.estadoConexao = "semResposta"
            else if (!sem && janela.estadoConexao === "semResposta")
                janela.estadoConexao = "conectado"
        }
        function onChaveNecessaria(recusada) {
            janela.pedirChave = true
            janela.chaveRecusada = recusada
            janela.estadoConexao = "inacessivel"
            if (janela.usuario !== null)
                janela.mostrarAvisoConexao("A estação principal não aceitou a chave da loja deste terminal. Saia e digite a chave nova na tela de entrada.")
        }
        function onServidorCaiu() {
            janela.estadoConexao = "inacessivel"
            conScanner.iniciar_busca(5005)
        }
        function onSessaoExpirada() {
            if (janela.usuario === null)
                return
            netClient.stop_heartbeat()
            conLogin.logout_local(janela.usuario.id)
            janela.usuario = null
            janela.avisoLogin = "Sua sessão na estação principal terminou. Entre novamente."
            janela.pagina = "login"
        }
    }

    Shortcut {
        sequence: "Ctrl+Shift+L"
        context: Qt.ApplicationShortcut
        onActivated: janelaLog.visible = !janelaLog.visible
    }

    LogWindow {
        id: janelaLog
        objectName: "janelaLog"
        transientParent: null
        janelaPrincipal: janela
    }

    Loader {
        id: conteudo
        objectName: "conteudo"
        anchors.fill: parent
        // Below the restart notice, which never covers a screen's header.
        anchors.topMargin: bannerReinicio.height
        focus: true
        sourceComponent: {
            switch (janela.pagina) {
            case "termos": return telaTermos
            case "modo": return telaModo
            case "admin": return telaAdmin
            case "login": return telaLogin
            case "principal": return telaPrincipal
            default: return null
            }
        }
        onLoaded: (item as Item).forceActiveFocus()
    }

    // The screen on show, typed; null for the others. Their inputs and signals are wired here,
    // outside the components that create them.
    readonly property TermosScreen termosAtivo: conteudo.item as TermosScreen
    readonly property ModoScreen modoAtivo: conteudo.item as ModoScreen
    readonly property CadastroAdminScreen adminAtivo: conteudo.item as CadastroAdminScreen
    readonly property LoginScreen loginAtivo: conteudo.item as LoginScreen
    readonly property MainScreen principalAtivo: conteudo.item as MainScreen

    Component {
        id: telaTermos
        TermosScreen { objectName: "telaTermos" }
    }
    Component {
        id: telaModo
        ModoScreen { objectName: "telaModo" }
    }
    Component {
        id: telaAdmin
        CadastroAdminScreen { objectName: "telaAdmin" }
    }
    Component {
        id: telaLogin
        LoginScreen { objectName: "telaLogin" }
    }
    Component {
        id: telaPrincipal
        MainScreen { objectName: "telaPrincipal" }
    }

    Connections {
        target: janela.termosAtivo
        function onAceito() { janela.avancar() }
    }
    Binding { target: janela.modoAtivo; when: janela.modoAtivo !== null; property: "podeVoltar"; value: janela.modoAnterior !== "" }
    Connections {
        target: janela.modoAtivo
        // Back to the mode in use before the change was asked.
        function onVoltar() {
            if (janela.modoAnterior === "TERMINAL")
                conBoot.set_modo_terminal()
            else if (janela.modoAnterior === "PRINCIPAL")
                conBoot.set_modo_principal()
        }
    }
    Binding {
        target: janela.modoAtivo
        when: janela.modoAtivo !== null
        property: "modoDesconhecido"
        value: janela.modo !== "NAO_DEFINIDO" && !janela.modoConhecido ? janela.modo : ""
    }
    Connections {
        target: janela.adminAtivo
        function onVoltar() { conBoot.resetar_modo() }
        function onCadastrado(login) {
            janela.usuarioSugerido = login
            janela.mostrarAviso("Administrador cadastrado. Entre com o usuário e a senha.", true)
            janela.avancar()
        }
    }
    Binding { target: janela.loginAtivo; when: janela.loginAtivo !== null; property: "modo"; value: janela.modo }
    Binding { target: janela.loginAtivo; when: janela.loginAtivo !== null; property: "ipLocal"; value: janela.ipLocal }
    Binding { target: janela.loginAtivo; when: janela.loginAtivo !== null; property: "estadoConexao"; value: janela.estadoConexao }
    Binding { target: janela.loginAtivo; when: janela.loginAtivo !== null; property: "enderecoConexao"; value: janela.enderecoServidor }
    Binding { target: janela.loginAtivo; when: janela.loginAtivo !== null; property: "aviso"; value: janela.avisoLogin }
    Binding { target: janela.loginAtivo; when: janela.loginAtivo !== null; property: "usuarioInicial"; value: janela.usuarioSugerido }
    Binding { target: janela.loginAtivo; when: janela.loginAtivo !== null; property: "funcaoInicial"; value: janela.funcaoLembrada }
    Binding { target: janela.loginAtivo; when: janela.loginAtivo !== null; property: "pedirChave"; value: janela.pedirChave }
    Binding { target: janela.loginAtivo; when: janela.loginAtivo !== null; property: "chaveRecusada"; value: janela.chaveRecusada }
    Connections {
        target: janela.loginAtivo
        function onTrocarModo() {
            janela.modoAnterior = janela.modo
            conBoot.resetar_modo()
        }
        function onFuncaoEscolhida(valor) {
            janela.funcaoLembrada = valor
            conLogin.set_funcao_lembrada(valor)
        }
        function onConectarManual(ip) { conScanner.conectar_manual(ip, 5005) }
    }
    Binding { target: janela.principalAtivo; when: janela.principalAtivo !== null; property: "nome"; value: janela.usuario ? janela.usuario.nome : "" }
    Binding { target: janela.principalAtivo; when: janela.principalAtivo !== null; property: "acessos"; value: janela.usuario ? janela.usuario.acessos : "" }
    Binding { target: janela.principalAtivo; when: janela.principalAtivo !== null; property: "modo"; value: janela.modo }
    Binding { target: janela.principalAtivo; when: janela.principalAtivo !== null; property: "ipLocal"; value: janela.ipLocal }
    Binding { target: janela.principalAtivo; when: janela.principalAtivo !== null; property: "estadoConexao"; value: janela.estadoConexao }
    Binding { target: janela.principalAtivo; when: janela.principalAtivo !== null; property: "enderecoConexao"; value: janela.enderecoServidor }
    Binding { target: janela.principalAtivo; when: janela.principalAtivo !== null; property: "servidorAtivo"; value: janela.servidorAtivo }
    Connections {
        target: janela.principalAtivo
        function onSair() { janela.sair() }
        function onTrocarModo() {
            janela.sair()
            conBoot.resetar_modo()
        }
    }

    // A notice that the program must be restarted: it stays, and its button closes the program.
    Rectangle {
        id: bannerReinicio
        objectName: "avisoReinicio"
        visible: janela.avisoReinicio !== ""
        z: 900
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: visible ? linhaReinicio.implicitHeight + 20 : 0
        color: Theme.avisoFundo
        border.color: Theme.aviso
        Row {
            id: linhaReinicio
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: 20
            spacing: 16
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, bannerReinicio.width - 300)
                text: janela.avisoReinicio
                wrapMode: Text.WordWrap
                color: Theme.aviso
                font.family: Theme.fonte
                font.pointSize: Theme.texto12
                font.bold: true
            }
            AppButton {
                objectName: "botaoFecharPrograma"
                text: "Fechar o programa"
                primario: false
                onClicked: Qt.quit()
            }
        }
    }

    // The principal station's settings announcement reaches the counter and this station's store.
    RepasseConfiguracao { }

    Toast {
        id: toast
        objectName: "toast"
    }
    Shortcut {
        sequence: "Esc"
        enabled: toast.visible
        onActivated: toast.fechar()
    }
}
