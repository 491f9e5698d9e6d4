import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The counter's customer picker: CPF or name, Enter searches, the customer found is shown with
// balance and limit, Enter again chooses it, Esc closes. Emits clienteEscolhido(cliente) with the
// counter record of conClientes.buscar_cliente_pdv.
Popup {
    id: picker
    objectName: "clientePicker"

    signal clienteEscolhido(var cliente)

    property var cliente: ({})
    property bool aguardando: false
    property string termoBuscado: ""
    property string mensagem: ""
    property int candidatos: 0
    // The principal station holds every customer's ledger and checks each store-credit sale
    // against it: a terminal asks it for the customer, and shows balance and limit only from it.
    readonly property bool terminal: typeof conBoot !== "undefined" && conBoot !== null && conBoot.get_modo() === "TERMINAL"
    readonly property bool temCliente: cliente !== null && cliente !== undefined && cliente.id !== undefined
    readonly property bool saldoConhecido: temCliente && cliente.saldo_conhecido === true
    // Why the lookup could not give the principal station's record, or its refusal.
    property string avisoBusca: ""
    property bool buscaRecusada: false

    function abrir() {
        campo.text = ""
        cliente = {}
        mensagem = ""
        avisoBusca = ""
        buscaRecusada = false
        open()
    }
    function buscar() {
        var t = campo.text.trim()
        if (t === "") {
            mensagem = "Digite o CPF ou o nome do cliente."
            return
        }
        mensagem = ""
        termoBuscado = t
        aguardando = true
        conClientes.buscar_cliente_pdv(t)
    }
    function escolher() {
        if (!temCliente)
            return
        var c = cliente
        close()
        clienteEscolhido(c)
    }
    function dinheiro(v) {
        return Theme.dinheiro(v)
    }

    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 3) : 0
    width: Math.min(600, parent ? parent.width - 40 : 600)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 20
    onOpened: campo.forceActiveFocus()

    background: Rectangle { color: Theme.superficie; radius: 10; border.color: Theme.borda }

    Connections {
        target: conClientes
        function onClientesCandidatos(n) { picker.candidatos = n }
        function onAvisoBuscaCliente(aviso, recusada) {
            if (!picker.aguardando)
                return
            picker.avisoBusca = aviso
            picker.buscaRecusada = recusada
        }
        function onClienteEncontrado(c) {
            if (!picker.aguardando)
                return
            picker.aguardando = false
            if (c && c.id !== undefined) {
                picker.cliente = c
                picker.mensagem = ""
            } else if (picker.buscaRecusada) {
                // The principal station refused the search (rights, session): its reason.
                picker.cliente = {}
                picker.mensagem = picker.avisoBusca
            } else {
                picker.cliente = {}
                picker.mensagem = picker.candidatos > 1
                        ? "Nenhum cliente único para \"" + picker.termoBuscado + "\". Digite o CPF ou o nome completo."
                        : "Nenhum cliente encontrado para \"" + picker.termoBuscado + "\"."
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Text { text: "Cliente da venda"; font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true; color: Theme.texto }
        AppTextField {
            id: campo
            objectName: "campoClientePicker"
            Layout.fillWidth: true
            placeholderText: "CPF ou nome do cliente"
            onTextEdited: { picker.cliente = {}; picker.mensagem = "" }
            onAccepted: picker.temCliente ? picker.escolher() : picker.buscar()
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: picker.temCliente ? Math.max(96, gradeCliente.implicitHeight + 24) : 96
            radius: Theme.raio
            color: Theme.zebra
            border.color: picker.temCliente ? Theme.primaria : Theme.borda
            Text {
                anchors.centerIn: parent
                visible: !picker.temCliente
                text: picker.aguardando ? "Buscando..." : "Enter busca o cliente."
                font.family: Theme.fonte; font.pointSize: Theme.texto12; color: "#5F6B6D"
            }
            GridLayout {
                id: gradeCliente
                anchors.fill: parent
                anchors.margins: 12
                visible: picker.temCliente
                columns: 3
                Text {
                    Layout.columnSpan: 3
                    Layout.fillWidth: true
                    objectName: "nomePicker"
                    text: picker.temCliente ? picker.cliente.nome + (picker.cliente.cpf ? "  ·  CPF " + picker.cliente.cpf : "") : ""
                    elide: Text.ElideRight
                    font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto
                }
                Text {
                    objectName: "avisoSaldoPicker"
                    visible: picker.terminal || !picker.saldoConhecido
                    Layout.columnSpan: 3
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: picker.saldoConhecido ? "Saldo e limite da estação principal, que guarda o crediário."
                                                : (picker.avisoBusca !== "" && !picker.buscaRecusada ? picker.avisoBusca + " " : "")
                                                  + "Saldo, limite e pagamentos do crediário ficam na estação principal, que confere cada venda no crediário."
                    font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#9A4A00"
                }
                Text { visible: picker.saldoConhecido; text: "Saldo"; Layout.preferredWidth: 220; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
                Text { visible: picker.saldoConhecido; text: "Limite"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
                Item { visible: picker.saldoConhecido; Layout.fillWidth: true }
                Text {
                    objectName: "saldoPicker"
                    visible: picker.saldoConhecido
                    text: picker.temCliente ? picker.dinheiro(picker.cliente.saldo) : ""
                    font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true
                    color: picker.temCliente && Number(picker.cliente.saldo) < 0 ? "#B03A2E" : "#1E8449"
                }
                Text {
                    objectName: "limitePicker"
                    visible: picker.saldoConhecido
                    text: picker.temCliente ? picker.dinheiro(picker.cliente.limite) : ""
                    font.family: Theme.fonte; font.pointSize: Theme.titulo; color: Theme.texto
                }
                Item { visible: picker.saldoConhecido; Layout.fillWidth: true }
            }
        }
        MensagemErro { objectName: "erroPicker"; Layout.fillWidth: true; texto: picker.mensagem }
        RowLayout {
            Layout.fillWidth: true
            Text { text: "Enter: buscar / escolher   ·   Esc: fechar"; Layout.fillWidth: true; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
            AppButton { text: "Fechar"; primario: false; onClicked: picker.close() }
            AppButton { text: "Escolher"; enabled: picker.temCliente; onClicked: picker.escolher() }
        }
    }
}
