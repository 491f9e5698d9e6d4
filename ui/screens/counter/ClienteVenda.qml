import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import "../../components"
import "../customers"
import "Dinheiro.js" as Dinheiro

// The customer of the sale at the counter: F11 opens the customer picker, the customer chosen
// stays in view (with balance and limit when they are known) until the sale ends (limpar) or the cashier removes it
// (Shift+F11). Without a customer the sale is a sale without customer.
Card {
    id: painel

    // The counter record of conClientes.buscar_cliente_pdv (id, nome, saldo, cpf, limite, ...).
    property var cliente: ({})
    readonly property bool temCliente: cliente !== null && cliente !== undefined && cliente.id !== undefined
    readonly property bool disponivel: typeof conClientes !== "undefined" && conClientes !== null
    readonly property bool terminal: typeof conBoot !== "undefined" && conBoot !== null && conBoot.get_modo() === "TERMINAL"
    // Balance and limit are shown only when they are the customer's account (the principal
    // station's, which keeps every ledger); a terminal's own copy of them means nothing.
    readonly property bool saldoConhecido: temCliente && painel.cliente.saldo_conhecido === true
    // What the sale sends of the customer: CPF and name as the lookup found them.
    readonly property string cpf: temCliente && painel.cliente.cpf ? String(painel.cliente.cpf) : ""
    readonly property string nome: temCliente && painel.cliente.nome ? String(painel.cliente.nome) : ""
    readonly property bool aberto: picker.opened || picker.visible
    readonly property int clienteId: temCliente ? Number(painel.cliente.id) : 0
    // A sale sent and unanswered keeps its customer.
    property bool travado: false

    // The picker closed (chosen or not): the page gives the focus back.
    signal fechado()

    function escolher() {
        if (disponivel && !travado)
            picker.abrir()
    }
    function limpar() {
        if (travado)
            return
        cliente = {}
    }

    implicitHeight: conteudo.implicitHeight + 24
    border.color: temCliente ? "#B35600" : "#9AA5A6"
    border.width: temCliente ? 2 : 1

    ColumnLayout {
        id: conteudo
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            Text { text: "Cliente"; Layout.fillWidth: true; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
            Text {
                text: painel.temCliente ? "F11 troca · Shift+F11 remove" : (painel.disponivel ? "F11 escolhe" : "")
                font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D"
            }
        }
        Text {
            objectName: "nomeClienteVenda"
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: painel.temCliente ? String(painel.cliente.nome) : "Venda sem cliente"
            font.family: Theme.fonte
            font.pointSize: painel.temCliente ? Theme.titulo : Theme.texto12
            font.bold: painel.temCliente
            color: painel.temCliente ? Theme.texto : "#5F6B6D"
        }
        RowLayout {
            visible: painel.temCliente
            Layout.fillWidth: true
            spacing: 16
            Text {
                objectName: "saldoClienteVenda"
                visible: painel.saldoConhecido
                text: "Saldo " + Theme.dinheiro(Dinheiro.arred2(painel.temCliente ? painel.cliente.saldo : 0))
                font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true
                color: painel.temCliente && Number(painel.cliente.saldo) < 0 ? "#A93226" : "#1E8449"
            }
            Text {
                objectName: "limiteClienteVenda"
                visible: painel.saldoConhecido
                Layout.fillWidth: true
                text: "Limite " + Theme.dinheiro(Dinheiro.arred2(painel.temCliente ? painel.cliente.limite : 0))
                font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto
            }
        }
        Text {
            objectName: "avisoSaldoClienteVenda"
            visible: painel.temCliente && (painel.terminal || !painel.saldoConhecido)
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: painel.saldoConhecido ? "Saldo e limite da estação principal, que guarda o crediário."
                                        : "Saldo, limite e pagamentos do crediário ficam na estação principal, que confere cada venda no crediário."
            font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#9A4A00"
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: painel.escolher()
    }

    ClientePicker {
        id: picker
        parent: T.Overlay.overlay
        onClienteEscolhido: function(c) { painel.cliente = c }
        onClosed: painel.fechado()
    }
}
