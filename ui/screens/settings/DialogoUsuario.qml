import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"
import "../../components/Acessos.js" as Acessos

// Add or edit a user: name, login, role, the screens the user may open, the password typed twice
// (left blank when editing, the password stays). Enter moves to the next field; Enter on the
// confirmation (or Ctrl+Enter anywhere) saves; Esc closes without saving.
Dialog {
    id: dialogo
    objectName: "dialogoUsuario"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 40 : 640, 640)
    title: idUsuario === 0 ? "Novo usuário" : "Editar usuário"

    property int idUsuario: 0
    property alias erro: mensagem.texto
    signal salvar(int id, string nome, string login, string senha, string funcao, string acessos)

    readonly property var telas: Acessos.telas
    readonly property var funcoes: ["OPERADOR", "GERENTE", "ADMIN"]

    function abrirNovo() {
        idUsuario = 0
        campoNome.text = ""
        campoLogin.text = ""
        comboFuncao.currentIndex = 0
        caixaTodas.checked = false
        for (var i = 0; i < repetidor.count; ++i)
            repetidor.itemAt(i).checked = telas[i].chave === "PDV"
        campoSenha.text = ""
        campoConfirma.text = ""
        mensagem.texto = ""
        open()
    }
    function abrirEdicao(u) {
        idUsuario = u.id
        campoNome.text = u.nome === "Sem Nome" ? "" : u.nome
        campoLogin.text = u.usuario
        var f = funcoes.indexOf(String(u.funcao || "").toUpperCase())
        comboFuncao.currentIndex = f < 0 ? 0 : f
        var acessos = u.acessos || ""
        caixaTodas.checked = String(acessos).split(",").map(function(s) { return s.trim() }).indexOf("*") >= 0
        for (var i = 0; i < repetidor.count; ++i)
            repetidor.itemAt(i).checked = !caixaTodas.checked && Acessos.permite(acessos, telas[i].chave)
        campoSenha.text = ""
        campoConfirma.text = ""
        mensagem.texto = ""
        open()
    }
    function enviar() {
        mensagem.texto = ""
        if (idUsuario === 0 && campoSenha.text === "") {
            mensagem.texto = "Digite a senha do novo usuário."
            campoSenha.forceActiveFocus()
            return
        }
        if (campoSenha.text !== campoConfirma.text) {
            mensagem.texto = "As senhas digitadas não conferem."
            campoConfirma.forceActiveFocus()
            campoConfirma.selectAll()
            return
        }
        var escolhidas = new Array(0)
        if (caixaTodas.checked) {
            escolhidas.push("*")
        } else {
            for (var i = 0; i < repetidor.count; ++i)
                if ((repetidor.itemAt(i) as AppCheckBox).checked)
                    escolhidas.push(telas[i].chave)
        }
        if (escolhidas.length === 0) {
            mensagem.texto = "Marque ao menos uma tela que o usuário pode abrir."
            return
        }
        salvar(idUsuario, campoNome.text, campoLogin.text, campoSenha.text, funcoes[comboFuncao.currentIndex], escolhidas.join(","))
    }

    onOpened: campoNome.forceActiveFocus()

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: dialogo.visible
        onActivated: dialogo.enviar()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6
        Rotulo { text: "Nome" }
        AppTextField {
            id: campoNome
            objectName: "campoNomeUsuario"
            Layout.fillWidth: true
            Keys.onReturnPressed: campoLogin.forceActiveFocus()
            Keys.onEnterPressed: campoLogin.forceActiveFocus()
        }
        Rotulo { text: "Login (usado para entrar; sem espaços)" }
        AppTextField {
            id: campoLogin
            objectName: "campoLoginUsuario"
            Layout.fillWidth: true
            Keys.onReturnPressed: comboFuncao.forceActiveFocus()
            Keys.onEnterPressed: comboFuncao.forceActiveFocus()
        }
        Rotulo { text: "Função" }
        AppComboBox {
            id: comboFuncao
            objectName: "comboFuncao"
            Layout.fillWidth: true
            model: ["Operador", "Gerente", "Administrador"]
        }
        Rotulo { text: "Telas que pode abrir" }
        AppCheckBox {
            id: caixaTodas
            objectName: "acessoTodas"
            text: "Todas as telas"
        }
        GridLayout {
            columns: 4
            columnSpacing: 16
            rowSpacing: 2
            enabled: !caixaTodas.checked
            Repeater {
                id: repetidor
                model: dialogo.telas
                delegate: AppCheckBox {
                    required property var modelData
                    objectName: "acesso_" + modelData.chave
                    text: modelData.titulo
                }
            }
        }
        Rotulo { text: dialogo.idUsuario === 0 ? "Senha (mínimo 4 caracteres)" : "Nova senha (deixe em branco para manter a atual)" }
        AppTextField {
            id: campoSenha
            objectName: "campoSenhaUsuario"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            Keys.onReturnPressed: campoConfirma.forceActiveFocus()
            Keys.onEnterPressed: campoConfirma.forceActiveFocus()
        }
        Rotulo { text: "Confirme a senha" }
        AppTextField {
            id: campoConfirma
            objectName: "campoConfirmaSenha"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            Keys.onReturnPressed: dialogo.enviar()
            Keys.onEnterPressed: dialogo.enviar()
        }
        MensagemErro {
            id: mensagem
            objectName: "erroUsuario"
            Layout.fillWidth: true
        }
    }

    footer: RowLayout {
        spacing: 12
        Item { Layout.fillWidth: true }
        AppButton {
            text: "Cancelar"
            primario: false
            onClicked: dialogo.close()
        }
        AppButton {
            objectName: "botaoSalvarUsuario"
            text: "Salvar usuário"
            onClicked: dialogo.enviar()
        }
        Item { Layout.preferredWidth: 8; Layout.preferredHeight: 52 }
    }
}
