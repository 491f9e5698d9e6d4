import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// Backups of this station's database: the automatic backup (daily at a time, every N hours or at
// each cash close), a test backup, a backup to a chosen file, the restore (with a confirmation
// that names what is replaced and the safety copy), and the check and compaction.
FocusScope {
    id: secao
    signal aviso(string mensagem, bool sucesso)

    readonly property var frequencias: ["diario", "intervalo", "fechamento"]
    property var carregado: ({ ativo: false, caminho: "", freq: "diario", valor: "23:00", retencao: 10 })
    property bool salvando: false
    property string ocupado: ""   // what runs in the background, or empty
    property string ultimo: ""
    readonly property bool alterada: caixaAtivo.checked !== carregado.ativo || campoPasta.text !== carregado.caminho
                                     || frequencias[comboFreq.currentIndex] !== carregado.freq
                                     || campoValor.text !== carregado.valor
                                     || campoRetencao.text !== String(carregado.retencao)

    function carregar() {
        conSettings.carregar_config_backup()
        ultimo = conSettings.ler_ultimo_backup()
    }
    function caminhoDe(url) {
        var s = String(url)
        if (!s.startsWith("file://"))
            return s
        var p = decodeURIComponent(s.substring(7))
        return /^\/[A-Za-z]:/.test(p) ? p.substring(1) : p
    }
    function salvar() {
        erro.texto = ""
        var ret = campoRetencao.text.trim()
        if (!/^[0-9]+$/.test(ret)) {
            erro.texto = "O número de cópias mantidas deve ser um número inteiro, de 1 em diante."
            return
        }
        salvando = true
        conSettings.salvar_config_backup(caixaAtivo.checked, campoPasta.text.trim(), frequencias[comboFreq.currentIndex],
                                         comboFreq.currentIndex === 2 ? "" : campoValor.text.trim(), parseInt(ret, 10))
        salvando = false
    }
    function iniciar(oque) {
        erroOperacao.texto = ""
        ocupado = oque
    }

    Connections {
        target: conSettings
        function onConfigBackupCarregada(ativo, caminho, freq, valor, retencao) {
            secao.carregado = { ativo: ativo, caminho: caminho, freq: freq, valor: valor, retencao: retencao }
            caixaAtivo.checked = ativo
            campoPasta.text = caminho
            var i = secao.frequencias.indexOf(freq)
            comboFreq.currentIndex = i < 0 ? 0 : i
            campoValor.text = valor
            campoRetencao.text = String(retencao)
        }
        function onConfigSalva(ok, mensagem) {
            if (!secao.salvando)
                return
            if (ok) {
                secao.aviso(mensagem, true)
                secao.carregar()
            } else {
                erro.texto = mensagem
            }
        }
        function onBackupConcluido(ok, mensagem) {
            secao.ocupado = ""
            if (ok) {
                secao.aviso(mensagem, true)
                secao.ultimo = conSettings.ler_ultimo_backup()
            } else {
                erroOperacao.texto = mensagem
            }
        }
        function onImportacaoConcluida(ok, mensagem) {
            secao.ocupado = ""
            if (ok) {
                reiniciar.mensagem = mensagem
                reiniciar.open()
            } else {
                erroOperacao.texto = mensagem
            }
        }
        // Every backup into the folder, the automatic ones included.
        function onUltimoBackupAlterado(quando) {
            secao.ultimo = quando
        }
        function onManutencaoConcluida(ok, mensagem) {
            secao.ocupado = ""
            if (ok)
                secao.aviso(mensagem, true)
            else
                erroOperacao.texto = mensagem
        }
    }

    Shortcut {
        sequence: "Ctrl+S"
        enabled: secao.visible
        onActivated: secao.salvar()
    }

    SeletorArquivo {
        id: escolherPasta
        modo: SeletorArquivo.Pasta
        title: "Pasta dos backups"
        currentFolder: campoPasta.text
        onAccepted: campoPasta.text = secao.caminhoDe(selectedFolder)
    }
    SeletorArquivo {
        id: salvarArquivo
        title: "Salvar backup como"
        modo: SeletorArquivo.Salvar
        nameFilters: ["Banco de dados (*.db)"]
        defaultSuffix: "db"
        nomeSugerido: "backup_pdv_" + Qt.formatDate(new Date(), "yyyy-MM-dd") + ".db"
        currentFolder: campoPasta.text
        onAccepted: {
            secao.iniciar("Gravando o backup...")
            conSettings.realizar_backup(String(selectedFile))
        }
    }
    SeletorArquivo {
        id: abrirArquivo
        title: "Restaurar o banco de dados de"
        modo: SeletorArquivo.Abrir
        nameFilters: ["Banco de dados (*.db)", "Todos os arquivos (*)"]
        onAccepted: {
            confirmarRestauracao.url = String(selectedFile)
            confirmarRestauracao.open()
        }
    }

    Dialog {
        id: confirmarRestauracao
        objectName: "confirmarRestauracao"
        property string url: ""
        anchors.centerIn: parent
        modal: true
        width: 560
        title: "Restaurar o banco de dados"
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            color: Theme.texto
            text: "Todo o banco de dados desta estação (vendas, produtos, clientes, caixas e usuários) será substituído pelo conteúdo de:\n"
                  + secao.caminhoDe(confirmarRestauracao.url)
                  + "\n\nAntes disso, uma cópia de segurança do banco atual é gravada na pasta do banco. Depois, o programa precisa ser reiniciado."
        }
        footer: RowLayout {
            spacing: 12
            Item { Layout.fillWidth: true }
            AppButton {
                id: cancelarRestauracao
                text: "Cancelar"
                primario: false
                onClicked: confirmarRestauracao.close()
            }
            AppButton {
                objectName: "botaoConfirmarRestauracao"
                text: "Substituir o banco"
                perigo: true
                onClicked: {
                    confirmarRestauracao.close()
                    secao.iniciar("Restaurando o banco de dados...")
                    conSettings.importar_banco(confirmarRestauracao.url)
                }
            }
            Item { Layout.preferredWidth: 8; Layout.preferredHeight: 52 }
        }
        onOpened: cancelarRestauracao.forceActiveFocus()
    }

    Dialog {
        id: reiniciar
        objectName: "dialogoReiniciar"
        property string mensagem: ""
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        width: 600
        title: "Reinicie o programa"
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            color: Theme.texto
            text: reiniciar.mensagem
        }
        footer: RowLayout {
            Item { Layout.fillWidth: true }
            AppButton {
                id: botaoFechar
                text: "Fechar o programa"
                onClicked: Qt.quit()
            }
            Item { Layout.preferredWidth: 8; Layout.preferredHeight: 52 }
        }
        onOpened: botaoFechar.forceActiveFocus()
    }

    SeguirFoco { vista: rolagem }
    ScrollView {
        id: rolagem
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true
        focus: true

        RowLayout {
            width: Math.min(parent.width - 8, 1200)
            spacing: 16

            Card {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                Layout.preferredWidth: 560
                implicitHeight: coluna.implicitHeight + 48

                ColumnLayout {
                    id: coluna
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 8

                    AppCheckBox {
                        id: caixaAtivo
                        objectName: "caixaBackupAtivo"
                        text: "Fazer backup automático deste computador"
                        focus: true
                    }
                    Rotulo { text: "Pasta dos backups (um pen drive ou outro disco é o mais seguro)" }
                    RowLayout {
                        Layout.fillWidth: true
                        AppTextField {
                            id: campoPasta
                            objectName: "campoPastaBackup"
                            Layout.fillWidth: true
                        }
                        AppButton {
                            text: "Escolher..."
                            primario: false
                            onClicked: escolherPasta.open()
                        }
                    }
                    Rotulo { text: "Quando" }
                    AppComboBox {
                        id: comboFreq
                        objectName: "comboFrequencia"
                        Layout.fillWidth: true
                        model: ["Todo dia, no horário", "A cada tantas horas", "A cada fechamento de caixa"]
                    }
                    Rotulo {
                        visible: comboFreq.currentIndex !== 2
                        text: comboFreq.currentIndex === 0 ? "Horário (HH:MM)" : "Intervalo (horas)"
                    }
                    AppTextField {
                        id: campoValor
                        objectName: "campoValorBackup"
                        visible: comboFreq.currentIndex !== 2
                        Layout.preferredWidth: 160
                    }
                    Rotulo { text: "Cópias mantidas (as mais antigas são apagadas)" }
                    AppTextField {
                        id: campoRetencao
                        objectName: "campoRetencao"
                        Layout.preferredWidth: 160
                    }
                    MensagemErro {
                        id: erro
                        objectName: "erroBackup"
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 12
                        AppButton {
                            objectName: "botaoSalvarBackup"
                            text: "Salvar (Ctrl+S)"
                            onClicked: secao.salvar()
                        }
                        AppButton {
                            objectName: "botaoTestarBackup"
                            text: "Testar backup agora"
                            primario: false
                            enabled: secao.ocupado === "" && campoPasta.text.trim() !== ""
                            onClicked: {
                                secao.iniciar("Fazendo o backup de teste...")
                                conSettings.testar_backup_agora(campoPasta.text.trim())
                            }
                        }
                    }
                    Dica {
                        visible: secao.alterada
                        text: "Há alterações não salvas."
                        color: "#A04000"
                    }
                    Dica {
                        objectName: "textoUltimoBackup"
                        Layout.fillWidth: true
                        text: secao.ultimo === "" ? "Nenhum backup encontrado na pasta escolhida."
                                                   : "Último backup bem-sucedido: " + secao.ultimo
                    }
                }
            }

            Card {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 420
                implicitHeight: colunaManual.implicitHeight + 48

                ColumnLayout {
                    id: colunaManual
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 10

                    Rotulo { text: "Backup e restauração manuais" }
                    AppButton {
                        Layout.fillWidth: true
                        text: "Fazer backup em um arquivo..."
                        enabled: secao.ocupado === ""
                        onClicked: salvarArquivo.open()
                    }
                    AppButton {
                        Layout.fillWidth: true
                        objectName: "botaoRestaurar"
                        text: "Restaurar de um arquivo..."
                        primario: false
                        enabled: secao.ocupado === ""
                        onClicked: abrirArquivo.open()
                    }
                    AppButton {
                        Layout.fillWidth: true
                        objectName: "botaoManutencao"
                        text: "Verificar e compactar"
                        primario: false
                        enabled: secao.ocupado === ""
                        onClicked: {
                            secao.iniciar("Verificando e compactando o banco...")
                            var r = conSettings.executar_manutencao_banco()
                            if (r !== "")
                                secao.ocupado = ""
                        }
                    }
                    AppButton {
                        Layout.fillWidth: true
                        text: "Abrir a pasta do banco"
                        primario: false
                        onClicked: conSettings.abrir_local_banco()
                    }
                    RowLayout {
                        visible: secao.ocupado !== ""
                        BusyIndicator {
                            running: secao.ocupado !== ""
                            Layout.preferredWidth: 32
                            Layout.preferredHeight: 32
                        }
                        Dica { text: secao.ocupado }
                    }
                    MensagemErro {
                        id: erroOperacao
                        objectName: "erroOperacaoBanco"
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
}
