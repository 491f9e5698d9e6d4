import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../components"
import "../components/Acessos.js" as Acessos

// Main window after sign-in: a header with the user and the station, the screens the user's
// rights allow, and sign-out.
FocusScope {
    id: tela
    property string nome: ""
    property string acessos: ""
    property string modo: ""
    property string estadoConexao: ""
    property string enderecoConexao: ""
    property string ipLocal: ""
    property bool servidorAtivo: false

    signal sair()
    signal trocarModo()

    // Every screen of the system: shown when its controller exists and the rights include it.
    readonly property var todasTelas: [
        { chave: "PDV", titulo: Acessos.titulo("PDV"), objeto: conPDV, arquivo: "counter/PdvPage.qml" },
        { chave: "ESTOQUE", titulo: Acessos.titulo("ESTOQUE"), objeto: conEstoque, arquivo: "stock/EstoquePage.qml" },
        { chave: "HISTORICO", titulo: Acessos.titulo("HISTORICO"), objeto: conHistorico, arquivo: "history/HistoricoPage.qml" },
        { chave: "CLIENTES", titulo: Acessos.titulo("CLIENTES"), objeto: conClientes, arquivo: "customers/ClientesPage.qml" },
        { chave: "FORNECEDORES", titulo: Acessos.titulo("FORNECEDORES"), objeto: conFornecedores, arquivo: "suppliers/FornecedoresPage.qml" },
        { chave: "RELATORIOS", titulo: Acessos.titulo("RELATORIOS"), objeto: conRelatorios, arquivo: "reports/RelatoriosPage.qml" },
        { chave: "CONFIGURACOES", titulo: Acessos.titulo("CONFIGURACOES"), objeto: conSettings, arquivo: "settings/ConfiguracoesPage.qml" }
    ]
    readonly property var telas: {
        var lista = [{ chave: "INICIO", titulo: "Início", arquivo: "" }]
        for (var i = 0; i < todasTelas.length; ++i) {
            var t = todasTelas[i]
            if (t.objeto !== null && t.objeto !== undefined && Acessos.permite(tela.acessos, t.chave))
                lista.push(t)
        }
        return lista
    }
    readonly property var telaAtual: telas[Math.max(0, Math.min(menu.currentIndex, telas.length - 1))]
    onTelaAtualChanged: mostrarPagina()

    // Shows the page of the current screen and hides the others. While the menu has the focus
    // (the arrow keys), the page shown never takes it, not even on its first visit.
    function mostrarPagina() {
        const doMenu = menu.activeFocus
        for (var i = 0; i < paginas.count; ++i) {
            var pagina = paginas.itemAt(i)
            if (pagina)
                pagina.visible = tela.telas[i].arquivo !== "" && tela.telas[i].chave === tela.telaAtual.chave
        }
        if (doMenu) {
            menu.forceActiveFocus()
            manterMenu.restart()
        }
    }
    // The focus a page asks for a moment after its first showing goes back to the menu too.
    Timer {
        id: manterMenu
        interval: 0
        onTriggered: menu.forceActiveFocus()
    }
    // The page of the current screen, or null before it is loaded.
    function paginaAtual() {
        if (tela.telaAtual.arquivo === "")
            return inicio
        const i = Math.max(0, Math.min(menu.currentIndex, tela.telas.length - 1))
        const l = paginas.itemAt(i) as Loader
        return l ? l.item : null
    }
    // Enter or a click on the menu: the page shown takes the focus (its first field), so its keys
    // work. The start page has nothing to fill in: the menu keeps the focus there.
    function abrirPagina() {
        const p = tela.paginaAtual()
        if (!p)
            return
        manterMenu.stop()
        if (p === inicio)
            menu.forceActiveFocus()
        else if (typeof p.receberFoco === "function")
            p.receberFoco()
        else
            p.forceActiveFocus()
    }
    // A sale being put together on the counter page, which signing out would discard.
    function vendaEmAndamento() {
        for (var i = 0; i < paginas.count; ++i) {
            const l = paginas.itemAt(i) as Loader
            if (l && l.item && l.item.vendaEmAndamento === true)
                return true
        }
        return false
    }
    // "Sair" and "Trocar modo" leave the main window: with a sale in progress, only once confirmed.
    function pedirSaida(acao) {
        if (!vendaEmAndamento()) {
            acao === "modo" ? tela.trocarModo() : tela.sair()
            return
        }
        confirmarSaida.acao = acao
        confirmarSaida.open()
    }
    Popup {
        id: confirmarSaida
        objectName: "confirmarSaida"
        property string acao: "sair"
        parent: tela
        modal: true
        focus: true
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 560)
        padding: 24
        closePolicy: Popup.CloseOnEscape
        background: Rectangle {
            color: Theme.superficie
            radius: 10
            border.color: Theme.borda
        }
        onOpened: botaoContinuar.forceActiveFocus()
        // Back on the counter, with the sale as it was.
        onClosed: {
            const i = tela.telas.findIndex(function (t) { return t.chave === "PDV" })
            if (acao !== "" && i >= 0) {
                menu.currentIndex = i
                tela.abrirPagina()
            }
        }
        ColumnLayout {
            anchors.fill: parent
            spacing: 16
            Text {
                Layout.fillWidth: true
                text: "Há uma venda em andamento no PDV"
                wrapMode: Text.WordWrap
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
            }
            Text {
                objectName: "textoConfirmarSaida"
                Layout.fillWidth: true
                text: (confirmarSaida.acao === "modo" ? "Trocar o modo de operação" : "Sair")
                      + " agora descarta os itens do carrinho. Para guardá-los, volte ao PDV e finalize ou cancele a venda."
                wrapMode: Text.WordWrap
                font.family: Theme.fonte
                font.pointSize: Theme.texto12
                color: Theme.texto
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 12
                AppButton {
                    objectName: "botaoDescartarESair"
                    text: confirmarSaida.acao === "modo" ? "Descartar e trocar" : "Descartar e sair"
                    perigo: true
                    primario: false
                    onClicked: {
                        const acao = confirmarSaida.acao
                        confirmarSaida.acao = ""
                        confirmarSaida.close()
                        acao === "modo" ? tela.trocarModo() : tela.sair()
                    }
                }
                AppButton {
                    id: botaoContinuar
                    objectName: "botaoContinuarVenda"
                    text: "Voltar à venda"
                    onClicked: confirmarSaida.close()
                }
            }
        }
    }

    Rectangle {
        id: cabecalho
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 60
        color: Theme.superficie
        border.color: Theme.borda

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 16
            spacing: 16
            Text {
                text: "Zelvorin PDV"
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.primariaEscura
            }
            Text {
                text: tela.modo === "TERMINAL" ? "Terminal" : "Estação principal"
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: Theme.textoSecundario
            }
            EstadoConexao {
                visible: tela.modo === "TERMINAL"
                estado: tela.estadoConexao
                endereco: tela.enderecoConexao
            }
            Item { Layout.fillWidth: true }
            Text {
                text: tela.nome
                font.family: Theme.fonte
                font.pointSize: Theme.texto12
                font.bold: true
                color: Theme.texto
                elide: Text.ElideRight
                Layout.maximumWidth: 320
            }
            AppButton {
                objectName: "botaoSair"
                text: "Sair"
                primario: false
                onClicked: tela.pedirSaida("sair")
            }
        }
    }

    Rectangle {
        id: lateral
        anchors.left: parent.left
        anchors.top: cabecalho.bottom
        anchors.bottom: parent.bottom
        width: 230
        color: Theme.superficie
        border.color: Theme.borda

        ListView {
            id: menu
            objectName: "menu"
            anchors.fill: parent
            anchors.topMargin: 12
            model: tela.telas
            focus: true
            activeFocusOnTab: true
            keyNavigationEnabled: true
            currentIndex: 0
            Keys.onReturnPressed: tela.abrirPagina()
            Keys.onEnterPressed: tela.abrirPagina()
            delegate: Rectangle {
                id: item
                required property var modelData
                required property int index
                width: ListView.view.width
                height: 44
                color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.14) : "transparent"
                border.width: item.ListView.isCurrentItem && item.ListView.view.activeFocus ? 2 : 0
                border.color: Theme.foco
                Rectangle {
                    visible: item.ListView.isCurrentItem
                    width: 4
                    height: parent.height
                    color: Theme.primaria
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.leftMargin: 20
                    text: item.modelData.titulo
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto12
                    font.bold: item.ListView.isCurrentItem
                    color: Theme.texto
                }
            }
        }
    }

    // A click on an entry opens its page like Enter, so the page's keys work at once.
    MouseArea {
        anchors.fill: lateral
        anchors.topMargin: 12
        onClicked: function(mouse) {
            const i = menu.indexAt(mouse.x + menu.contentX, mouse.y + menu.contentY)
            if (i < 0)
                return
            menu.currentIndex = i
            tela.abrirPagina()
        }
    }

    Item {
        anchors.left: lateral.right
        anchors.right: parent.right
        anchors.top: cabecalho.bottom
        anchors.bottom: parent.bottom

        InicioPage {
            id: inicio
            objectName: "paginaInicio"
            anchors.fill: parent
            visible: tela.telaAtual.chave === "INICIO"
            nome: tela.nome
            acessos: tela.acessos
            modo: tela.modo
            ipLocal: tela.ipLocal
            servidorAtivo: tela.servidorAtivo
            onTrocarModo: tela.pedirSaida("modo")
        }
        // A page stays loaded once opened, so switching screens keeps what it holds (a cart, a
        // half-filled form).
        Repeater {
            id: paginas
            model: tela.telas
            delegate: Loader {
                required property var modelData
                property bool aberta: false
                objectName: "carregador" + modelData.chave
                anchors.fill: parent
                visible: false // set by mostrarPagina()
                active: modelData.arquivo !== "" && (aberta || visible)
                source: active ? modelData.arquivo : ""
                onVisibleChanged: if (visible) aberta = true
            }
            onItemAdded: tela.mostrarPagina()
        }
    }
}
