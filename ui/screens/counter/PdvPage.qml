import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"
import "Dinheiro.js" as Dinheiro

// The sales counter: the code field always has the focus; a scanner's code and Enter add a
// product ("3x" before it gives the quantity); F2 quantity, F3 search list, F4 payment, Delete
// removes the selected line, F9 cancels the sale. The cart, the total and the last item are
// always in view. A terminal's sale whose answer did not come is "uncertain": its cart, payments
// and customer are frozen and F10 ("Tentar de novo") resends the very same request, also after a
// restart, before any new sale.
FocusScope {
    id: pagina
    objectName: "paginaPdv"

    // The application window (its signed-in user, station mode and toast).
    property var janela: ApplicationWindow.window

    property string erro: ""
    property real qtdProxima: 1
    property bool vendaPendente: false
    property bool vendaIncerta: false
    property string pagamentosIncertos: ""
    property string envioIncerto: "" // when the frozen sale was first sent
    readonly property string msgNaoEnviada: "A venda não foi enviada: sem conexão com a estação principal. Nada foi registrado."

    Component.onCompleted: {
        retomarVendaIncerta()
        // A sale left unanswered from when this station was a terminal: for a person to check.
        var antiga = conPDV.conferir_venda_antiga()
        if (antiga !== "")
            erro = antiga
    }
    property bool confirmarCancelamento: false
    property string ultimoTermo: ""
    property string cupomTexto: ""
    readonly property bool terminal: janela ? janela.modo === "TERMINAL" : false
    // Each line's amount and the total rounded as the receipt and the database round them
    // (Dinheiro.arred2): what the cart shows is what the payment asks and the receipt prints.
    readonly property real subtotal: {
        var s = 0
        for (var i = 0; i < carrinho.count; ++i)
            s += Dinheiro.arred2(carrinho.get(i).qtd * carrinho.get(i).valor)
        return Dinheiro.arred2(s)
    }

    function operadorId() {
        if (!janela || !janela.usuario)
            return 0
        var n = parseInt(janela.usuario.id, 10)
        return isNaN(n) ? 0 : n
    }
    function avisar(mensagem, ok) {
        if (janela && janela.mostrarAviso)
            janela.mostrarAviso(mensagem, ok)
    }
    // The page is shown again (the side menu): an open dialog keeps the keys, else the code field.
    function receberFoco() {
        if (caixa.focarDialogo())
            return
        if (cupom.visible)
            cupom.focar()
        else if (pagamento.visible)
            pagamento.focarValor()
        else if (quantidade.visible)
            quantidade.focar()
        else
            campoCodigo.forceActiveFocus()
    }
    // A sale being put together that signing out would discard (an uncertain sale is kept).
    readonly property bool vendaEmAndamento: carrinho.count > 0 && !vendaIncerta
    function focarCodigo() {
        if (!pagamento.visible && !quantidade.visible && !cupom.visible && !caixa.algumAberto())
            campoCodigo.forceActiveFocus()
    }
    function adicionarProduto(p) {
        var q = Number(p.qtd_solicitada)
        if (!(q > 0)) {
            erro = "Quantidade inválida: use um número maior que zero."
            return
        }
        for (var i = 0; i < carrinho.count; ++i) {
            if (carrinho.get(i).id === Number(p.id)) {
                carrinho.setProperty(i, "qtd", Math.round((carrinho.get(i).qtd + q) * 10000) / 10000)
                vistaCarrinho.currentIndex = i
                return
            }
        }
        carrinho.append({ id: Number(p.id), nome: String(p.nome), codigo: String(p.codigo), qtd: q,
                          valor: Number(p.preco), unidade: String(p.unidade) })
        vistaCarrinho.currentIndex = carrinho.count - 1
    }
    function itensDaVenda() {
        var lista = new Array(0)
        for (var i = 0; i < carrinho.count; ++i) {
            var l = carrinho.get(i)
            lista.push({ id: l.id, nome: l.nome, qtd: l.qtd, valor: l.valor, unidade: l.unidade })
        }
        return lista
    }
    function buscar() {
        var t = campoCodigo.text.trim()
        if (t === "" || vendaIncerta)
            return
        ultimoTermo = t
        sugestoes.model = []
        conPDV.buscar_produto_exato(t, qtdProxima)
    }
    function escolherSugestao(i) {
        var s = sugestoes.model[i]
        if (!s)
            return
        ultimoTermo = s.nome
        var q = qtdProxima !== 1 ? qtdProxima : Dinheiro.quantidadePrefixo(campoCodigo.text)
        sugestoes.model = []
        conPDV.selecionar_produto_por_id(s.produto_id, q)
        campoCodigo.forceActiveFocus()
    }
    function abrirPagamento() {
        if (carrinho.count === 0) {
            erro = "O carrinho está vazio: passe ou digite um produto."
            return
        }
        erro = ""
        pagamento.abrir(subtotal)
    }
    // A terminal's sale kept without an answer (this session or an earlier one): its cart is shown
    // frozen until "Tentar de novo" gets the principal station's answer.
    function retomarVendaIncerta() {
        if (!conPDV.tem_venda_incerta())
            return
        var v = conPDV.venda_incerta()
        carrinho.clear()
        var itens = v.itens || []
        for (var i = 0; i < itens.length; ++i)
            carrinho.append({ id: Number(itens[i].id), nome: String(itens[i].nome), codigo: "",
                              qtd: Number(itens[i].qtd), valor: Number(itens[i].valor),
                              unidade: String(itens[i].unidade === undefined ? "UN" : itens[i].unidade) })
        var pags = v.pagamentos || []
        var textos = []
        for (var j = 0; j < pags.length; ++j)
            textos.push(pags[j].tipo + " " + Theme.dinheiro(Dinheiro.arred2(pags[j].valor)))
        pagamentosIncertos = textos.join(" · ")
        envioIncerto = v.criada ? Qt.formatDateTime(v.criada, "dd/MM/yyyy HH:mm") : ""
        vendaIncerta = true
        vendaPendente = v.em_voo === true
    }
    function tentarDeNovo() {
        if (!vendaIncerta || vendaPendente)
            return
        vendaPendente = true
        erro = ""
        conPDV.tentar_venda_de_novo()
    }
    // The answer to "Cancelar a venda atual?": S cancels, any other key keeps the sale. Only S,
    // N, Esc and the function keys are taken as the answer alone: any other key (a scanner's
    // first digit) keeps the sale and then does what it always does.
    function respostaSomente(chave) {
        return chave === Qt.Key_S || chave === Qt.Key_N || chave === Qt.Key_Escape
               || (chave >= Qt.Key_F1 && chave <= Qt.Key_F12)
    }
    function responderCancelamento(chave) {
        if (chave === Qt.Key_S) {
            limparVenda()
            avisar("Venda cancelada.", true)
        }
        confirmarCancelamento = false
        focarCodigo()
    }
    function limparVenda() {
        carrinho.clear()
        pagamentosIncertos = ""
        qtdProxima = 1
        erro = ""
        vendaIncerta = false
        campoCodigo.text = ""
        sugestoes.model = []
        clienteVenda.limpar()
    }

    ListModel { id: carrinho }

    // The connection is back: "not sent" no longer holds.
    Connections {
        target: typeof netClient !== "undefined" ? netClient : null
        function onConexaoRestaurada() {
            if (pagina.erro === pagina.msgNaoEnviada)
                pagina.erro = ""
            if (pagamento.erro === pagina.msgNaoEnviada)
                pagamento.erro = ""
        }
    }

    Connections {
        target: conPDV
        function onProdutoEncontrado(p) {
            if (!p || p.id === undefined) {
                pagina.erro = "Produto não encontrado: \"" + pagina.ultimoTermo + "\"."
                campoCodigo.selectAll()
            } else {
                pagina.erro = ""
                pagina.adicionarProduto(p)
                campoCodigo.text = ""
                pagina.qtdProxima = 1
            }
            pagina.focarCodigo()
        }
        function onSugestoesEncontradas(lista) {
            sugestoes.model = campoCodigo.text.trim().length >= 2 ? lista : []
        }
        function onCarrinhoDeveLimpar() {
            pagina.limparVenda()
        }
        // A receipt that failed after the sale was booked: the sale stands, the cashier is told.
        function onImpressaoConcluida(ok, mensagem) {
            if (!ok && !cupom.visible)
                pagina.erro = mensagem
        }
        function onCupomGerado(texto) {
            pagina.cupomTexto = texto
        }
        function onCupomDadosGerados(dados) {
            pagamento.enviando = false
            pagamento.visible = false
            cupom.abrir(pagina.cupomTexto, dados)
        }
        function onVendaFinalizada(ok, mensagem) {
            pagina.vendaPendente = false
            pagamento.enviando = false
            if (ok) {
                pagamento.visible = false
                // Over the receipt a toast would hide its buttons: the receipt says it.
                if (cupom.visible)
                    cupom.mensagem = mensagem
                else
                    pagina.avisar(mensagem, true)
                pagina.focarCodigo()
                return
            }
            if (conPDV.tem_venda_incerta()) {
                // Frozen as sent: only "Tentar de novo" goes on from here.
                pagina.retomarVendaIncerta()
                pagamento.aviso = ""
                pagamento.visible = false
                pagina.erro = mensagem
                pagina.focarCodigo()
                return
            }
            // Answered (a refusal, or never sent): the cart is the cashier's again.
            pagina.vendaIncerta = false
            pagina.pagamentosIncertos = ""
            if (pagamento.visible)
                pagamento.erro = mensagem
            else
                pagina.erro = mensagem
        }
    }

    Keys.onPressed: function(e) {
        if (caixa.ocupado || caixa.tecla(e.key)) {
            e.accepted = true
            return
        }
        if (pagamento.visible || quantidade.visible || cupom.visible)
            return
        if (vendaIncerta) {
            // Only "Tentar de novo" (F10, or F4); nothing of the sale changes meanwhile.
            if (e.key === Qt.Key_F10 || e.key === Qt.Key_F4)
                tentarDeNovo()
            if (e.key >= Qt.Key_F1 && e.key <= Qt.Key_F12) {
                e.accepted = true
                return
            }
            return
        }
        if (confirmarCancelamento) {
            const so = respostaSomente(e.key)
            responderCancelamento(e.key)
            if (so) {
                e.accepted = true
                return
            }
        }
        switch (e.key) {
        case Qt.Key_F11: // the sale's customer; with Shift, the sale goes on without one
            if (e.modifiers & Qt.ShiftModifier)
                clienteVenda.limpar()
            else
                clienteVenda.escolher()
            break
        case Qt.Key_F2:
            if (vendaIncerta) break
            quantidade.abrir("Quantidade do próximo item", String(qtdProxima).replace(".", ","))
            break
        case Qt.Key_F3:
            if (sugestoes.count > 0) {
                sugestoes.currentIndex = 0
                sugestoes.forceActiveFocus()
            } else {
                erro = "Digite ao menos 2 letras do nome para buscar."
            }
            break
        case Qt.Key_F4:
        case Qt.Key_F10:
            abrirPagamento()
            break
        case Qt.Key_F9:
            if (carrinho.count > 0 && !vendaPendente)
                confirmarCancelamento = true
            break
        default:
            return
        }
        e.accepted = true
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            CaixaPainel {
                id: caixa
                Layout.fillWidth: true
                areaDialogos: pagina
                onLiberado: pagina.focarCodigo()
            }

            Text {
                text: "Código de barras ou nome do produto"
                font.family: Theme.fonte
                font.pointSize: Theme.texto12
                color: Theme.texto
            }
            RowLayout {
                Layout.fillWidth: true
                AppTextField {
                    id: campoCodigo
                    objectName: "campoCodigo"
                    Layout.fillWidth: true
                    implicitHeight: 52
                    font.pointSize: Theme.titulo
                    focus: true
                    placeholderText: "Passe o código ou digite (ex.: 3x arroz)"
                    placeholderTextColor: "#5F6B6D"
                    onTextEdited: {
                        if (pagina.vendaIncerta)
                            return
                        pagina.erro = ""
                        conPDV.buscar_sugestoes(text)
                    }
                    Keys.onReturnPressed: pagina.buscar()
                    Keys.onEnterPressed: pagina.buscar()
                    Keys.onEscapePressed: {
                        if (pagina.confirmarCancelamento) {
                            pagina.responderCancelamento(Qt.Key_Escape)
                            return
                        }
                        sugestoes.model = []
                        text = ""
                    }
                    // Esc answers "Cancelar a venda atual?" even with a toast in view.
                    Keys.onShortcutOverride: function(e) {
                        if (e.key === Qt.Key_Escape && pagina.confirmarCancelamento)
                            e.accepted = true
                    }
                    Keys.onPressed: function(e) {
                        // The field has the focus: the answer to F9 is read here. S, N and Esc are
                        // the answer only; another key also goes on into the field.
                        if (pagina.confirmarCancelamento && !(e.key >= Qt.Key_F1 && e.key <= Qt.Key_F12)) {
                            const so = pagina.respostaSomente(e.key)
                            pagina.responderCancelamento(e.key)
                            if (so) {
                                e.accepted = true
                                return
                            }
                        }
                        if (e.key === Qt.Key_Down && sugestoes.count > 0) {
                            sugestoes.currentIndex = 0
                            sugestoes.forceActiveFocus()
                        } else if (e.key === Qt.Key_Down || e.key === Qt.Key_Up) {
                            vistaCarrinho.currentIndex = Math.max(0, Math.min(carrinho.count - 1,
                                vistaCarrinho.currentIndex + (e.key === Qt.Key_Down ? 1 : -1)))
                        } else if (e.key === Qt.Key_Delete && pagina.vendaIncerta) {
                            // frozen: the uncertain sale keeps its lines
                        } else if (e.key === Qt.Key_Delete && text === "" && vistaCarrinho.currentIndex >= 0
                                   && vistaCarrinho.currentIndex < carrinho.count) {
                            carrinho.remove(vistaCarrinho.currentIndex)
                            vistaCarrinho.currentIndex = Math.min(vistaCarrinho.currentIndex, carrinho.count - 1)
                        } else {
                            return
                        }
                        e.accepted = true
                    }
                }
                Rectangle {
                    visible: pagina.qtdProxima !== 1
                    implicitWidth: rotuloQtd.implicitWidth + 24
                    implicitHeight: 52
                    radius: Theme.raio
                    color: Theme.primaria
                    Text {
                        id: rotuloQtd
                        anchors.centerIn: parent
                        text: "Qtd " + String(pagina.qtdProxima).replace(".", ",")
                        font.family: Theme.fonte
                        font.pointSize: Theme.titulo
                        font.bold: true
                        color: Theme.texto
                    }
                }
            }
            // Space kept for the message, so nothing below jumps when it appears.
            Item {
                Layout.fillWidth: true
                implicitHeight: 44
                MensagemErro {
                    objectName: "erroPdv"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    texto: pagina.erro
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: Theme.superficie
                border.color: "#9AA5A6"
                radius: Theme.raio

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 1
                    spacing: 0
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 36
                        color: "#ECEFF1"
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            Text { text: "Produto"; Layout.fillWidth: true; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: Theme.texto }
                            Text { text: "Qtd"; Layout.preferredWidth: 90; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: Theme.texto }
                            Text { text: "Unitário"; Layout.preferredWidth: 110; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: Theme.texto }
                            Text { text: "Total"; Layout.preferredWidth: 120; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; font.bold: true; color: Theme.texto }
                        }
                    }
                    ListView {
                        id: vistaCarrinho
                        objectName: "vistaCarrinho"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: carrinho
                        currentIndex: -1
                        onCountChanged: if (count > 0) positionViewAtIndex(currentIndex, ListView.Contain)
                        // A click on a row chooses it and gives the focus back to the code field.
                        function escolherLinha(i) { currentIndex = i; pagina.focarCodigo() }
                        delegate: Rectangle {
                            id: linhaCarrinho
                            readonly property var vista: ListView.view
                            required property int index
                            required property string nome
                            required property string unidade
                            required property real qtd
                            required property real valor
                            width: ListView.view.width
                            height: 40
                            color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.16) : (index % 2 ? Theme.zebra : Theme.superficie)
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 12
                                anchors.rightMargin: 12
                                Text { text: linhaCarrinho.nome; Layout.fillWidth: true; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                                Text { text: String(linhaCarrinho.qtd).replace(".", ",") + " " + linhaCarrinho.unidade; Layout.preferredWidth: 90; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                                Text { text: Theme.dinheiro(Dinheiro.arred2(linhaCarrinho.valor)); Layout.preferredWidth: 110; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                                Text { text: Theme.dinheiro(Dinheiro.arred2(linhaCarrinho.qtd * linhaCarrinho.valor)); Layout.preferredWidth: 120; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: linhaCarrinho.vista.escolherLinha(linhaCarrinho.index)
                            }
                        }
                        Text {
                            visible: carrinho.count === 0
                            anchors.centerIn: parent
                            text: "Carrinho vazio — passe o primeiro produto"
                            font.family: Theme.fonte
                            font.pointSize: Theme.texto12
                            color: "#5F6B6D"
                        }
                    }
                }

                // Suggestions over the cart, under the field.
                ListView {
                    id: sugestoes
                    objectName: "listaSugestoes"
                    visible: count > 0
                    z: 10
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: Math.min(contentHeight, parent.height)
                    clip: true
                    model: []
                    keyNavigationEnabled: true
                    Rectangle {
                        anchors.fill: parent
                        z: 1
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.foco
                    }
                    Keys.onReturnPressed: pagina.escolherSugestao(currentIndex)
                    Keys.onEnterPressed: pagina.escolherSugestao(currentIndex)
                    Keys.onEscapePressed: campoCodigo.forceActiveFocus()
                    Keys.onUpPressed: {
                        if (currentIndex <= 0)
                            campoCodigo.forceActiveFocus()
                        else
                            decrementCurrentIndex()
                    }
                    function escolher(i) { pagina.escolherSugestao(i) }
                    delegate: Rectangle {
                        id: itemSugestao
                        readonly property var vista: ListView.view
                        required property var modelData
                        required property int index
                        width: ListView.view.width
                        height: 40
                        color: ListView.isCurrentItem && ListView.view.activeFocus ? Theme.primaria : (index % 2 ? "#F4F6F7" : "white")
                        border.color: "#9AA5A6"
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            Text { text: itemSugestao.modelData.display; Layout.fillWidth: true; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                            Text { text: itemSugestao.modelData.codigo; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
                            Text { text: Theme.dinheiro(Dinheiro.arred2(itemSugestao.modelData.preco)); Layout.preferredWidth: 110; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: itemSugestao.vista.escolher(itemSugestao.index)
                        }
                    }
                }
            }

            Text {
                Layout.fillWidth: true
                text: "Enter adiciona · F2 quantidade · F3 lista de busca · F4 pagamento · ↑↓ escolhe a linha · Delete remove a linha · F9 cancela a venda"
                wrapMode: Text.WordWrap
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: "#5F6B6D"
            }
        }

        ColumnLayout {
            Layout.preferredWidth: Math.max(300, pagina.width * 0.27)
            Layout.fillHeight: true
            spacing: 12

            Card {
                Layout.fillWidth: true
                implicitHeight: 150
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 16
                    Text { text: "TOTAL"; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                    Text {
                        objectName: "textoTotal"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: Theme.dinheiro(Dinheiro.arred2(pagina.subtotal))
                        font.family: Theme.fonte
                        font.pointSize: 34
                        font.bold: true
                        color: Theme.texto
                        fontSizeMode: Text.HorizontalFit
                        minimumPointSize: 18
                    }
                    Text {
                        text: carrinho.count + (carrinho.count === 1 ? " item" : " itens")
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto12
                        color: "#5F6B6D"
                    }
                }
            }

            ClienteVenda {
                id: clienteVenda
                objectName: "clienteVenda"
                travado: pagina.vendaIncerta
                Layout.fillWidth: true
                onFechado: pagamento.visible ? pagamento.focarValor() : pagina.focarCodigo()
            }

            Card {
                Layout.fillWidth: true
                implicitHeight: 96
                visible: carrinho.count > 0
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 14
                    Text { text: "Último item"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#5F6B6D" }
                    Text {
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: carrinho.count > 0 ? carrinho.get(carrinho.count - 1).nome : ""
                        font.family: Theme.fonte
                        font.pointSize: Theme.titulo
                        font.bold: true
                        color: Theme.texto
                    }
                }
            }

            Rectangle {
                objectName: "avisoPendente"
                visible: pagina.vendaPendente || pagina.vendaIncerta
                Layout.fillWidth: true
                radius: Theme.raio
                color: "#FEF5E7"
                border.color: "#B35600"
                implicitHeight: textoPendente.implicitHeight + (botaoTentar.visible ? botaoTentar.implicitHeight + 10 : 0) + 20
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 10
                    Text {
                        id: textoPendente
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: pagina.vendaPendente ? "Aguardando a confirmação da estação principal…"
                                                   : "A venda não teve confirmação da estação principal. F10 \"Tentar de novo\" envia o mesmo pedido (não haverá venda em dobro)."
                                                     + (pagina.pagamentosIncertos !== "" ? " Pagamentos: " + pagina.pagamentosIncertos + "." : "")
                                                     + (pagina.envioIncerto !== "" ? " Enviada em " + pagina.envioIncerto + "." : "")
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto12
                        color: Theme.texto
                    }
                    AppButton {
                        id: botaoTentar
                        objectName: "botaoTentarDeNovo"
                        Layout.fillWidth: true
                        visible: pagina.vendaIncerta && !pagina.vendaPendente
                        text: "F10 Tentar de novo"
                        activeFocusOnTab: false
                        onClicked: { pagina.tentarDeNovo(); pagina.focarCodigo() }
                    }
                }
            }

            Rectangle {
                visible: pagina.confirmarCancelamento
                Layout.fillWidth: true
                implicitHeight: 70
                radius: Theme.raio
                color: "#FDEDEC"
                border.color: "#A93226"
                Text {
                    anchors.fill: parent
                    anchors.margins: 10
                    wrapMode: Text.WordWrap
                    text: "Cancelar a venda atual? S = sim · qualquer outra tecla = não"
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto12
                    font.bold: true
                    color: "#A93226"
                }
            }

            Item { Layout.fillHeight: true }

            GridLayout {
                Layout.fillWidth: true
                columns: 2
                columnSpacing: 8
                rowSpacing: 8
                AppButton { Layout.fillWidth: true; text: "F2 Quantidade"; primario: false; activeFocusOnTab: false; enabled: !pagina.vendaIncerta; onClicked: quantidade.abrir("Quantidade do próximo item", String(pagina.qtdProxima).replace(".", ",")) }
                AppButton { Layout.fillWidth: true; text: "F3 Buscar"; primario: false; activeFocusOnTab: false; onClicked: { if (sugestoes.count > 0) { sugestoes.currentIndex = 0; sugestoes.forceActiveFocus() } else pagina.focarCodigo() } }
                AppButton { Layout.fillWidth: true; text: "F9 Cancelar venda"; perigo: true; primario: false; activeFocusOnTab: false; enabled: carrinho.count > 0 && !pagina.vendaPendente && !pagina.vendaIncerta; onClicked: pagina.confirmarCancelamento = true }
                AppButton { Layout.fillWidth: true; text: "F4 Pagamento"; activeFocusOnTab: false; enabled: carrinho.count > 0 && !pagina.vendaIncerta; onClicked: pagina.abrirPagamento() }
            }
        }
    }

    QuantidadeDialog {
        id: quantidade
        onConfirmado: function(q) { pagina.qtdProxima = q; pagina.focarCodigo() }
        onCancelado: pagina.focarCodigo()
    }

    PagamentoDialog {
        id: pagamento
        objectName: "dialogoPagamento"
        cliente: clienteVenda.cliente
        onPedirCliente: clienteVenda.escolher()
        onFechado: pagina.focarCodigo()
        onFinalizar: function(pagamentos, clienteId) {
            if (pagina.vendaPendente)
                return
            pagina.vendaPendente = true
            pagamento.enviando = true
            pagamento.aviso = pagina.terminal ? "Aguardando a confirmação da estação principal…" : "Registrando a venda…"
            conPDV.finalizar_venda(pagina.itensDaVenda(), pagina.subtotal, 0, pagamentos, clienteId, pagina.operadorId(), clienteVenda.cpf, clienteVenda.nome)
        }
    }

    CupomDialog {
        id: cupom
        objectName: "dialogoCupom"
        onFechado: pagina.focarCodigo()
    }
}
