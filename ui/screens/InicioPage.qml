import QtQuick
import QtQuick.Layouts
import "../components"
import "../components/Acessos.js" as Acessos

// Home page after sign-in: who is signed in, what this station is, and where to go next.
FocusScope {
    id: pagina
    property string nome: ""
    property string acessos: ""
    property string modo: ""
    property string ipLocal: ""
    property bool servidorAtivo: false
    property bool confirmandoTroca: false

    // The user confirmed a new choice of station mode (signs out first).
    signal trocarModo()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 18

        Text {
            text: "Olá, " + pagina.nome + "!"
            font.family: Theme.fonte
            font.pointSize: Theme.tituloGrande
            font.bold: true
            color: Theme.texto
        }

        Card {
            Layout.fillWidth: true
            Layout.preferredHeight: info.implicitHeight + 40
            ColumnLayout {
                id: info
                anchors.fill: parent
                anchors.margins: 20
                spacing: 8
                Text {
                    text: pagina.modo === "TERMINAL" ? "Este computador é um terminal da loja."
                                                     : "Este computador é a estação principal da loja."
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto12
                    color: Theme.texto
                }
                Text {
                    visible: pagina.modo !== "TERMINAL"
                    text: pagina.ipLocal === "127.0.0.1"
                          ? "Este computador está sem rede: os terminais não conseguirão se conectar até ele entrar na rede da loja."
                          : "Endereço IP desta estação: " + pagina.ipLocal
                          + " — informe-o nos terminais que não a encontrarem sozinhos."
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: Theme.textoSecundario
                }
                Text {
                    Layout.fillWidth: true
                    visible: pagina.modo === "PRINCIPAL" && !pagina.servidorAtivo
                    text: "Reinicie o programa para que esta estação passe a atender os terminais."
                    wrapMode: Text.WordWrap
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    font.bold: true
                    color: Theme.aviso
                }
                Text {
                    objectName: "textoAcessos"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: "Acessos: " + Acessos.nomes(pagina.acessos, "todas as telas", "nenhuma tela")
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: Theme.textoSecundario
                }
            }
        }

        Card {
            Layout.fillWidth: true
            visible: Acessos.permite(pagina.acessos, "CONFIGURACOES")
            Layout.preferredHeight: visible ? troca.implicitHeight + 40 : 0
            ColumnLayout {
                id: troca
                anchors.fill: parent
                anchors.margins: 20
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: pagina.confirmandoTroca
                          ? "Trocar o modo encerra a sua sessão e volta à escolha entre estação principal e terminal. "
                            + "O novo modo vale por completo a partir do próximo início do programa."
                          : "Modo de operação deste computador"
                    wrapMode: Text.WordWrap
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    font.bold: pagina.confirmandoTroca
                    color: pagina.confirmandoTroca ? Theme.aviso : Theme.texto
                }
                RowLayout {
                    spacing: 10
                    AppButton {
                        id: botaoTrocar
                        objectName: "botaoTrocarModo"
                        visible: !pagina.confirmandoTroca
                        primario: false
                        text: "Trocar modo de operação…"
                        onClicked: {
                            pagina.confirmandoTroca = true
                            cancelarTroca.forceActiveFocus()
                        }
                    }
                    AppButton {
                        objectName: "botaoConfirmarTroca"
                        visible: pagina.confirmandoTroca
                        perigo: true
                        text: "Sair e trocar o modo"
                        onClicked: pagina.trocarModo()
                    }
                    AppButton {
                        id: cancelarTroca
                        visible: pagina.confirmandoTroca
                        primario: false
                        text: "Cancelar"
                        onClicked: {
                            pagina.confirmandoTroca = false
                            botaoTrocar.forceActiveFocus()
                        }
                    }
                }
            }
        }

        Text {
            Layout.fillWidth: true
            text: "Atalhos: Tab e Shift+Tab percorrem os campos, Enter confirma, Ctrl+Shift+L abre e fecha o "
                  + "registro do sistema."
            wrapMode: Text.WordWrap
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            color: Theme.textoSecundario
        }
        Item { Layout.fillHeight: true }
    }
}
