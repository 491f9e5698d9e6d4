import QtQuick
import QtQuick.Layouts
import "../components"

// Station mode choice: principal station or terminal. The first card has the focus (its frame
// shows it); Enter or Space on a card chooses it, Left and Right move between the cards, Tab
// goes on to the buttons and "Voltar"; Esc goes back without changing anything.
FocusScope {
    id: tela
    // The stored text when it is neither known mode (shown as a warning), else empty.
    property string modoDesconhecido: ""
    // False on the first run (there is nothing to go back to).
    property bool podeVoltar: false
    signal voltar()

    Keys.onEscapePressed: if (tela.podeVoltar) tela.voltar()

    component Opcao: Card {
        id: opcao
        property alias titulo: tituloTexto.text
        property alias descricao: descricaoTexto.text
        property alias textoBotao: acao.text
        property alias focoBotao: acao.focus
        // The other card, for the arrow keys.
        property Item vizinha: null
        signal escolhido()
        Layout.fillWidth: true
        Layout.preferredHeight: 260
        border.width: activeFocus ? 3 : 1
        border.color: activeFocus ? Theme.foco : Theme.borda
        // Enter or Space chooses the card in focus; Down goes to its button, Left and Right to
        // the other card; Tab goes on to the button.
        Keys.onReturnPressed: opcao.escolhido()
        Keys.onEnterPressed: opcao.escolhido()
        Keys.onSpacePressed: opcao.escolhido()
        Keys.onDownPressed: acao.forceActiveFocus()
        Keys.onLeftPressed: if (vizinha) vizinha.forceActiveFocus()
        Keys.onRightPressed: if (vizinha) vizinha.forceActiveFocus()

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 24
            spacing: Theme.espaco
            Text {
                id: tituloTexto
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
            }
            Text {
                id: descricaoTexto
                Layout.fillWidth: true
                Layout.fillHeight: true
                wrapMode: Text.WordWrap
                font.family: Theme.fonte
                font.pointSize: Theme.texto12
                color: Theme.textoSecundario
            }
            AppButton {
                id: acao
                // Neither choice is the default: both look alike.
                primario: false
                Layout.alignment: Qt.AlignRight
                onClicked: opcao.escolhido()
            }
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 960)
        spacing: 20

        Text {
            text: "Como este computador será usado?"
            font.family: Theme.fonte
            font.pointSize: Theme.tituloGrande
            font.bold: true
            color: Theme.texto
        }
        Text {
            Layout.fillWidth: true
            text: "A loja tem uma estação principal, que guarda o banco de dados, e quantos terminais (caixas) "
                  + "precisar. A escolha pode ser desfeita depois na tela de entrada."
            wrapMode: Text.WordWrap
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            color: Theme.textoSecundario
        }
        MensagemErro {
            Layout.fillWidth: true
            texto: tela.modoDesconhecido.length > 0
                   ? "O modo gravado neste computador (\"" + tela.modoDesconhecido + "\") não é reconhecido. Escolha novamente."
                   : ""
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 20
            Opcao {
                id: cartaoPrincipal
                objectName: "cartaoPrincipal"
                // The first card has the focus, so the first key is not lost.
                focus: true
                vizinha: cartaoTerminal
                titulo: "Estação principal"
                descricao: "Este computador guarda o banco de dados da loja, vende e atende os terminais da rede. "
                           + "Escolha esta opção em apenas um computador da loja."
                textoBotao: "Usar como estação principal"
                onEscolhido: conBoot.set_modo_principal()
            }
            Opcao {
                id: cartaoTerminal
                objectName: "cartaoTerminal"
                vizinha: cartaoPrincipal
                titulo: "Terminal"
                descricao: "Este computador é um caixa que encontra a estação principal na rede e trabalha "
                           + "com os dados dela."
                textoBotao: "Usar como terminal"
                onEscolhido: conBoot.set_modo_terminal()
            }
        }
        AppButton {
            objectName: "botaoVoltarModo"
            visible: tela.podeVoltar
            primario: false
            text: "Voltar"
            onClicked: tela.voltar()
        }
    }
}
