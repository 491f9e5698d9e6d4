import QtQuick
import QtQuick.Layouts
import "../../components"

// F8: closes the till. The expected cash and its parts are shown beside the counted cash and
// the difference; Enter asks for confirmation, Enter again closes; the figures the close
// recorded stay on screen until Esc.
Rectangle {
    id: dialogo
    objectName: "caixaFechamento"
    property string erro: ""
    property string etapa: "" // "", "confirmar", "fechando", "fechado"
    property var resumo: ({ ok: false })
    property var figuras: ({})
    readonly property real contado: campo.valor
    readonly property bool temResumo: resumo.ok === true
    // How long the closing step waits for its answer before giving the keys back.
    property int tempoLimite: 20000
    property var janela: null
    signal confirmado(real contado)
    signal concluido()

    Timer {
        interval: dialogo.tempoLimite
        running: dialogo.etapa === "fechando"
        onTriggered: dialogo.falhou("Sem resposta ao fechamento. Confira o estado do caixa antes de tentar de novo.")
    }

    function abrir() {
        erro = ""
        etapa = ""
        figuras = ({})
        resumo = conPDV.resumo_caixa()
        campo.text = ""
        visible = true
        campo.forceActiveFocus()
    }
    function avancar() {
        if (etapa === "fechado") { fechar(); return }
        if (etapa === "fechando") return
        var v = campo.valor
        if (isNaN(v) || v < 0) {
            erro = "Digite o valor contado na gaveta (ex.: 135,00)."
            etapa = ""
            campo.forceActiveFocus()
            return
        }
        erro = ""
        if (etapa === "") { etapa = "confirmar"; return }
        etapa = "fechando"
        confirmado(v)
    }
    function fechar() {
        var era = etapa
        visible = false
        etapa = ""
        if (era === "fechado") concluido()
    }
    function falhou(mensagem) {
        etapa = ""
        erro = mensagem
        resumo = conPDV.resumo_caixa()
        campo.forceActiveFocus()
    }
    // The session was closed without these figures (by another station): the dialog ends.
    function encerrar(mensagem) {
        etapa = ""
        erro = ""
        visible = false
        if (janela && janela.mostrarAviso)
            janela.mostrarAviso(mensagem, false)
    }
    function mostrarFiguras(d) {
        figuras = d
        etapa = "fechado"
    }
    function dinheiro(v) { return campo.dinheiro(v) }
    function focar() {
        if (etapa === "fechado") dialogo.forceActiveFocus()
        else campo.forceActiveFocus()
    }

    visible: false
    z: 60
    color: Qt.rgba(0, 0, 0, 0.35)
    anchors.fill: parent
    MouseArea { anchors.fill: parent }
    // Esc is this dialog's while it is open, even with a toast in view.
    Keys.onShortcutOverride: function(e) { if (e.key === Qt.Key_Escape) e.accepted = true }
    Keys.onReturnPressed: if (etapa === "fechado") fechar()
    Keys.onEnterPressed: if (etapa === "fechado") fechar()
    Keys.onEscapePressed: {
        if (etapa === "confirmar") etapa = ""
        else if (etapa !== "fechando") fechar()
    }

    component Linha: RowLayout {
        id: linha
        property string rotulo
        property string valor
        property bool destaque: false
        property color cor: Theme.texto
        Layout.fillWidth: true
        Text {
            text: linha.rotulo; color: Theme.texto; Layout.fillWidth: true
            font.family: Theme.fonte; font.pointSize: linha.destaque ? Theme.texto12 : Theme.texto10; font.bold: linha.destaque
        }
        Text {
            text: linha.valor; color: linha.cor
            font.family: Theme.fonteMono; font.pointSize: linha.destaque ? Theme.texto12 : Theme.texto10; font.bold: linha.destaque
        }
    }

    Card {
        anchors.centerIn: parent
        width: 480
        height: coluna.implicitHeight + 40
        ColumnLayout {
            id: coluna
            anchors.fill: parent
            anchors.margins: 20
            spacing: 6
            Text {
                text: dialogo.etapa === "fechado" ? "Caixa fechado" : "Fechar caixa"
                font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true; color: Theme.texto
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: dialogo.etapa !== "fechado" && dialogo.temResumo
                Linha { rotulo: "Fundo inicial"; valor: dialogo.dinheiro(dialogo.resumo.fundo || 0) }
                Linha { rotulo: "Vendas em dinheiro"; valor: dialogo.dinheiro(dialogo.resumo.vendas || 0) }
                Linha { rotulo: "Suprimentos"; valor: "+ " + dialogo.dinheiro(dialogo.resumo.suprimentos || 0) }
                Linha { rotulo: "Sangrias"; valor: "− " + dialogo.dinheiro(dialogo.resumo.sangrias || 0) }
                Linha { rotulo: "Esperado na gaveta"; objectName: "linhaEsperado"; valor: dialogo.dinheiro(dialogo.resumo.sistema || 0); destaque: true }
            }
            Text {
                visible: dialogo.etapa !== "fechado" && !dialogo.temResumo
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "O valor esperado é calculado pela estação principal no fechamento e mostrado em seguida."
                font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.textoSecundario
            }
            Text { visible: dialogo.etapa !== "fechado"; text: "Valor contado na gaveta"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            CaixaCampoValor {
                id: campo
                objectName: "campoContado"
                Layout.fillWidth: true
                visible: dialogo.etapa !== "fechado"
                readOnly: dialogo.etapa === "confirmar" || dialogo.etapa === "fechando"
                onTextChanged: if (dialogo.etapa === "confirmar") dialogo.etapa = ""
                Keys.onReturnPressed: dialogo.avancar()
                Keys.onEnterPressed: dialogo.avancar()
            }
            Linha {
                visible: dialogo.etapa !== "fechado" && dialogo.temResumo && !isNaN(dialogo.contado)
                rotulo: "Diferença (contado − esperado)"
                valor: dialogo.dinheiro(dialogo.contado - (dialogo.resumo.sistema || 0))
                destaque: true
                cor: Math.abs(dialogo.contado - (dialogo.resumo.sistema || 0)) < 0.005 ? Theme.sucesso : Theme.erro
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: dialogo.etapa === "fechado"
                Linha { rotulo: "Fundo inicial"; objectName: "figuraFundo"; valor: dialogo.dinheiro(dialogo.figuras.fundo || 0) }
                Linha { rotulo: "Vendas em dinheiro"; valor: dialogo.dinheiro(dialogo.figuras.vendas || 0) }
                Linha { rotulo: "Suprimentos"; valor: "+ " + dialogo.dinheiro(dialogo.figuras.suprimentos || 0) }
                Linha { rotulo: "Sangrias"; valor: "− " + dialogo.dinheiro(dialogo.figuras.sangrias || 0) }
                Linha { rotulo: "Esperado"; objectName: "figuraEsperado"; valor: dialogo.dinheiro(dialogo.figuras.sistema || 0); destaque: true }
                Linha { rotulo: "Contado"; valor: dialogo.dinheiro(dialogo.figuras.informado || 0); destaque: true }
                Linha {
                    rotulo: "Diferença"; objectName: "figuraDiferenca"
                    valor: dialogo.dinheiro(dialogo.figuras.diferenca || 0); destaque: true
                    cor: Math.abs(dialogo.figuras.diferenca || 0) < 0.005 ? Theme.sucesso : Theme.erro
                }
            }
            MensagemErro { Layout.fillWidth: true; texto: dialogo.erro }
            Rectangle {
                Layout.fillWidth: true
                visible: dialogo.etapa === "confirmar"
                implicitHeight: aviso.implicitHeight + 16
                radius: Theme.raio
                color: "#FEF5E7"
                border.color: Theme.aviso
                Text {
                    id: aviso
                    anchors.fill: parent
                    anchors.margins: 8
                    wrapMode: Text.WordWrap
                    text: "Confirma o fechamento com " + dialogo.dinheiro(dialogo.contado) + " contados? Enter fecha o caixa · Esc volta"
                    font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: Theme.texto
                }
            }
            Text {
                text: dialogo.etapa === "fechado" ? "Enter ou Esc conclui" : dialogo.etapa === "fechando" ? "Fechando..." : "Enter confere · Esc cancela"
                font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D"
            }
        }
    }
}
