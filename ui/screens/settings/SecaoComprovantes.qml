import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// Receipts: the printers of the thermal and A4 receipts, the default receipt, and the company
// logo of the A4 receipt with its preview.
FocusScope {
    id: secao
    signal aviso(string mensagem, bool sucesso)

    property var impressoras: []
    property var carregado: ({ termica: "", a4: "", modo: "termica", logoA4: true, logoRelatorios: true })
    property string logo: ""
    readonly property bool alterada: comboTermica.currentText !== mostrada(carregado.termica)
                                     || comboA4.currentText !== mostrada(carregado.a4)
                                     || (comboModo.currentIndex === 1 ? "a4" : "termica") !== carregado.modo
                                     || caixaLogoA4.checked !== carregado.logoA4
                                     || caixaLogoRelatorios.checked !== carregado.logoRelatorios

    function mostrada(nome) { return nome === "" ? "(nenhuma)" : nome }

    function carregar() {
        var lista = ["(nenhuma)"]
        var sistema = conSettings.get_impressoras()
        for (var i = 0; i < sistema.length; ++i)
            if (sistema[i] !== "Nenhuma Impressora Encontrada")
                lista.push(sistema[i])
        var c = { termica: conSettings.ler_impressora_comprovante_termica(),
                  a4: conSettings.ler_impressora_comprovante_a4(),
                  modo: conSettings.ler_modo_comprovante(),
                  logoA4: conSettings.incluir_logo_em_comprovante_a4(),
                  logoRelatorios: conSettings.incluir_logo_em_relatorios() }
        if (c.termica !== "" && lista.indexOf(c.termica) < 0)
            lista.push(c.termica)
        if (c.a4 !== "" && lista.indexOf(c.a4) < 0)
            lista.push(c.a4)
        impressoras = lista
        carregado = c
        comboTermica.currentIndex = c.termica === "" ? 0 : lista.indexOf(c.termica)
        comboA4.currentIndex = c.a4 === "" ? 0 : lista.indexOf(c.a4)
        comboModo.currentIndex = c.modo === "a4" ? 1 : 0
        caixaLogoA4.checked = c.logoA4
        caixaLogoRelatorios.checked = c.logoRelatorios
        logo = conSettings.caminho_logo_empresa()
    }

    function salvar() {
        conSettings.salvar_impressora_comprovante_termica(comboTermica.currentIndex <= 0 ? "" : comboTermica.currentText)
        conSettings.salvar_impressora_comprovante_a4(comboA4.currentIndex <= 0 ? "" : comboA4.currentText)
        conSettings.salvar_modo_comprovante(comboModo.currentIndex === 1 ? "a4" : "termica")
        conSettings.set_incluir_logo_em_comprovante_a4(caixaLogoA4.checked)
        conSettings.set_incluir_logo_em_relatorios(caixaLogoRelatorios.checked)
        carregar()
        aviso("Preferências de comprovante salvas.", true)
    }

    function definirLogo(url) {
        erroLogo.texto = ""
        if (conSettings.definir_logo_empresa(url)) {
            aviso("Logo da empresa atualizado.", true)
        } else {
            erroLogo.texto = "Não foi possível usar este arquivo como logo. Escolha uma imagem PNG ou JPG que exista no computador."
        }
    }

    Connections {
        target: conSettings
        function onLogoEmpresaAlterada(caminho) {
            // Cleared first, so the same path shows the new picture.
            secao.logo = ""
            secao.logo = caminho
        }
    }

    Shortcut {
        sequence: "Ctrl+S"
        enabled: secao.visible
        onActivated: secao.salvar()
    }

    SeletorArquivo {
        id: escolherLogo
        title: "Escolha o logo da empresa"
        nameFilters: ["Imagens (*.png *.jpg *.jpeg *.bmp)", "Todos os arquivos (*)"]
        onAccepted: secao.definirLogo(String(selectedFile))
    }

    Dialog {
        id: confirmarRemocao
        objectName: "confirmarRemocaoLogo"
        anchors.centerIn: parent
        modal: true
        title: "Remover o logo"
        width: 460
        Dica {
            width: parent.width
            text: "O logo deixa de sair no comprovante A4 (volta o logo padrão do sistema)."
            color: Theme.texto
        }
        footer: RowLayout {
            spacing: 12
            Item { Layout.fillWidth: true }
            AppButton {
                id: cancelarRemocao
                text: "Cancelar"
                primario: false
                onClicked: confirmarRemocao.close()
            }
            AppButton {
                text: "Remover logo"
                perigo: true
                onClicked: {
                    confirmarRemocao.close()
                    conSettings.remover_logo_empresa()
                    secao.aviso("Logo removido.", true)
                }
            }
            Item { Layout.preferredWidth: 4 }
        }
        onOpened: cancelarRemocao.forceActiveFocus()
    }

    SeguirFoco { vista: rolagem }
    ScrollView {
        id: rolagem
        focus: true
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        RowLayout {
            width: Math.min(parent.width - 8, 1100)
            spacing: 16

            Card {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                Layout.preferredWidth: 520
                implicitHeight: coluna.implicitHeight + 48

                ColumnLayout {
                    id: coluna
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 8

                    Rotulo { text: "Impressora do cupom (térmica)" }
                    AppComboBox {
                        id: comboTermica
                        objectName: "comboTermica"
                        Layout.fillWidth: true
                        model: secao.impressoras
                        focus: true
                    }
                    Rotulo { text: "Impressora do comprovante A4" }
                    AppComboBox {
                        id: comboA4
                        objectName: "comboA4"
                        Layout.fillWidth: true
                        model: secao.impressoras
                    }
                    Rotulo { text: "Comprovante padrão ao finalizar a venda" }
                    AppComboBox {
                        id: comboModo
                        objectName: "comboModoComprovante"
                        Layout.fillWidth: true
                        model: ["Cupom térmico", "Folha A4"]
                    }
                    AppCheckBox {
                        id: caixaLogoA4
                        text: "Imprimir o logo no comprovante A4"
                        Layout.fillWidth: true
                    }
                    AppCheckBox {
                        id: caixaLogoRelatorios
                        text: "Usar o logo nos relatórios"
                        Layout.fillWidth: true
                    }
                    Item { Layout.preferredHeight: 8 }
                    RowLayout {
                        spacing: 12
                        AppButton {
                            objectName: "botaoSalvarComprovantes"
                            text: "Salvar (Ctrl+S)"
                            onClicked: secao.salvar()
                        }
                        AppButton {
                            text: "Descartar alterações"
                            primario: false
                            enabled: secao.alterada
                            onClicked: secao.carregar()
                        }
                    }
                    Dica {
                        visible: secao.alterada
                        text: "Há alterações não salvas."
                        color: "#A04000"
                    }
                }
            }

            Card {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 380
                implicitHeight: colunaLogo.implicitHeight + 48

                ColumnLayout {
                    id: colunaLogo
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 8

                    Rotulo { text: "Logo da empresa (comprovante A4)" }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 160
                        color: Theme.zebra
                        border.color: "#9AA5A6"
                        radius: Theme.raio
                        Image {
                            id: previa
                            objectName: "previaLogo"
                            anchors.fill: parent
                            anchors.margins: 8
                            fillMode: Image.PreserveAspectFit
                            cache: false
                            asynchronous: true
                            source: secao.logo === "" ? "" : (secao.logo.startsWith("/") ? "file://" : "file:///") + secao.logo
                        }
                        Dica {
                            anchors.centerIn: parent
                            visible: secao.logo === "" || previa.status === Image.Error
                            text: secao.logo === "" ? "Nenhum logo definido" : "O arquivo do logo não foi encontrado"
                        }
                    }
                    MensagemErro {
                        id: erroLogo
                        objectName: "erroLogo"
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 12
                        AppButton {
                            objectName: "botaoEscolherLogo"
                            text: "Escolher imagem..."
                            onClicked: escolherLogo.open()
                        }
                        AppButton {
                            objectName: "botaoRemoverLogo"
                            text: "Remover"
                            primario: false
                            enabled: secao.logo !== ""
                            onClicked: confirmarRemocao.open()
                        }
                    }
                }
            }
        }
    }
}
