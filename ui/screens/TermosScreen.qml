import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../components"

// Terms of use: read, tick and accept; nothing else can be reached before.
FocusScope {
    id: tela
    signal aceito()

    Connections {
        target: conTermos
        function onAceitouTermos() { tela.aceito() }
    }

    Card {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 960)
        height: parent.height - 60

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 28
            spacing: Theme.espaco

            Text {
                text: "Termos de Uso do Zelvorin PDV"
                font.family: Theme.fonte
                font.pointSize: Theme.tituloGrande
                font.bold: true
                color: Theme.texto
            }
            Text {
                text: "Versão " + conTermos.versao_atual() + " — leia com atenção antes de usar o sistema."
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: Theme.textoSecundario
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: Theme.zebra
                radius: Theme.raio
                border.width: texto.activeFocus ? 2 : 1
                border.color: texto.activeFocus ? Theme.foco : Theme.bordaCampo

                Flickable {
                    id: texto
                    anchors.fill: parent
                    anchors.margins: 14
                    clip: true
                    contentWidth: width
                    contentHeight: corpo.implicitHeight
                    focus: true
                    activeFocusOnTab: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                    function rolar(d) {
                        contentY = Math.max(0, Math.min(contentHeight - height, contentY + d))
                    }
                    Keys.onUpPressed: rolar(-40)
                    Keys.onDownPressed: rolar(40)
                    Keys.onPressed: function(evento) {
                        if (evento.key === Qt.Key_PageDown) { rolar(height - 40); evento.accepted = true }
                        else if (evento.key === Qt.Key_PageUp) { rolar(-(height - 40)); evento.accepted = true }
                        else if (evento.key === Qt.Key_Home) { contentY = 0; evento.accepted = true }
                        else if (evento.key === Qt.Key_End) { rolar(contentHeight); evento.accepted = true }
                    }

                    Text {
                        id: corpo
                        width: texto.width - 16
                        wrapMode: Text.WordWrap
                        textFormat: Text.StyledText
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto12
                        color: Theme.texto
                        lineHeight: 1.2
                        text: "<b>1. Objeto.</b> O Zelvorin PDV é um sistema de ponto de venda para pequenos comércios. "
                              + "Ele registra vendas, pagamentos, caixa, estoque, clientes, fornecedores e relatórios "
                              + "no banco de dados de cada computador da loja.<br><br>"
                              + "<b>2. Responsabilidade pelos dados.</b> Os dados cadastrados pertencem à loja, que é "
                              + "responsável por sua exatidão, pela guarda das cópias de segurança e pelo cumprimento "
                              + "da legislação de proteção de dados pessoais (LGPD) em relação aos clientes cadastrados.<br><br>"
                              + "<b>3. Documentos fiscais.</b> Os comprovantes emitidos pelo sistema <b>não têm valor "
                              + "fiscal</b>. A emissão dos documentos fiscais exigidos pela legislação é de "
                              + "responsabilidade da loja.<br><br>"
                              + "<b>4. Usuários e senhas.</b> Cada operador deve usar o seu próprio usuário. As senhas "
                              + "são pessoais e não devem ser compartilhadas. O administrador define o que cada usuário "
                              + "pode acessar.<br><br>"
                              + "<b>5. Rede da loja.</b> A estação principal atende os terminais pela rede local. "
                              + "O sistema precisa de permissão de administrador para configurar o firewall do "
                              + "computador; sem ela os terminais podem não conseguir se conectar.<br><br>"
                              + "<b>6. Cópias de segurança.</b> Recomenda-se manter as cópias automáticas ativas e "
                              + "guardá-las em outro dispositivo. Falhas de equipamento podem causar perda de dados.<br><br>"
                              + "<b>7. Garantia.</b> O sistema é fornecido no estado em que se encontra. O fornecedor não "
                              + "responde por lucros cessantes nem por perdas decorrentes de uso indevido, falta de "
                              + "cópias de segurança ou falhas de equipamento e de rede.<br><br>"
                              + "<b>8. Aceite.</b> Ao marcar a opção abaixo e confirmar, você declara que leu e "
                              + "concorda com estes termos. Uma nova versão dos termos será apresentada para um novo aceite."
                    }
                }
            }

            AppCheckBox {
                id: concordo
                text: "Li e concordo com os Termos de Uso"
                Keys.onReturnPressed: if (checked) botaoAceitar.clicked(); else toggle()
                Keys.onEnterPressed: if (checked) botaoAceitar.clicked(); else toggle()
            }

            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: "Tab alterna entre o texto, a confirmação e o botão; Espaço marca a confirmação."
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: Theme.textoSecundario
                    wrapMode: Text.WordWrap
                }
                AppButton {
                    id: botaoAceitar
                    text: "Aceitar e continuar"
                    enabled: concordo.checked
                    onClicked: conTermos.aceitar()
                }
            }
        }
    }
}
