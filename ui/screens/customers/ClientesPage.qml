import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQml.Models
import Pdv 1.0
import "../../components"

// Customers: the list with balances, the customer's store-credit ledger with payments, debts and
// corrections, the purchase history and the two PDF exports. Keyboard: F2 new customer, F3 edit,
// F5 payment, F6 debt, F7 statement PDF, F8 purchase-history PDF, Enter opens, Esc closes.
FocusScope {
    id: tela
    objectName: "telaClientes"

    property var cliente: ({})          // the customer shown on the right
    property string aguardando: ""      // which form waits for operacaoConcluida
    readonly property bool dialogoAberto: dialogoCliente.opened || dialogoMov.opened || dialogoCorrecao.opened
    readonly property color vermelho: "#B03A2E"
    readonly property color verde: "#1E8449"
    readonly property color cinza: "#5F6B6D"
    // A terminal keeps its own customers and suppliers: the screen says so. Balances, payments
    // and ledger adjustments live on the principal station only.
    readonly property bool terminal: typeof conBoot !== "undefined" && conBoot !== null && conBoot.get_modo() === "TERMINAL"
    readonly property string avisoSaldoTerminal: "Saldos, pagamentos e ajustes de crediário ficam na estação principal: consulte e registre lá."

    function dinheiro(v) {
        return Theme.dinheiro(v)
    }
    // A typed amount with at most 2 decimals; NaN when it is none.
    function numero(texto) {
        var n = Theme.lerNumero(texto)
        if (isNaN(n) || Math.abs(n * 100 - Math.round(n * 100)) > 1e-6)
            return NaN
        return n
    }
    function valorInvalido(texto) {
        return isNaN(numero(texto)) ? "Valor inválido: informe um número com até 2 casas decimais (ex.: 20,50)." : ""
    }
    function recarregar() { conClientes.buscar_clientes(campoBusca.text) }
    // After a sale, a cancellation or a payment elsewhere: the list, the open account and its
    // purchases follow without a new search.
    function atualizarConta() {
        recarregar()
        if (tela.cliente.id !== undefined) {
            carregarHistorico()
            conClientes.buscar_historico_vendas(tela.cliente.id)
        }
    }
    // Runs f once control is back in the event loop, after the functions handed over before it.
    function depois(f) {
        adiados.fila = adiados.fila.concat([f])
        adiados.start()
    }
    Timer {
        id: adiados
        property var fila: []
        interval: 0
        onTriggered: {
            var fila = adiados.fila
            adiados.fila = []
            for (var i = 0; i < fila.length; ++i)
                fila[i]()
        }
    }
    function abrirCliente(c) {
        tela.cliente = c
        carregarHistorico()
        conClientes.buscar_historico_vendas(c.id)
        itensModel.clear()
    }
    function carregarHistorico() {
        if (tela.cliente.id === undefined)
            return
        var filtro = ["TODOS", "ANUAL", "MENSAL"][filtroPeriodo.currentIndex]
        conClientes.buscar_historico_financeiro(tela.cliente.id, filtro, parseInt(campoAno.text) || 0, parseInt(campoMes.text) || 0)
    }
    function novoCliente() {
        formCliente.id = 0
        campoNome.text = ""; campoCpf.text = ""; campoTelefone.text = ""; campoObs.text = ""
        campoLimite.text = "0"; campoPercentual.text = "0"; checkTabela.checked = false
        erroCliente.texto = ""
        dialogoCliente.open()
    }
    function editarCliente() {
        if (tela.cliente.id === undefined)
            return
        formCliente.id = tela.cliente.id
        campoNome.text = tela.cliente.nome; campoCpf.text = tela.cliente.cpf; campoTelefone.text = tela.cliente.telefone
        campoObs.text = tela.cliente.observacoes
        campoLimite.text = Theme.numero(tela.cliente.limite, 2)
        campoPercentual.text = Theme.numero(tela.cliente.porcentagem_crediario, 2)
        checkTabela.checked = tela.cliente.tabela_personalizada_ativa
        erroCliente.texto = ""
        dialogoCliente.open()
    }
    function salvarCliente() {
        erroCliente.texto = ""
        var erro = valorInvalido(campoLimite.text || "0") || valorInvalido(campoPercentual.text || "0")
        if (erro !== "") {
            erroCliente.texto = erro
            return
        }
        tela.aguardando = "cliente"
        conClientes.salvar_cliente(campoNome.text, campoCpf.text, campoTelefone.text, campoObs.text,
                                   numero(campoLimite.text || "0"), numero(campoPercentual.text || "0"),
                                   checkTabela.checked, formCliente.id)
    }
    function abrirMovimentacao(tipo) {
        if (tela.cliente.id === undefined)
            return
        if (tela.terminal) {
            toast.mostrar(tela.avisoSaldoTerminal, false)
            return
        }
        dialogoMov.tipo = tipo
        campoValorMov.text = ""; campoDescMov.text = ""; campoVencMov.text = ""
        erroMov.texto = ""
        dialogoMov.open()
    }
    function salvarMovimentacao() {
        erroMov.texto = ""
        if (valorInvalido(campoValorMov.text) !== "") {
            erroMov.texto = valorInvalido(campoValorMov.text)
            return
        }
        tela.aguardando = "mov"
        conClientes.lancar_movimentacao_manual(tela.cliente.id, dialogoMov.tipo, numero(campoValorMov.text),
                                               campoDescMov.text, campoVencMov.text)
    }
    function abrirCorrecao(linha) {
        if (tela.terminal) {
            toast.mostrar(tela.avisoSaldoTerminal, false)
            return
        }
        // A copy: the model's row goes away when the ledger reloads.
        var m = { id: linha.id, tipo: linha.tipo, valor: linha.valor, data: linha.data, descricao: linha.descricao,
                  data_vencimento: linha.data_vencimento }
        dialogoCorrecao.mov = m
        campoValorCor.text = Theme.numero(m.valor, 2)
        campoDescCor.text = m.descricao === null || m.descricao === undefined ? "" : m.descricao
        campoVencCor.text = m.data_vencimento
        erroCor.texto = ""
        dialogoCorrecao.open()
    }
    function salvarCorrecao() {
        erroCor.texto = ""
        if (valorInvalido(campoValorCor.text) !== "") {
            erroCor.texto = valorInvalido(campoValorCor.text)
            return
        }
        tela.aguardando = "correcao"
        conClientes.editar_movimentacao(dialogoCorrecao.mov.id, tela.cliente.id, numero(campoValorCor.text),
                                        campoDescCor.text, campoVencCor.text)
    }
    function exportar(tipo) {
        if (tela.cliente.id === undefined || conClientes.exportando)
            return
        erroExport.texto = ""
        tela.aguardando = "export"
        if (tipo === "extrato") {
            var filtro = ["TODOS", "ANUAL", "MENSAL"][filtroPeriodo.currentIndex]
            conClientes.exportar_extrato_pdf(tela.cliente.id, filtro, parseInt(campoAno.text) || 0,
                                             parseInt(campoMes.text) || 0, tela.cliente.nome)
        } else {
            conClientes.exportar_historico_vendas_pdf(tela.cliente.id, tela.cliente.nome)
        }
    }

    Component.onCompleted: {
        recarregar()
        campoBusca.forceActiveFocus()
    }
    onVisibleChanged: if (visible) { campoBusca.forceActiveFocus(); atualizarConta() }

    RowModel { id: clientesModel; keyRole: "id" }
    ListModel { id: historicoModel }
    ListModel { id: vendasModel }
    ListModel { id: itensModel }

    Connections {
        target: conClientes
        function onListaClientesAtualizada(lista) {
            clientesModel.setRows(lista)
            if (tela.cliente.id !== undefined) {
                var i = clientesModel.indexOfKey(tela.cliente.id)
                if (i >= 0)
                    tela.cliente = clientesModel.get(i)
            }
        }
        function onHistoricoClienteAtualizado(lista) {
            historicoModel.clear()
            for (var i = 0; i < lista.length; ++i)
                historicoModel.append(lista[i])
        }
        function onHistoricoVendasAtualizado(lista) {
            vendasModel.clear()
            for (var i = 0; i < lista.length; ++i)
                vendasModel.append(lista[i])
        }
        function onItensVendaEncontrados(lista) {
            itensModel.clear()
            for (var i = 0; i < lista.length; ++i)
                itensModel.append(lista[i])
        }
        function onOperacaoConcluida(ok, mensagem) {
            var origem = tela.aguardando
            tela.aguardando = ""
            if (ok) {
                toast.mostrar(mensagem, true)
                // The controller reloads the whole list after a write; keep the search shown.
                if (origem !== "export" && campoBusca.text !== "")
                    tela.depois(tela.recarregar)
                if (origem === "cliente") {
                    dialogoCliente.close()
                    if (formCliente.id === 0) {
                        campoBusca.text = ""
                        // The new customer (highest id) is chosen and opened, so Enter, F5 and F6 act on it.
                        tela.depois(function() {
                            var maior = -1
                            for (var i = 0; i < clientesModel.count; ++i)
                                if (maior < 0 || clientesModel.get(i).id > clientesModel.get(maior).id)
                                    maior = i
                            if (maior >= 0) {
                                listaClientes.currentIndex = maior
                                tela.abrirCliente(clientesModel.get(maior))
                            }
                        })
                    }
                } else if (origem === "mov") {
                    dialogoMov.close()
                } else if (origem === "correcao") {
                    dialogoCorrecao.close()
                }
                return
            }
            if (origem === "cliente")
                erroCliente.texto = mensagem
            else if (origem === "mov")
                erroMov.texto = mensagem
            else if (origem === "correcao")
                erroCor.texto = mensagem
            else if (origem === "export")
                erroExport.texto = mensagem
            else
                toast.mostrar(mensagem, false)
        }
    }

    // A sale or a cancellation moves balances: on this station's counter, or booked here for a
    // terminal (the principal station's event bus).
    Connections {
        target: typeof conPDV !== "undefined" ? conPDV : null
        ignoreUnknownSignals: true
        function onVendaFinalizada(ok) { if (ok) tela.atualizarConta() }
    }
    Connections {
        target: typeof principalEventBus !== "undefined" ? principalEventBus : null
        ignoreUnknownSignals: true
        function onEventoLocal(evento) {
            if (evento === "VENDA_REALIZADA" || evento === "VENDA_CANCELADA" || evento === "CLIENTES_ATUALIZADO")
                tela.atualizarConta()
        }
    }

    Shortcut { sequence: "F2"; enabled: tela.visible && !tela.dialogoAberto; onActivated: tela.novoCliente() }
    Shortcut { sequence: "F3"; enabled: tela.visible && !tela.dialogoAberto; onActivated: tela.editarCliente() }
    Shortcut { sequence: "F5"; enabled: tela.visible && !tela.dialogoAberto; onActivated: tela.abrirMovimentacao("CREDITO") }
    Shortcut { sequence: "F6"; enabled: tela.visible && !tela.dialogoAberto; onActivated: tela.abrirMovimentacao("DEBITO") }
    Shortcut { sequence: "F7"; enabled: tela.visible && !tela.dialogoAberto; onActivated: tela.exportar("extrato") }
    Shortcut { sequence: "F8"; enabled: tela.visible && !tela.dialogoAberto; onActivated: tela.exportar("compras") }

    Rectangle { anchors.fill: parent; color: Theme.fundo }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        // ---- List ----
        Card {
            Layout.fillHeight: true
            Layout.preferredWidth: Math.max(420, tela.width * 0.42)
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                RowLayout {
                    Layout.fillWidth: true
                    Text { text: "Clientes"; font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true; color: Theme.texto; Layout.fillWidth: true }
                    AppButton { objectName: "botaoNovoCliente"; text: "Novo (F2)"; onClicked: tela.novoCliente() }
                }
                Text {
                    visible: tela.terminal
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: "Terminal: mostra os clientes gravados nesta estação, não os da estação principal. " + tela.avisoSaldoTerminal
                    font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#9A4A00"
                }
                AppTextField {
                    id: campoBusca
                    objectName: "campoBusca"
                    Layout.fillWidth: true
                    placeholderText: "Buscar por nome ou CPF (↓ para a lista)"
                    onTextChanged: tela.recarregar()
                    Keys.onDownPressed: { listaClientes.forceActiveFocus(); if (listaClientes.currentIndex < 0) listaClientes.currentIndex = 0 }
                    onAccepted: if (clientesModel.count > 0) { listaClientes.currentIndex = 0; tela.abrirCliente(clientesModel.get(0)); listaClientes.forceActiveFocus() }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text { text: "Nome"; Layout.fillWidth: true; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: tela.cinza }
                    Text { text: "Saldo"; Layout.preferredWidth: 110; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: tela.cinza }
                    Text { text: "Limite"; Layout.preferredWidth: 100; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: tela.cinza }
                }
                ListView {
                    id: listaClientes
                    objectName: "listaClientes"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: clientesModel
                    currentIndex: -1
                    activeFocusOnTab: true
                    keyNavigationEnabled: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    Keys.onReturnPressed: if (currentIndex >= 0) tela.abrirCliente(clientesModel.get(currentIndex))
                    Keys.onEnterPressed: if (currentIndex >= 0) tela.abrirCliente(clientesModel.get(currentIndex))
                    Keys.onUpPressed: { if (currentIndex <= 0) campoBusca.forceActiveFocus(); else decrementCurrentIndex() }
                    // Focus always lands on a row, so the ring shows and Enter opens something.
                    onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
                    readonly property var pagina: tela
                    function escolher(i) { currentIndex = i; forceActiveFocus(); tela.abrirCliente(clientesModel.get(i)) }
                    delegate: Rectangle {
                        id: linha
                        required property int index
                        required property var model
                        readonly property var vista: ListView.view
                        readonly property var pagina: vista.pagina
                        width: ListView.view.width
                        // A long name takes the lines it needs rather than being cut.
                        height: Math.max(48, colunaNome.implicitHeight + 12)
                        color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.16) : (index % 2 ? Theme.zebra : Theme.superficie)
                        border.width: ListView.isCurrentItem && ListView.view.activeFocus ? 2 : 0
                        border.color: Theme.foco
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            ColumnLayout {
                                id: colunaNome
                                Layout.fillWidth: true
                                spacing: 0
                                Text { objectName: "nomeNaLista"; text: linha.model.nome; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto; wrapMode: Text.Wrap; Layout.fillWidth: true }
                                Text { text: linha.model.cpf !== "" ? "CPF " + linha.model.cpf : (linha.model.telefone !== "" ? linha.model.telefone : " "); font.family: Theme.fonte; font.pointSize: Theme.texto10; color: linha.pagina.cinza; elide: Text.ElideRight; Layout.fillWidth: true }
                            }
                            Text {
                                Layout.preferredWidth: 110
                                horizontalAlignment: Text.AlignRight
                                text: linha.pagina.terminal ? "—" : linha.pagina.dinheiro(linha.model.saldo)
                                font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: !linha.pagina.terminal && Number(linha.model.saldo) < 0
                                color: linha.pagina.terminal ? linha.pagina.cinza : (Number(linha.model.saldo) < 0 ? linha.pagina.vermelho : Theme.texto)
                            }
                            Text { Layout.preferredWidth: 100; horizontalAlignment: Text.AlignRight; text: linha.pagina.dinheiro(linha.model.limite); font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: linha.vista.escolher(linha.index)
                        }
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: clientesModel.count === 0
                        text: campoBusca.text === "" ? "Nenhum cliente cadastrado. F2 cadastra o primeiro." : "Nenhum cliente encontrado."
                        font.family: Theme.fonte; font.pointSize: Theme.texto12; color: tela.cinza
                    }
                }
            }
        }

        // ---- Customer ----
        Card {
            Layout.fillHeight: true
            Layout.fillWidth: true
            Text {
                anchors.centerIn: parent
                visible: tela.cliente.id === undefined
                text: "Escolha um cliente na lista (Enter) para ver a conta."
                font.family: Theme.fonte; font.pointSize: Theme.texto12; color: tela.cinza
            }
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 8
                visible: tela.cliente.id !== undefined
                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text { objectName: "nomeCliente"; text: tela.cliente.nome || ""; font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true; color: Theme.texto; wrapMode: Text.Wrap; Layout.fillWidth: true }
                        Text {
                            text: (tela.cliente.cpf ? "CPF " + tela.cliente.cpf + "   " : "") + (tela.cliente.telefone ? "Tel. " + tela.cliente.telefone : "")
                            font.family: Theme.fonte; font.pointSize: Theme.texto10; color: tela.cinza
                        }
                    }
                    ColumnLayout {
                        spacing: 0
                        Text { text: "Saldo"; Layout.alignment: Qt.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: tela.cinza }
                        Text {
                            objectName: "saldoCliente"
                            Layout.alignment: Qt.AlignRight
                            text: tela.terminal ? "Na estação principal" : tela.dinheiro(tela.cliente.saldo)
                            font.family: Theme.fonte; font.pointSize: tela.terminal ? Theme.texto12 : Theme.tituloGrande; font.bold: true
                            color: tela.terminal ? Theme.texto : (Number(tela.cliente.saldo) < 0 ? tela.vermelho : tela.verde)
                        }
                        Text { Layout.alignment: Qt.AlignRight; text: "Limite " + tela.dinheiro(tela.cliente.limite); font.family: Theme.fonte; font.pointSize: Theme.texto10; color: tela.cinza }
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    AppButton { objectName: "botaoPagamento"; text: "Registrar pagamento (F5)"; enabled: !tela.terminal; onClicked: tela.abrirMovimentacao("CREDITO") }
                    AppButton { objectName: "botaoDebito"; text: "Lançar débito (F6)"; primario: false; enabled: !tela.terminal; onClicked: tela.abrirMovimentacao("DEBITO") }
                    AppButton { text: "Editar (F3)"; primario: false; onClicked: tela.editarCliente() }
                    AppButton { objectName: "botaoExtrato"; text: conClientes.exportando ? "Gerando PDF..." : "Extrato PDF (F7)"; primario: false; enabled: !conClientes.exportando; onClicked: tela.exportar("extrato") }
                    AppButton { text: "Histórico PDF (F8)"; primario: false; enabled: !conClientes.exportando; onClicked: tela.exportar("compras") }
                }
                Text {
                    objectName: "avisoSaldoTerminal"
                    visible: tela.terminal
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: tela.avisoSaldoTerminal
                    font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#9A4A00"
                }
                MensagemErro { id: erroExport; Layout.fillWidth: true }
                TabBar {
                    id: abas
                    Layout.fillWidth: true
                    Repeater {
                        model: ["Movimentações", "Compras"]
                        TabButton {
                            id: aba
                            required property string modelData
                            text: modelData
                            font.family: Theme.fonte
                            font.pointSize: Theme.texto12
                            font.bold: checked
                            contentItem: Text { text: aba.text; font: aba.font; color: Theme.texto; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                            background: Rectangle {
                                color: aba.checked ? Qt.rgba(1, 0.54, 0, 0.16) : Theme.zebra
                                border.width: aba.activeFocus ? 2 : 0
                                border.color: Theme.foco
                                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: aba.checked ? 3 : 1; color: aba.checked ? Theme.primaria : Theme.borda }
                            }
                        }
                    }
                }
                // Ledger
                ColumnLayout {
                    visible: abas.currentIndex === 0
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Text { text: "Período"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                        AppComboBox { id: filtroPeriodo; model: ["Tudo", "Ano", "Mês"]; Layout.preferredWidth: 120; onActivated: tela.carregarHistorico() }
                        AppTextField { id: campoMes; visible: filtroPeriodo.currentIndex === 2; placeholderText: "Mês"; text: String(new Date().getMonth() + 1); Layout.preferredWidth: 70; onAccepted: tela.carregarHistorico()
                            validator: IntValidator { bottom: 1; top: 12 }
                        }
                        AppTextField { id: campoAno; visible: filtroPeriodo.currentIndex > 0; placeholderText: "Ano"; text: String(new Date().getFullYear()); Layout.preferredWidth: 90; onAccepted: tela.carregarHistorico()
                            validator: IntValidator { bottom: 1900; top: 9999 }
                        }
                        Item { Layout.fillWidth: true }
                        Text { visible: !tela.terminal; text: "Enter corrige a linha escolhida"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: tela.cinza }
                    }
                    ListView {
                        id: listaHistorico
                        objectName: "listaHistorico"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: historicoModel
                        activeFocusOnTab: true
                        keyNavigationEnabled: true
                        ScrollBar.vertical: ScrollBar {}
                        Keys.onReturnPressed: if (currentIndex >= 0) tela.abrirCorrecao(historicoModel.get(currentIndex))
                        Keys.onEnterPressed: if (currentIndex >= 0) tela.abrirCorrecao(historicoModel.get(currentIndex))
                        readonly property var pagina: tela
                        function escolher(i) { currentIndex = i; forceActiveFocus() }
                        function corrigir(i) { tela.abrirCorrecao(historicoModel.get(i)) }
                        delegate: Rectangle {
                            id: mov
                            required property int index
                            required property var model
                            readonly property var vista: ListView.view
                            readonly property var pagina: vista.pagina
                            width: ListView.view.width
                            height: 46
                            color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.16) : (index % 2 ? Theme.zebra : Theme.superficie)
                            border.width: ListView.isCurrentItem && ListView.view.activeFocus ? 2 : 0
                            border.color: Theme.foco
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                Text { text: mov.model.data || ""; Layout.preferredWidth: 130; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                                // The due date on a line of its own under the description, never cut.
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 0
                                    Text { text: mov.model.descricao || ""; Layout.fillWidth: true; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                                    Text { objectName: "vencimentoMov"; visible: !!mov.model.data_vencimento; text: "Vence em " + (mov.model.data_vencimento || ""); font.family: Theme.fonte; font.pointSize: Theme.texto10; color: mov.pagina.cinza }
                                }
                                Text { text: mov.model.tipo === "CREDITO" ? "Pagamento" : "Débito"; Layout.preferredWidth: 80; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: mov.model.tipo === "CREDITO" ? mov.pagina.verde : mov.pagina.vermelho }
                                Text { text: (mov.model.tipo === "CREDITO" ? "+ " : "- ") + mov.pagina.dinheiro(mov.model.valor); Layout.preferredWidth: 110; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: mov.model.tipo === "CREDITO" ? mov.pagina.verde : mov.pagina.vermelho }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: mov.vista.escolher(mov.index)
                                onDoubleClicked: mov.vista.corrigir(mov.index)
                            }
                        }
                        Text { anchors.centerIn: parent; visible: historicoModel.count === 0; text: "Nenhuma movimentação no período."; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: tela.cinza }
                    }
                }
                // Purchases with their items
                RowLayout {
                    visible: abas.currentIndex === 1
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    spacing: 10
                    ListView {
                        id: listaVendas
                        Layout.fillHeight: true
                        Layout.preferredWidth: parent.width * 0.45
                        clip: true
                        model: vendasModel
                        activeFocusOnTab: true
                        keyNavigationEnabled: true
                        ScrollBar.vertical: ScrollBar {}
                        onCurrentIndexChanged: if (currentIndex >= 0 && currentIndex < vendasModel.count) conClientes.buscar_itens_venda(vendasModel.get(currentIndex).id)
                        readonly property var pagina: tela
                        function escolher(i) { currentIndex = i; forceActiveFocus() }
                        delegate: Rectangle {
                            id: venda
                            required property int index
                            required property var model
                            readonly property var vista: ListView.view
                            readonly property var pagina: vista.pagina
                            width: ListView.view.width
                            height: 44
                            color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.16) : (index % 2 ? Theme.zebra : Theme.superficie)
                            border.width: ListView.isCurrentItem && ListView.view.activeFocus ? 2 : 0
                            border.color: Theme.foco
                            ColumnLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                spacing: 0
                                RowLayout {
                                    Text { text: "Venda #" + venda.model.id; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto; Layout.fillWidth: true }
                                    Text { text: venda.pagina.dinheiro(venda.model.total); font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                                }
                                Text {
                                    text: (venda.model.data || "") + (venda.model.status === "CANCELADA" ? "  ·  CANCELADA" : "")
                                    font.family: Theme.fonte; font.pointSize: Theme.texto10
                                    color: venda.model.status === "CANCELADA" ? venda.pagina.vermelho : venda.pagina.cinza
                                }
                            }
                            MouseArea { anchors.fill: parent; onClicked: venda.vista.escolher(venda.index) }
                        }
                        Text { anchors.centerIn: parent; visible: vendasModel.count === 0; text: "Nenhuma compra registrada."; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: tela.cinza }
                    }
                    ListView {
                        Layout.fillHeight: true
                        Layout.fillWidth: true
                        clip: true
                        model: itensModel
                        ScrollBar.vertical: ScrollBar {}
                        readonly property var pagina: tela
                        readonly property bool vendaEscolhida: listaVendas.currentIndex >= 0
                        header: Text { readonly property var vista: ListView.view; text: vista.vendaEscolhida ? "Itens da venda" : "Escolha uma venda para ver os itens"; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: vista.pagina.cinza; height: 26 }
                        delegate: RowLayout {
                            id: item
                            required property var model
                            readonly property var vista: ListView.view
                            readonly property var pagina: vista.pagina
                            width: ListView.view.width
                            height: 32
                            Text { text: item.model.produto; Layout.fillWidth: true; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                            Text { text: String(item.model.qtd) + " × " + item.pagina.dinheiro(item.model.unitario); font.family: Theme.fonte; font.pointSize: Theme.texto10; color: item.pagina.cinza }
                            Text { text: item.pagina.dinheiro(item.model.subtotal); Layout.preferredWidth: 90; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                        }
                    }
                }
            }
        }
    }

    // ---- Customer form ----
    Dialog {
        id: dialogoCliente
        objectName: "dialogoCliente"
        anchors.centerIn: parent
        width: Math.min(620, tela.width - 40)
        modal: true
        focus: true
        font.family: Theme.fonte
        font.pointSize: Theme.texto12
        title: formCliente.id === 0 ? "Novo cliente" : "Editar cliente"
        onOpened: campoNome.forceActiveFocus()
        onClosed: listaClientes.forceActiveFocus()
        ColumnLayout {
            id: formCliente
            property int id: 0
            anchors.fill: parent
            spacing: 8
            Text { text: "Nome (Enter salva)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField { id: campoNome; objectName: "campoNome"; Layout.fillWidth: true; onTextEdited: erroCliente.texto = ""; onAccepted: tela.salvarCliente() }
            GridLayout {
                columns: 2
                Layout.fillWidth: true
                columnSpacing: 10
                Text { text: "CPF"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                Text { text: "Telefone"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                AppTextField { id: campoCpf; objectName: "campoCpf"; Layout.fillWidth: true; onTextEdited: erroCliente.texto = ""; onAccepted: tela.salvarCliente() }
                AppTextField { id: campoTelefone; Layout.fillWidth: true; onTextEdited: erroCliente.texto = ""; onAccepted: tela.salvarCliente() }
                Text { text: "Limite de crédito (R$)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                Text { text: "Acréscimo do crediário (%)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                AppTextField { id: campoLimite; objectName: "campoLimite"; Layout.fillWidth: true; onTextEdited: erroCliente.texto = ""; onAccepted: tela.salvarCliente() }
                AppTextField { id: campoPercentual; Layout.fillWidth: true; onTextEdited: erroCliente.texto = ""; onAccepted: tela.salvarCliente() }
            }
            AppCheckBox { id: checkTabela; text: "Tabela de preços personalizada" }
            Text { text: "Observações"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField { id: campoObs; Layout.fillWidth: true; onTextEdited: erroCliente.texto = ""; onAccepted: tela.salvarCliente() }
            MensagemErro { id: erroCliente; objectName: "erroCliente"; Layout.fillWidth: true }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                AppButton { text: "Cancelar (Esc)"; primario: false; onClicked: dialogoCliente.close() }
                AppButton { text: "Salvar"; onClicked: tela.salvarCliente() }
            }
        }
    }

    // ---- Payment / debt ----
    Dialog {
        id: dialogoMov
        objectName: "dialogoMov"
        property string tipo: "CREDITO"
        anchors.centerIn: parent
        width: Math.min(520, tela.width - 40)
        modal: true
        focus: true
        font.family: Theme.fonte
        font.pointSize: Theme.texto12
        title: (tipo === "CREDITO" ? "Registrar pagamento" : "Lançar débito") + " — " + (tela.cliente.nome || "")
        onOpened: campoValorMov.forceActiveFocus()
        onClosed: listaHistorico.forceActiveFocus()
        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Text { text: "Saldo atual: " + tela.dinheiro(tela.cliente.saldo) + "   ·   Limite: " + tela.dinheiro(tela.cliente.limite); font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Number(tela.cliente.saldo) < 0 ? tela.vermelho : Theme.texto }
            Text { text: "Valor (R$)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField { id: campoValorMov; objectName: "campoValorMov"; Layout.fillWidth: true; font.pointSize: Theme.titulo; onTextEdited: erroMov.texto = ""; onAccepted: tela.salvarMovimentacao() }
            Text { text: "Descrição"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField { id: campoDescMov; Layout.fillWidth: true; placeholderText: "Movimentação Manual"; onTextEdited: erroMov.texto = ""; onAccepted: tela.salvarMovimentacao() }
            Text { visible: dialogoMov.tipo === "DEBITO"; text: "Vencimento (DD/MM/AAAA, opcional)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField { id: campoVencMov; objectName: "campoVencMov"; visible: dialogoMov.tipo === "DEBITO"; Layout.fillWidth: true; onTextEdited: erroMov.texto = ""; onAccepted: tela.salvarMovimentacao() }
            MensagemErro { id: erroMov; objectName: "erroMov"; Layout.fillWidth: true }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                AppButton { text: "Cancelar (Esc)"; primario: false; onClicked: dialogoMov.close() }
                AppButton { text: dialogoMov.tipo === "CREDITO" ? "Registrar pagamento" : "Lançar débito"; onClicked: tela.salvarMovimentacao() }
            }
        }
    }

    // ---- Correction ----
    Dialog {
        id: dialogoCorrecao
        objectName: "dialogoCorrecao"
        property var mov: ({})
        anchors.centerIn: parent
        width: Math.min(520, tela.width - 40)
        modal: true
        focus: true
        font.family: Theme.fonte
        font.pointSize: Theme.texto12
        title: "Corrigir movimentação de " + (mov.data || "")
        onOpened: campoValorCor.forceActiveFocus()
        onClosed: listaHistorico.forceActiveFocus()
        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Text { text: (dialogoCorrecao.mov.tipo === "CREDITO" ? "Pagamento" : "Débito") + " de " + tela.dinheiro(dialogoCorrecao.mov.valor); font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
            Text { text: "Novo valor (R$)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField { id: campoValorCor; objectName: "campoValorCor"; Layout.fillWidth: true; onTextEdited: erroCor.texto = ""; onAccepted: tela.salvarCorrecao() }
            Text { text: "Descrição"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField { id: campoDescCor; Layout.fillWidth: true; onTextEdited: erroCor.texto = ""; onAccepted: tela.salvarCorrecao() }
            Text { text: "Vencimento (DD/MM/AAAA; vazio remove)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
            AppTextField { id: campoVencCor; Layout.fillWidth: true; onTextEdited: erroCor.texto = ""; onAccepted: tela.salvarCorrecao() }
            MensagemErro { id: erroCor; Layout.fillWidth: true }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                AppButton { text: "Cancelar (Esc)"; primario: false; onClicked: dialogoCorrecao.close() }
                AppButton { text: "Salvar correção"; onClicked: tela.salvarCorrecao() }
            }
        }
    }

    Toast { id: toast; objectName: "toast" }
}
