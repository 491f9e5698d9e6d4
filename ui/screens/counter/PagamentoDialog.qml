import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"
import "Dinheiro.js" as Dinheiro

// F4: payments of the sale, split across types, with what is missing or the change always in
// view. Up and Down choose the type, Enter adds the amount typed (or, with nothing typed and the total
// covered, finishes), F10 finishes, Backspace in an empty field removes the last payment, Esc closes.
// The store-credit types need the sale's customer (F11 chooses it); "Crédito Loja" beyond the
// customer's balance, or a debt beyond the customer's limit, is shown and needs a second Enter.
Rectangle {
    id: dialogo
    property real total: 0
    property bool enviando: false
    property string erro: ""
    property string aviso: ""
    // The sale's customer (the counter record of the customer picker), or an empty map.
    property var cliente: ({})
    readonly property bool temCliente: cliente !== null && cliente !== undefined && cliente.id !== undefined
    // Balance and limit of the customer's account (the principal station's ledger), when known.
    readonly property bool saldoConhecido: temCliente && cliente.saldo_conhecido === true
    // A store-credit payment shown against the balance or the limit, waiting for a second Enter.
    property string alertaCredito: ""
    property string alertaChave: ""
    readonly property var tipos: ["Dinheiro", "PIX", "Cartão de Débito", "Cartão de Crédito", "Crediário / A Prazo", "Crédito Loja"]
    property int tipoAtual: 0
    readonly property bool tipoCrediario: tipos[tipoAtual] === "Crediário / A Prazo" || tipos[tipoAtual] === "Crédito Loja"
    readonly property bool tipoAPrazo: tipos[tipoAtual] === "Crediário / A Prazo"
    // The default instalment rate (%), from the settings: it pre-fills the fee of an instalment payment.
    property real taxaPadrao: 0
    readonly property real pago: {
        var s = 0
        for (var i = 0; i < listaPagamentos.count; ++i)
            s += listaPagamentos.get(i).valor
        return s
    }
    readonly property int faltaCentavos: Dinheiro.centavos(total) - Dinheiro.centavos(pago)
    readonly property bool coberto: listaPagamentos.count > 0 && faltaCentavos <= 0

    signal finalizar(var pagamentos, int clienteId)
    signal fechado()
    signal pedirCliente()

    function abrir(valorTotal) {
        total = valorTotal
        listaPagamentos.clear()
        tipoAtual = 0
        erro = ""
        aviso = ""
        alertaCredito = ""
        alertaChave = ""
        taxaPadrao = Number(conPDV.taxa_crediario_padrao()) || 0
        visible = true
        sugerirValor()
    }
    // The instalment fee for `valor` at the default rate.
    function sugerirTaxa() {
        var v = Theme.lerNumero(campoValor.text)
        var taxa = isNaN(v) ? 0 : Dinheiro.arred2(v * taxaPadrao / 100)
        campoTaxa.text = Theme.numero(taxa, 2)
    }
    function fechar() {
        if (enviando)
            return
        visible = false
        fechado()
    }
    function focarValor() {
        campoValor.forceActiveFocus()
    }
    function sugerirValor() {
        campoValor.text = faltaCentavos > 0 ? Theme.numero(faltaCentavos / 100, 2) : ""
        sugerirTaxa()
        campoValor.selectAll()
        campoValor.forceActiveFocus()
    }
    function clienteId() {
        return temCliente ? Number(cliente.id) : 0
    }
    function ehCrediario(tipo) {
        return tipo === "Crediário / A Prazo" || tipo === "Crédito Loja"
    }
    // What a store-credit payment of `valor` would do to the customer's account beyond the
    // balance or the limit, with the payments already listed; empty when nothing.
    function alertaDoCredito(tipo, valor) {
        if (!saldoConhecido)
            return "" // the principal station weighs the sale against the account it keeps
        var saldo = Number(cliente.saldo) || 0
        var limite = Number(cliente.limite) || 0
        var usoCredito = tipo === "Crédito Loja" ? valor : 0
        var usoTotal = valor
        for (var i = 0; i < listaPagamentos.count; ++i) {
            var p = listaPagamentos.get(i)
            if (p.tipo === "Crédito Loja")
                usoCredito += p.valor
            if (ehCrediario(p.tipo))
                usoTotal += p.valor
        }
        var textos = []
        if (usoCredito > 0 && Dinheiro.centavos(usoCredito) > Dinheiro.centavos(saldo))
            textos.push("Crédito Loja de " + Theme.dinheiro(Dinheiro.arred2(usoCredito)) + " passa do saldo do cliente ("
                        + Theme.dinheiro(Dinheiro.arred2(saldo)) + ").")
        var divida = Dinheiro.centavos(usoTotal) - Dinheiro.centavos(saldo)
        if (divida > 0 && divida > Dinheiro.centavos(limite))
            textos.push("A dívida do cliente ficaria em " + Theme.dinheiro(Dinheiro.arred2(divida / 100)) + ", acima do limite de "
                        + Theme.dinheiro(Dinheiro.arred2(limite)) + ".")
        return textos.join(" ")
    }
    function adicionar() {
        var v = Theme.lerNumero(campoValor.text)
        if (!(v > 0)) {
            erro = "Digite um valor maior que zero."
            campoValor.selectAll()
            return
        }
        var tipo = tipos[tipoAtual]
        if (tipo !== "Dinheiro" && Dinheiro.centavos(v) > faltaCentavos) {
            erro = "Em " + tipo + " o valor não pode passar do que falta (" + Theme.dinheiro(Dinheiro.arred2(Math.max(0, faltaCentavos) / 100)) + ")."
            campoValor.selectAll()
            return
        }
        if (tipoCrediario && !temCliente) {
            erro = "Escolha o cliente para " + tipo + " (F11)."
            return
        }
        if (tipoCrediario) {
            var alerta = alertaDoCredito(tipo, v)
            var chave = tipo + "|" + Dinheiro.centavos(v) + "|" + listaPagamentos.count
            if (alerta !== "" && alertaChave !== chave) {
                erro = ""
                alertaCredito = alerta + " Enter de novo aceita assim mesmo; corrija o valor ou mude a forma para desistir."
                alertaChave = chave
                campoValor.selectAll()
                return
            }
        }
        var taxaAdicional = 0
        if (tipoAPrazo) {
            taxaAdicional = campoTaxa.text.trim() === "" ? 0 : Theme.lerNumero(campoTaxa.text)
            if (isNaN(taxaAdicional) || taxaAdicional < 0) {
                erro = "Digite a taxa do crediário (ex.: 1,50), ou 0 sem taxa."
                campoTaxa.selectAll()
                campoTaxa.forceActiveFocus()
                return
            }
            taxaAdicional = Dinheiro.arred2(taxaAdicional)
        }
        erro = ""
        alertaCredito = ""
        alertaChave = ""
        listaPagamentos.append({ tipo: tipo, valor: v, taxa: taxaAdicional })
        sugerirValor()
    }
    // The payments as the sale records them: the change comes out of the cash.
    function pagamentosDaVenda() {
        var lista = new Array(0)
        for (var i = 0; i < listaPagamentos.count; ++i) {
            var p = listaPagamentos.get(i)
            var item = { tipo: p.tipo, valor: p.valor }
            if (p.taxa > 0)
                item.taxa_adicional = p.taxa
            lista.push(item)
        }
        var troco = -faltaCentavos / 100
        for (var j = lista.length - 1; j >= 0 && troco > 0; --j) {
            if (lista[j].tipo !== "Dinheiro")
                continue
            var tira = Math.min(troco, lista[j].valor)
            lista[j].valor = Math.round((lista[j].valor - tira) * 100) / 100
            troco -= tira
        }
        return lista.filter(function(p) { return p.valor > 0 })
    }
    function tentarFinalizar() {
        if (enviando)
            return
        if (!coberto) {
            erro = listaPagamentos.count === 0 ? "Adicione um pagamento (Enter)." : "Ainda falta " + Theme.dinheiro(Dinheiro.arred2(faltaCentavos / 100)) + "."
            campoValor.forceActiveFocus()
            return
        }
        erro = ""
        finalizar(pagamentosDaVenda(), clienteId())
    }

    visible: false
    z: 50
    color: Qt.rgba(0, 0, 0, 0.35)
    anchors.fill: parent
    MouseArea { anchors.fill: parent }
    // Esc is this dialog's while it is open, even with a toast in view.
    Keys.onShortcutOverride: function(e) { if (e.key === Qt.Key_Escape) e.accepted = true }

    ListModel { id: listaPagamentos }

    onTipoAtualChanged: { alertaCredito = ""; alertaChave = ""; if (tipoAPrazo) sugerirTaxa() }
    // Store-credit payments were weighed against the customer who was chosen: another customer
    // (or none) takes them out again.
    onClienteChanged: {
        alertaCredito = ""
        alertaChave = ""
        var removidos = false
        for (var i = listaPagamentos.count - 1; i >= 0; --i) {
            if (ehCrediario(listaPagamentos.get(i).tipo)) {
                listaPagamentos.remove(i)
                removidos = true
            }
        }
        if (removidos && visible) {
            erro = "O cliente mudou: os pagamentos no crediário foram retirados."
            sugerirValor()
        }
    }

    // Type keys work from any field of the dialog.
    Keys.onPressed: function(e) {
        if (e.key === Qt.Key_Up || e.key === Qt.Key_Down) {
            tipoAtual = (tipoAtual + (e.key === Qt.Key_Down ? 1 : tipos.length - 1)) % tipos.length
            e.accepted = true
        } else if (e.key === Qt.Key_F10) {
            tentarFinalizar()
            e.accepted = true
        } else if (e.key === Qt.Key_F11 && !enviando) {
            pedirCliente()
            e.accepted = true
        } else if (e.key === Qt.Key_Escape) {
            fechar()
            e.accepted = true
        }
    }

    Card {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 760)
        height: Math.min(parent.height - 40, conteudo.implicitHeight + 40)
        ColumnLayout {
            id: conteudo
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "Pagamento"
                    font.family: Theme.fonte
                    font.pointSize: Theme.titulo
                    font.bold: true
                    color: Theme.texto
                    Layout.fillWidth: true
                }
                Text {
                    text: "Total " + Theme.dinheiro(Dinheiro.arred2(dialogo.total))
                    font.family: Theme.fonte
                    font.pointSize: Theme.tituloGrande
                    font.bold: true
                    color: Theme.texto
                }
            }

            Flow {
                Layout.fillWidth: true
                spacing: 8
                // The type buttons read the current type and choose through the flow, their parent.
                readonly property int tipoAtual: dialogo.tipoAtual
                function escolher(i) { dialogo.tipoAtual = i; campoValor.forceActiveFocus() }
                Repeater {
                    model: dialogo.tipos
                    delegate: Rectangle {
                        id: botaoTipo
                        required property string modelData
                        required property int index
                        readonly property var grupo: botaoTipo.parent
                        readonly property bool atual: botaoTipo.index === botaoTipo.grupo.tipoAtual
                        width: rotuloTipo.implicitWidth + 24
                        height: 36
                        radius: Theme.raio
                        color: botaoTipo.atual ? Theme.primaria : Theme.superficie
                        border.color: botaoTipo.atual ? "#B35600" : "#9AA5A6"
                        border.width: botaoTipo.atual ? 2 : 1
                        Text {
                            id: rotuloTipo
                            anchors.centerIn: parent
                            text: botaoTipo.modelData
                            font.family: Theme.fonte
                            font.pointSize: Theme.texto12
                            font.bold: botaoTipo.atual
                            color: Theme.texto
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: botaoTipo.grupo.escolher(botaoTipo.index)
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    Text { text: "Valor em " + dialogo.tipos[dialogo.tipoAtual]; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    AppTextField {
                        id: campoValor
                        objectName: "campoValorPagamento"
                        Layout.fillWidth: true
                        font.pointSize: Theme.titulo
                        enabled: !dialogo.enviando
                        onTextEdited: { dialogo.alertaCredito = ""; dialogo.alertaChave = ""; dialogo.sugerirTaxa() }
                        Keys.onReturnPressed: campoValor.text.trim() === "" ? dialogo.tentarFinalizar() : dialogo.adicionar()
                        Keys.onEnterPressed: campoValor.text.trim() === "" ? dialogo.tentarFinalizar() : dialogo.adicionar()
                        Keys.onPressed: function(e) {
                            if (e.key === Qt.Key_Backspace && campoValor.text === "" && listaPagamentos.count > 0) {
                                listaPagamentos.remove(listaPagamentos.count - 1)
                                dialogo.sugerirValor()
                                e.accepted = true
                            }
                        }
                    }
                }
                ColumnLayout {
                    visible: dialogo.tipoAPrazo
                    Layout.preferredWidth: 170
                    Text { objectName: "rotuloTaxaCrediario"; text: "Taxa em R$ (Tab)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    AppTextField {
                        id: campoTaxa
                        objectName: "campoTaxaCrediario"
                        Layout.fillWidth: true
                        font.pointSize: Theme.titulo
                        enabled: !dialogo.enviando
                        placeholderText: "R$ 0,00"
                        Keys.onReturnPressed: dialogo.adicionar()
                        Keys.onEnterPressed: dialogo.adicionar()
                    }
                }
                ColumnLayout {
                    Layout.preferredWidth: 280
                    Text {
                        text: "Cliente (F11)" + (dialogo.tipoCrediario ? " — obrigatório" : "")
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        font.bold: dialogo.tipoCrediario
                        color: Theme.texto
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: campoValor.implicitHeight
                        radius: Theme.raio
                        color: Theme.zebra
                        border.color: dialogo.tipoCrediario && !dialogo.temCliente ? "#A93226" : "#9AA5A6"
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.margins: 8
                            Text {
                                objectName: "clientePagamento"
                                width: parent.width
                                elide: Text.ElideRight
                                text: dialogo.temCliente ? String(dialogo.cliente.nome) : "Venda sem cliente"
                                font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: dialogo.temCliente
                                color: dialogo.temCliente ? Theme.texto : "#5F6B6D"
                            }
                            Text {
                                visible: dialogo.temCliente
                                width: parent.width
                                elide: Text.ElideRight
                                objectName: "saldoPagamento"
                                text: !dialogo.temCliente ? ""
                                      : dialogo.saldoConhecido ? "Saldo " + Theme.dinheiro(Dinheiro.arred2(dialogo.cliente.saldo)) + " · Limite "
                                                                 + Theme.dinheiro(Dinheiro.arred2(dialogo.cliente.limite))
                                      : "Saldo e limite na estação principal"
                                font.family: Theme.fonte; font.pointSize: Theme.texto10
                                color: dialogo.saldoConhecido && Number(dialogo.cliente.saldo) < 0 ? "#A93226" : Theme.texto
                            }
                        }
                        MouseArea { anchors.fill: parent; enabled: !dialogo.enviando; onClicked: dialogo.pedirCliente() }
                    }
                }
            }

            // What the fee typed adds to the customer's debt, before the payment is added.
            Text {
                objectName: "acrescimoCrediario"
                visible: dialogo.tipoAPrazo
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                readonly property real valor: Theme.lerNumero(campoValor.text)
                readonly property real taxa: campoTaxa.text.trim() === "" ? 0 : Theme.lerNumero(campoTaxa.text)
                readonly property bool valida: !isNaN(taxa) && taxa >= 0
                text: !valida ? "Digite a taxa em reais (ex.: 1,50), ou 0 sem taxa."
                              : "Soma " + Theme.dinheiro(Dinheiro.arred2(taxa)) + " à dívida do cliente"
                                + (valor > 0 ? " (" + Theme.numero(taxa * 100 / valor, 2) + " % do valor): "
                                               + Theme.dinheiro(Dinheiro.arred2(valor + Dinheiro.arred2(taxa))) + " no crediário."
                                             : ".")
                font.family: Theme.fonte; font.pointSize: Theme.texto10
                color: valida ? Theme.texto : "#A93226"
            }
            MensagemErro { objectName: "erroPagamento"; Layout.fillWidth: true; reservarEspaco: true; texto: dialogo.erro }
            Rectangle {
                objectName: "alertaCredito"
                visible: dialogo.alertaCredito !== ""
                Layout.fillWidth: true
                implicitHeight: visible ? textoAlerta.implicitHeight + 16 : 0
                radius: Theme.raio
                color: "#FEF5E7"
                border.color: "#B35600"
                Text {
                    id: textoAlerta
                    anchors.fill: parent
                    anchors.margins: 8
                    wrapMode: Text.WordWrap
                    verticalAlignment: Text.AlignVCenter
                    text: dialogo.alertaCredito
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: Theme.texto
                }
            }

            ListView {
                id: vistaPagamentos
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(40, Math.min(160, contentHeight))
                clip: true
                model: listaPagamentos
                delegate: Rectangle {
                    id: linhaPagamento
                    required property string tipo
                    required property real valor
                    required property real taxa
                    required property int index
                    width: ListView.view.width
                    height: 32
                    color: index % 2 ? Theme.zebra : Theme.superficie
                    Text { anchors.left: parent.left; anchors.leftMargin: 8; anchors.verticalCenter: parent.verticalCenter; text: linhaPagamento.tipo; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                    Text { anchors.right: parent.right; anchors.rightMargin: 8; anchors.verticalCenter: parent.verticalCenter; text: Theme.dinheiro(Dinheiro.arred2(linhaPagamento.valor)) + (linhaPagamento.taxa > 0 ? " + taxa " + Theme.dinheiro(linhaPagamento.taxa) : ""); font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                }
                Text {
                    visible: listaPagamentos.count === 0
                    anchors.centerIn: parent
                    text: "Nenhum pagamento ainda"
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: "#5F6B6D"
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Text { text: "Pago " + Theme.dinheiro(Dinheiro.arred2(dialogo.pago)); font.family: Theme.fonte; font.pointSize: Theme.titulo; color: Theme.texto; Layout.fillWidth: true }
                Text {
                    objectName: "faltaOuTroco"
                    text: dialogo.faltaCentavos > 0 ? "Falta " + Theme.dinheiro(Dinheiro.arred2(dialogo.faltaCentavos / 100))
                                                    : "Troco " + Theme.dinheiro(Dinheiro.arred2(-dialogo.faltaCentavos / 100))
                    font.family: Theme.fonte
                    font.pointSize: Theme.tituloGrande
                    font.bold: true
                    color: dialogo.faltaCentavos > 0 ? "#A93226" : "#1E8449"
                }
            }

            // A terminal's sale still unanswered after a while: what the cashier can do. The sale
            // stays kept and is never sent again by itself.
            Timer {
                interval: 10000
                running: dialogo.enviando && dialogo.aviso === "Aguardando a confirmação da estação principal…"
                onTriggered: dialogo.aviso = "A estação principal ainda não respondeu. A venda está guardada e não "
                             + "será registrada em dobro: confira se a estação principal está ligada e na rede. Quando "
                             + "ela responder, a venda é confirmada aqui; se a conexão cair, use \"Tentar de novo\" "
                             + "(F10) quando ela voltar."
            }
            Rectangle {
                visible: dialogo.enviando
                Layout.fillWidth: true
                implicitHeight: Math.max(40, textoAviso.implicitHeight + 16)
                radius: Theme.raio
                color: "#FEF5E7"
                border.color: "#B35600"
                Text {
                    id: textoAviso
                    objectName: "avisoEnvio"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.margins: 8
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: dialogo.aviso
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto12
                    color: Theme.texto
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "↑↓ forma · Enter adiciona · Backspace remove o último · F11 cliente · F10 finaliza · Esc volta"
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: "#5F6B6D"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                }
                AppButton {
                    text: "Voltar (Esc)"
                    primario: false
                    enabled: !dialogo.enviando
                    activeFocusOnTab: false
                    onClicked: dialogo.fechar()
                }
                AppButton {
                    objectName: "botaoFinalizarVenda"
                    text: dialogo.enviando ? "Enviando…" : "Finalizar (F10)"
                    enabled: dialogo.coberto && !dialogo.enviando
                    activeFocusOnTab: false
                    onClicked: dialogo.tentarFinalizar()
                }
            }
        }
    }
}
