import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pdv 1.0
import "../../components"
import "../../components/Acessos.js" as Acessos

// Users: the active users with role and screens; Insert adds, Enter edits, Delete deactivates
// (after a confirmation). Only an active administrator may change them.
FocusScope {
    id: secao
    signal aviso(string mensagem, bool sucesso)
    readonly property bool alterada: false
    property string operacao: ""

    function carregar() { conSettings.buscar_usuarios() }
    function nomeFuncao(f) {
        var u = String(f || "").toUpperCase()
        return u === "ADMIN" ? "Administrador" : u === "GERENTE" ? "Gerente" : u === "OPERADOR" ? "Operador" : String(f || "")
    }
    function nomeAcessos(a) {
        return Acessos.nomes(a, "Todas", "(nenhuma)")
    }
    function atual() { return lista.currentIndex >= 0 && lista.currentIndex < usuarios.count ? usuarios.get(lista.currentIndex) : null }
    function editar() {
        var u = atual()
        if (u) {
            erro.texto = ""
            dialogo.abrirEdicao(u)
        }
    }
    function pedirExclusao() {
        var u = atual()
        if (!u)
            return
        erro.texto = ""
        confirmar.usuario = u
        confirmar.open()
    }

    RowModel {
        id: usuarios
        keyRole: "id"
    }

    Connections {
        target: conSettings
        function onListaUsuariosAtualizada(linhas) {
            var anterior = secao.atual()
            usuarios.setRows(linhas)
            var i = anterior ? usuarios.indexOfKey(anterior.id) : 0
            lista.currentIndex = usuarios.count === 0 ? -1 : Math.max(0, i)
        }
        function onUsuarioOperacaoConcluida(ok, mensagem) {
            if (secao.operacao === "salvar") {
                if (ok) {
                    dialogo.close()
                    secao.aviso(mensagem, true)
                    lista.forceActiveFocus()
                } else {
                    dialogo.erro = mensagem
                }
            } else if (secao.operacao === "excluir") {
                if (ok)
                    secao.aviso(mensagem, true)
                else
                    erro.texto = mensagem
            } else if (!ok) {
                erro.texto = mensagem
            }
        }
    }

    DialogoUsuario {
        id: dialogo
        onSalvar: function(id, nome, login, senha, funcao, acessos) {
            secao.operacao = "salvar"
            if (id === 0)
                conSettings.salvar_usuario(nome, login, senha, funcao, acessos)
            else
                conSettings.atualizar_usuario(id, nome, login, senha, funcao, acessos)
            secao.operacao = ""
        }
        onClosed: lista.forceActiveFocus()
    }

    Dialog {
        id: confirmar
        objectName: "confirmarExclusaoUsuario"
        property var usuario: null
        anchors.centerIn: parent
        modal: true
        width: 480
        title: "Desativar usuário"
        Text {
            width: parent.width
            text: confirmar.usuario ? "Desativar " + confirmar.usuario.nome + " (" + confirmar.usuario.usuario
                                      + ")? Essa pessoa não poderá mais entrar no sistema. O histórico de vendas dela é mantido." : ""
            wrapMode: Text.WordWrap
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            color: Theme.texto
        }
        footer: RowLayout {
            spacing: 12
            Item { Layout.fillWidth: true }
            AppButton {
                id: botaoCancelarExclusao
                text: "Cancelar"
                primario: false
                onClicked: confirmar.close()
            }
            AppButton {
                objectName: "botaoConfirmarExclusao"
                text: "Desativar"
                perigo: true
                onClicked: {
                    var id = confirmar.usuario.id
                    confirmar.close()
                    secao.operacao = "excluir"
                    conSettings.excluir_usuario(id)
                    secao.operacao = ""
                }
            }
            Item { Layout.preferredWidth: 8; Layout.preferredHeight: 52 }
        }
        onOpened: botaoCancelarExclusao.forceActiveFocus()
        onClosed: lista.forceActiveFocus()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            AppButton {
                objectName: "botaoNovoUsuario"
                text: "Novo usuário (Insert)"
                onClicked: { erro.texto = ""; dialogo.abrirNovo() }
            }
            AppButton {
                text: "Editar (Enter)"
                primario: false
                enabled: lista.currentIndex >= 0
                onClicked: secao.editar()
            }
            AppButton {
                text: "Desativar (Delete)"
                primario: false
                enabled: lista.currentIndex >= 0
                onClicked: secao.pedirExclusao()
            }
            Item { Layout.fillWidth: true }
        }
        MensagemErro {
            id: erro
            objectName: "erroUsuarios"
            Layout.fillWidth: true
        }

        Card {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 1
                spacing: 0
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    color: Theme.zebra
                    radius: 10
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 12
                        Rotulo { text: "Nome"; Layout.preferredWidth: 260 }
                        Rotulo { text: "Login"; Layout.preferredWidth: 180 }
                        Rotulo { text: "Função"; Layout.preferredWidth: 140 }
                        Rotulo { text: "Telas"; Layout.fillWidth: true }
                    }
                }
                ListView {
                    id: lista
                    objectName: "listaUsuarios"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    focus: true
                    activeFocusOnTab: true
                    keyNavigationEnabled: true
                    model: usuarios
                    currentIndex: -1
                    function editar() { secao.editar() }
                    function nomeFuncao(f) { return secao.nomeFuncao(f) }
                    function nomeAcessos(a) { return secao.nomeAcessos(a) }
                    function escolher(i) {
                        currentIndex = i
                        forceActiveFocus()
                    }
                    Keys.onReturnPressed: secao.editar()
                    Keys.onEnterPressed: secao.editar()
                    Keys.onDeletePressed: secao.pedirExclusao()
                    Keys.onPressed: function(evento) {
                        if (evento.key === Qt.Key_Insert) {
                            erro.texto = ""
                            dialogo.abrirNovo()
                            evento.accepted = true
                        }
                    }
                    delegate: Rectangle {
                        id: linha
                        required property int index
                        required property var nome
                        required property var usuario
                        required property var funcao
                        required property var acessos
                        readonly property var vista: ListView.view
                        width: ListView.view.width
                        height: 40
                        color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.16) : (index % 2 ? Theme.zebra : Theme.superficie)
                        border.width: ListView.isCurrentItem && ListView.view.activeFocus ? 2 : 0
                        border.color: Theme.foco
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 16
                            anchors.rightMargin: 16
                            spacing: 12
                            Text { text: linha.nome; Layout.preferredWidth: 260; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                            Text { text: linha.usuario; Layout.preferredWidth: 180; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                            Text { text: linha.vista.nomeFuncao(linha.funcao); Layout.preferredWidth: 140; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                            Text { text: linha.vista.nomeAcessos(linha.acessos); Layout.fillWidth: true; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: linha.vista.escolher(linha.index)
                            onDoubleClicked: linha.vista.editar()
                        }
                    }
                }
            }
        }
    }
}
