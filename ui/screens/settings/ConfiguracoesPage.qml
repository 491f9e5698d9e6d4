import QtQuick
import QtQuick.Layouts
import "../../components"
import "../history" as Historico

// Settings and administration: the shop, receipts, users, backups and, on the principal station,
// the shop's key, one section at a time (Ctrl+1 to Ctrl+5, or Ctrl+PgDown / Ctrl+PgUp). A section keeps what was typed while another
// is shown, and its tab marks unsaved changes.
FocusScope {
    id: pagina
    objectName: "paginaConfiguracoes"

    property int secaoAtual: 0
    readonly property bool principal: conSettings.e_estacao_principal()
    readonly property var secoes: principal ? [
        { titulo: "Loja", item: secaoLoja },
        { titulo: "Comprovantes", item: secaoComprovantes },
        { titulo: "Usuários", item: secaoUsuarios },
        { titulo: "Backup", item: secaoBackup },
        { titulo: "Chave da loja", item: secaoChave }
    ] : [
        { titulo: "Loja", item: secaoLoja },
        { titulo: "Comprovantes", item: secaoComprovantes },
        { titulo: "Usuários", item: secaoUsuarios },
        { titulo: "Backup", item: secaoBackup }
    ]

    function mostrar(i) {
        secaoAtual = (i + secoes.length) % secoes.length
        secoes[secaoAtual].item.forceActiveFocus()
    }
    function avisar(mensagem, sucesso) { toast.mostrar(mensagem, sucesso) }

    Component.onCompleted: {
        secaoLoja.carregar()
        secaoComprovantes.carregar()
        secaoUsuarios.carregar()
        secaoBackup.carregar()
        secaoChave.carregar()
        secaoLoja.forceActiveFocus()
    }
    onActiveFocusChanged: if (activeFocus) secoes[secaoAtual].item.forceActiveFocus()

    Shortcut { sequence: "Ctrl+1"; enabled: pagina.visible; onActivated: pagina.mostrar(0) }
    Shortcut { sequence: "Ctrl+2"; enabled: pagina.visible; onActivated: pagina.mostrar(1) }
    Shortcut { sequence: "Ctrl+3"; enabled: pagina.visible; onActivated: pagina.mostrar(2) }
    Shortcut { sequence: "Ctrl+4"; enabled: pagina.visible; onActivated: pagina.mostrar(3) }
    Shortcut { sequence: "Ctrl+5"; enabled: pagina.visible && pagina.secoes.length > 4; onActivated: pagina.mostrar(4) }
    Shortcut { sequence: "Ctrl+PgDown"; enabled: pagina.visible; onActivated: pagina.mostrar(pagina.secaoAtual + 1) }
    Shortcut { sequence: "Ctrl+PgUp"; enabled: pagina.visible; onActivated: pagina.mostrar(pagina.secaoAtual - 1) }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            readonly property int secaoAtual: pagina.secaoAtual
            function mostrar(i) { pagina.mostrar(i) }
            Text {
                text: "Configurações"
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
                Layout.rightMargin: 16
            }
            Repeater {
                model: pagina.secoes
                delegate: Rectangle {
                    id: aba
                    required property var modelData
                    required property int index
                    readonly property var grupo: parent
                    objectName: "aba_" + index
                    readonly property bool atual: aba.grupo ? aba.grupo.secaoAtual === index : false
                    implicitWidth: rotuloAba.implicitWidth + 36
                    implicitHeight: Theme.alturaControle
                    radius: Theme.raio
                    color: atual ? Theme.primaria : Theme.superficie
                    border.color: atual ? Theme.primaria : "#9AA5A6"
                    Text {
                        id: rotuloAba
                        anchors.centerIn: parent
                        text: (aba.index + 1) + ". " + aba.modelData.titulo + (aba.modelData.item.alterada ? " •" : "")
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto12
                        font.bold: aba.atual
                        color: Theme.texto
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: aba.grupo.mostrar(aba.index)
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Dica {
                text: "Ctrl+1 a Ctrl+" + pagina.secoes.length + " trocam de seção"
            }
        }
        Historico.AvisoTerminal {
            objectName: "avisoTerminalConfiguracoes"
            Layout.fillWidth: true
            terminal: typeof conBoot !== "undefined" && conBoot !== null && conBoot.get_modo() === "TERMINAL"
            texto: "Este terminal guarda as próprias configurações, usuários e backups no arquivo dele: o que se faz aqui vale só para este terminal, não para a estação principal."
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: pagina.secaoAtual

            SecaoLoja {
                id: secaoLoja
                objectName: "secaoLoja"
                onAviso: function(mensagem, sucesso) { pagina.avisar(mensagem, sucesso) }
            }
            SecaoComprovantes {
                id: secaoComprovantes
                objectName: "secaoComprovantes"
                onAviso: function(mensagem, sucesso) { pagina.avisar(mensagem, sucesso) }
            }
            SecaoUsuarios {
                id: secaoUsuarios
                objectName: "secaoUsuarios"
                onAviso: function(mensagem, sucesso) { pagina.avisar(mensagem, sucesso) }
            }
            SecaoBackup {
                id: secaoBackup
                objectName: "secaoBackup"
                onAviso: function(mensagem, sucesso) { pagina.avisar(mensagem, sucesso) }
            }
            SecaoChave {
                id: secaoChave
                objectName: "secaoChave"
                onAviso: function(mensagem, sucesso) { pagina.avisar(mensagem, sucesso) }
            }
        }
    }

    Toast {
        id: toast
        objectName: "toastConfiguracoes"
    }
}
