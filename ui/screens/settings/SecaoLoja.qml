import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The shop's general settings: name on receipts, cash control, credit fee, low-stock limit and
// alerts, default printer. Saved together; a refusal shows beside the button.
FocusScope {
    id: secao
    signal aviso(string mensagem, bool sucesso)

    property var carregado: ({ limite: 10, alertas: true, impressora: "", modoCaixa: true, taxa: 0, nome: "" })
    property bool salvando: false
    property bool respondeu: false
    property var impressoras: []
    readonly property bool alterada: campoNome.text !== carregado.nome
                                     || caixaModoCaixa.checked !== carregado.modoCaixa
                                     || caixaAlertas.checked !== carregado.alertas
                                     || campoLimite.text !== String(carregado.limite)
                                     || campoTaxa.text !== secao.taxaTexto(carregado.taxa)
                                     || comboImpressora.currentText !== secao.impressoraMostrada(carregado.impressora)

    function taxaTexto(v) { return String(v).replace(".", ",") }
    function impressoraMostrada(nome) { return nome === "" ? "(nenhuma)" : nome }

    function carregar() {
        var lista = ["(nenhuma)"]
        var sistema = conSettings.get_impressoras()
        for (var i = 0; i < sistema.length; ++i)
            if (sistema[i] !== "Nenhuma Impressora Encontrada")
                lista.push(sistema[i])
        impressoras = lista
        conSettings.carregar_configuracoes()
    }

    function salvar() {
        erro.texto = ""
        var limiteTexto = campoLimite.text.trim()
        if (!/^[0-9]+$/.test(limiteTexto)) {
            erro.texto = "O limite de estoque baixo deve ser um número inteiro igual ou maior que zero."
            campoLimite.forceActiveFocus()
            return
        }
        var taxaTextoDigitado = campoTaxa.text.trim().replace(",", ".")
        var taxa = Number(taxaTextoDigitado)
        if (taxaTextoDigitado === "" || isNaN(taxa) || taxa < 0) {
            erro.texto = "A taxa do crediário deve ser um número igual ou maior que zero (por exemplo 2,5)."
            campoTaxa.forceActiveFocus()
            return
        }
        var impressora = comboImpressora.currentIndex <= 0 ? "" : comboImpressora.currentText
        salvando = true
        respondeu = false
        conSettings.salvar_configuracoes(parseInt(limiteTexto, 10), caixaAlertas.checked, impressora,
                                         caixaModoCaixa.checked, taxa, campoNome.text)
        salvando = false
        if (!respondeu)
            erro.texto = "Não foi possível salvar: o banco de dados não pôde ser lido. Veja o registro (Ctrl+Shift+L)."
    }

    Connections {
        target: conSettings
        function onConfigAtualizada(limite, alertas, impressora, modoCaixa, taxa, nome) {
            secao.carregado = { limite: limite, alertas: alertas, impressora: impressora,
                                modoCaixa: modoCaixa, taxa: taxa, nome: nome }
            campoNome.text = nome
            caixaModoCaixa.checked = modoCaixa
            caixaAlertas.checked = alertas
            campoLimite.text = String(limite)
            campoTaxa.text = secao.taxaTexto(taxa)
            var lista = secao.impressoras.slice()
            if (impressora !== "" && lista.indexOf(impressora) < 0)
                lista.push(impressora)
            secao.impressoras = lista
            comboImpressora.currentIndex = impressora === "" ? 0 : lista.indexOf(impressora)
        }
        function onConfigSalva(ok, mensagem) {
            if (!secao.salvando)
                return
            secao.respondeu = true
            if (ok) {
                erro.texto = ""
                secao.aviso(mensagem, true)
            } else {
                erro.texto = mensagem
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+S"
        enabled: secao.visible
        onActivated: secao.salvar()
    }

    SeguirFoco { vista: rolagem }
    ScrollView {
        id: rolagem
        focus: true
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        Card {
            width: Math.min(parent.width - 8, 760)
            implicitHeight: coluna.implicitHeight + 48
            height: implicitHeight

            ColumnLayout {
                id: coluna
                anchors.fill: parent
                anchors.margins: 24
                spacing: 8

                Rotulo { text: "Nome da loja (impresso nos comprovantes)" }
                AppTextField {
                    id: campoNome
                    objectName: "campoNomeLoja"
                    Layout.fillWidth: true
                    focus: true
                    placeholderText: "Zelvorin PDV"
                    Keys.onReturnPressed: caixaModoCaixa.forceActiveFocus()
                    Keys.onEnterPressed: caixaModoCaixa.forceActiveFocus()
                }

                Item { Layout.preferredHeight: 4 }
                AppCheckBox {
                    id: caixaModoCaixa
                    objectName: "caixaModoCaixa"
                    text: "Controle de caixa: exigir a abertura do caixa antes de vender"
                    Layout.fillWidth: true
                }
                Dica {
                    Layout.fillWidth: true
                    text: "Vale para esta estação e para todos os terminais conectados. Não pode ser desligado com um caixa aberto."
                }

                Item { Layout.preferredHeight: 4 }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 24
                    ColumnLayout {
                        Layout.fillWidth: true
                        Rotulo { text: "Taxa padrão do crediário (%)" }
                        AppTextField {
                            id: campoTaxa
                            objectName: "campoTaxa"
                            Layout.fillWidth: true
                            inputMethodHints: Qt.ImhFormattedNumbersOnly
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Rotulo { text: "Estoque baixo a partir de (unidades)" }
                        AppTextField {
                            id: campoLimite
                            objectName: "campoLimite"
                            Layout.fillWidth: true
                            inputMethodHints: Qt.ImhDigitsOnly
                        }
                    }
                }
                AppCheckBox {
                    id: caixaAlertas
                    objectName: "caixaAlertas"
                    text: "Mostrar alertas de estoque baixo"
                    Layout.fillWidth: true
                }

                Item { Layout.preferredHeight: 4 }
                Rotulo { text: "Impressora padrão" }
                AppComboBox {
                    id: comboImpressora
                    objectName: "comboImpressora"
                    Layout.fillWidth: true
                    model: secao.impressoras
                }

                Item { Layout.preferredHeight: 8 }
                MensagemErro {
                    id: erro
                    objectName: "erroLoja"
                    Layout.fillWidth: true
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    AppButton {
                        objectName: "botaoSalvarLoja"
                        text: "Salvar (Ctrl+S)"
                        onClicked: secao.salvar()
                    }
                    AppButton {
                        objectName: "botaoDescartarLoja"
                        text: "Descartar alterações"
                        primario: false
                        enabled: secao.alterada
                        onClicked: { erro.texto = ""; conSettings.carregar_configuracoes() }
                    }
                    Dica {
                        Layout.fillWidth: true
                        visible: secao.alterada
                        text: "Há alterações não salvas."
                        color: "#A04000"
                    }
                }
            }
        }
    }
}
