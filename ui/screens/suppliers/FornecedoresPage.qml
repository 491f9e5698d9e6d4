import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQml.Models
import "../../components"

// Suppliers: the list with search by their data or by a product they supply, the form, the
// products linked to the chosen supplier and the linking of products. Keyboard: F2 new, Ctrl+S
// save, F4 link a product, Enter opens or links, Esc leaves a list.
FocusScope {
    id: tela
    objectName: "telaFornecedores"

    property int idAtual: 0
    property string aguardando: ""
    readonly property color cinza: "#5F6B6D"
    // A terminal keeps its own customers and suppliers: the screen says so.
    readonly property bool terminal: typeof conBoot !== "undefined" && conBoot !== null && conBoot.get_modo() === "TERMINAL"

    function dinheiro(v) {
        return Theme.dinheiro(v)
    }
    function recarregar() {
        conFornecedores.buscar_fornecedores(campoBusca.text, modoBusca.currentIndex === 1 ? "produto" : "dados")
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
    function limpar() {
        tela.idAtual = 0
        for (var i = 0; i < campos.length; ++i)
            campos[i].text = ""
        produtosModel.clear()
        erroForm.texto = ""
        campoNomeF.forceActiveFocus()
    }
    function abrir(f) {
        tela.idAtual = f.id
        campoNomeF.text = f.nome; campoRazao.text = f.razao; campoCnpj.text = f.cnpj; campoTel.text = f.telefone
        campoEmail.text = f.email; campoContato.text = f.contato; campoEnd.text = f.endereco; campoCid.text = f.cidade
        campoObsF.text = f.obs
        erroForm.texto = ""
        conFornecedores.carregar_produtos_associados(f.id)
    }
    function salvar() {
        erroForm.texto = ""
        tela.aguardando = "salvar"
        conFornecedores.salvar_fornecedor(campoNomeF.text, campoRazao.text, campoCnpj.text, campoTel.text, campoEmail.text,
                                          campoContato.text, campoEnd.text, campoCid.text, campoObsF.text, tela.idAtual)
    }
    // Asks first; "Cancelar" has the focus, so Enter pressed by habit deletes nothing.
    function pedirExclusao() {
        if (tela.idAtual === 0)
            return
        confirmarExclusao.nome = campoNomeF.text
        confirmarExclusao.open()
    }
    function excluir() {
        if (tela.idAtual === 0)
            return
        erroForm.texto = ""
        tela.aguardando = "excluir"
        conFornecedores.excluir_fornecedor(tela.idAtual)
    }
    function vincular(p, desvincular) {
        if (tela.idAtual === 0)
            return
        // The result comes back through vinculoConcluido, as it really happened.
        conFornecedores.vincular_produto(p.id, desvincular ? 0 : tela.idAtual)
        conFornecedores.carregar_produtos_associados(tela.idAtual)
        conFornecedores.buscar_produtos_vinculo(campoProduto.text)
    }
    readonly property var campos: [campoNomeF, campoRazao, campoCnpj, campoTel, campoEmail, campoContato, campoEnd, campoCid, campoObsF]

    Component.onCompleted: { recarregar(); campoBusca.forceActiveFocus() }
    onVisibleChanged: if (visible) campoBusca.forceActiveFocus()

    ListModel { id: fornecedoresModel }
    ListModel { id: produtosModel }
    ListModel { id: buscaProdutosModel }

    Connections {
        target: conFornecedores
        function onListaAtualizada(lista) {
            fornecedoresModel.clear()
            for (var i = 0; i < lista.length; ++i)
                fornecedoresModel.append(lista[i])
        }
        function onProdutosAssociadosCarregados(lista) {
            produtosModel.clear()
            for (var i = 0; i < lista.length; ++i)
                produtosModel.append(lista[i])
        }
        function onVinculoConcluido(ok, mensagem) {
            toast.mostrar(mensagem, ok)
        }
        function onProdutosParaVinculoCarregados(lista) {
            buscaProdutosModel.clear()
            for (var i = 0; i < lista.length; ++i)
                buscaProdutosModel.append(lista[i])
        }
        function onOperacaoConcluida(ok, mensagem) {
            var origem = tela.aguardando
            tela.aguardando = ""
            if (ok) {
                toast.mostrar(mensagem, true)
                // The controller reloads the whole list after a write; keep the search shown.
                if (origem !== "salvar" || tela.idAtual !== 0) {
                    if (campoBusca.text !== "")
                        tela.depois(tela.recarregar)
                } else if (campoBusca.text !== "") {
                    campoBusca.text = "" // the new supplier must be in the list to be opened
                }
                if (origem === "excluir")
                    tela.limpar()
                else if (origem === "salvar" && tela.idAtual === 0) {
                    // The new supplier is the one with the highest id in the reloaded list.
                    tela.depois(function() {
                        var maior = -1
                        for (var i = 0; i < fornecedoresModel.count; ++i)
                            if (maior < 0 || fornecedoresModel.get(i).id > fornecedoresModel.get(maior).id)
                                maior = i
                        if (maior >= 0) {
                            listaF.currentIndex = maior
                            tela.abrir(fornecedoresModel.get(maior))
                        }
                    })
                }
            } else {
                erroForm.texto = mensagem
            }
        }
    }

    Shortcut { sequence: "F2"; enabled: tela.visible && !confirmarExclusao.opened; onActivated: tela.limpar() }
    Shortcut { sequence: "Ctrl+S"; enabled: tela.visible && !confirmarExclusao.opened; onActivated: tela.salvar() }
    Shortcut { sequence: "F4"; enabled: tela.visible && tela.idAtual !== 0 && !confirmarExclusao.opened; onActivated: campoProduto.forceActiveFocus() }

    Rectangle { anchors.fill: parent; color: Theme.fundo }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        Card {
            Layout.fillHeight: true
            Layout.preferredWidth: Math.max(360, tela.width * 0.34)
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                RowLayout {
                    Text { text: "Fornecedores"; Layout.fillWidth: true; font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true; color: Theme.texto }
                    AppButton { text: "Novo (F2)"; onClicked: tela.limpar() }
                }
                Text {
                    visible: tela.terminal
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: "Terminal: mostra os fornecedores gravados nesta estação, não os da estação principal."
                    font.family: Theme.fonte; font.pointSize: Theme.texto10; color: "#9A4A00"
                }
                RowLayout {
                    Layout.fillWidth: true
                    AppTextField {
                        id: campoBusca
                        objectName: "campoBuscaFornecedor"
                        Layout.fillWidth: true
                        placeholderText: modoBusca.currentIndex === 1 ? "Produto ou código de barras" : "Nome, CNPJ ou contato"
                        onTextChanged: tela.recarregar()
                        Keys.onDownPressed: { listaF.forceActiveFocus(); if (listaF.currentIndex < 0) listaF.currentIndex = 0 }
                    }
                    AppComboBox { id: modoBusca; model: ["Dados", "Produto"]; Layout.preferredWidth: 120; onActivated: tela.recarregar() }
                }
                ListView {
                    id: listaF
                    objectName: "listaFornecedores"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: fornecedoresModel
                    currentIndex: -1
                    activeFocusOnTab: true
                    keyNavigationEnabled: true
                    ScrollBar.vertical: ScrollBar {}
                    Keys.onReturnPressed: if (currentIndex >= 0) tela.abrir(fornecedoresModel.get(currentIndex))
                    onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
                    Keys.onEnterPressed: if (currentIndex >= 0) tela.abrir(fornecedoresModel.get(currentIndex))
                    Keys.onEscapePressed: campoBusca.forceActiveFocus()
                    readonly property var pagina: tela
                    function escolher(i) { currentIndex = i; forceActiveFocus(); tela.abrir(fornecedoresModel.get(i)) }
                    delegate: Rectangle {
                        id: linha
                        required property int index
                        required property var model
                        readonly property var vista: ListView.view
                        readonly property var pagina: vista.pagina
                        width: ListView.view.width
                        height: 48
                        color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.16) : (index % 2 ? Theme.zebra : Theme.superficie)
                        border.width: ListView.isCurrentItem && ListView.view.activeFocus ? 2 : 0
                        border.color: Theme.foco
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 0
                            Text { text: linha.model.nome; Layout.fillWidth: true; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: Theme.texto }
                            Text { text: [linha.model.cnpj, linha.model.telefone, linha.model.contato].filter(function(s) { return s !== "" }).join("  ·  ") || " "; Layout.fillWidth: true; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: linha.pagina.cinza }
                        }
                        MouseArea { anchors.fill: parent; onClicked: linha.vista.escolher(linha.index) }
                    }
                    Text { anchors.centerIn: parent; visible: fornecedoresModel.count === 0; text: "Nenhum fornecedor encontrado."; font.family: Theme.fonte; font.pointSize: Theme.texto12; color: tela.cinza }
                }
            }
        }

        Card {
            Layout.fillHeight: true
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 6
                Text { text: tela.idAtual === 0 ? "Novo fornecedor" : "Fornecedor"; font.family: Theme.fonte; font.pointSize: Theme.titulo; font.bold: true; color: Theme.texto }
                GridLayout {
                    Layout.fillWidth: true
                    columns: 3
                    // Three equal columns whatever is typed: the form never shifts under the cursor.
                    columnSpacing: 10
                    rowSpacing: 2
                    Text { Layout.fillWidth: true; Layout.preferredWidth: 1; text: "Nome fantasia *"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    Text { Layout.fillWidth: true; Layout.preferredWidth: 1; text: "Razão social"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    Text { Layout.fillWidth: true; Layout.preferredWidth: 1; text: "CNPJ"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    AppTextField { id: campoNomeF; objectName: "campoNomeFornecedor"; Layout.fillWidth: true; Layout.preferredWidth: 1; onTextEdited: erroForm.texto = ""; onAccepted: tela.salvar() }
                    AppTextField { id: campoRazao; Layout.fillWidth: true; Layout.preferredWidth: 1; onTextEdited: erroForm.texto = ""; onAccepted: tela.salvar() }
                    AppTextField { id: campoCnpj; Layout.fillWidth: true; Layout.preferredWidth: 1; onTextEdited: erroForm.texto = ""; onAccepted: tela.salvar() }
                    Text { Layout.fillWidth: true; Layout.preferredWidth: 1; text: "Telefone"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    Text { Layout.fillWidth: true; Layout.preferredWidth: 1; text: "E-mail"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    Text { Layout.fillWidth: true; Layout.preferredWidth: 1; text: "Contato (vendedor)"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    AppTextField { id: campoTel; Layout.fillWidth: true; Layout.preferredWidth: 1; onTextEdited: erroForm.texto = ""; onAccepted: tela.salvar() }
                    AppTextField { id: campoEmail; Layout.fillWidth: true; Layout.preferredWidth: 1; onTextEdited: erroForm.texto = ""; onAccepted: tela.salvar() }
                    AppTextField { id: campoContato; Layout.fillWidth: true; Layout.preferredWidth: 1; onTextEdited: erroForm.texto = ""; onAccepted: tela.salvar() }
                    Text { Layout.fillWidth: true; Layout.preferredWidth: 1; text: "Endereço"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    Text { Layout.fillWidth: true; Layout.preferredWidth: 1; text: "Cidade"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    Text { Layout.fillWidth: true; Layout.preferredWidth: 1; text: "Observações"; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                    AppTextField { id: campoEnd; Layout.fillWidth: true; Layout.preferredWidth: 1; onTextEdited: erroForm.texto = ""; onAccepted: tela.salvar() }
                    AppTextField { id: campoCid; Layout.fillWidth: true; Layout.preferredWidth: 1; onTextEdited: erroForm.texto = ""; onAccepted: tela.salvar() }
                    AppTextField { id: campoObsF; Layout.fillWidth: true; Layout.preferredWidth: 1; onTextEdited: erroForm.texto = ""; onAccepted: tela.salvar() }
                }
                MensagemErro { id: erroForm; objectName: "erroFornecedor"; Layout.fillWidth: true }
                RowLayout {
                    Layout.fillWidth: true
                    Text { text: "Enter ou Ctrl+S salva"; Layout.fillWidth: true; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: tela.cinza }
                    AppButton { objectName: "botaoExcluirFornecedor"; text: "Excluir"; perigo: true; enabled: tela.idAtual !== 0; onClicked: tela.pedirExclusao() }
                    AppButton { text: "Salvar"; onClicked: tela.salvar() }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    spacing: 12
                    visible: tela.idAtual !== 0
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Text { text: "Produtos vinculados (" + produtosModel.count + ")"; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                        ListView {
                            objectName: "listaProdutosVinculados"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            clip: true
                            model: produtosModel
                            ScrollBar.vertical: ScrollBar {}
                            readonly property var pagina: tela
                            delegate: Rectangle {
                                id: prod
                                required property int index
                                required property var model
                                readonly property var vista: ListView.view
                                readonly property var pagina: vista.pagina
                                width: ListView.view.width
                                height: 36
                                color: index % 2 ? Theme.zebra : Theme.superficie
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 8
                                    anchors.rightMargin: 8
                                    Text { text: prod.model.nome; Layout.fillWidth: true; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                                    Text { text: "Est. " + prod.model.estoque; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: prod.pagina.cinza }
                                    Text { text: prod.pagina.dinheiro(prod.model.preco); Layout.preferredWidth: 80; horizontalAlignment: Text.AlignRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                                }
                            }
                            Text { anchors.centerIn: parent; visible: produtosModel.count === 0; text: "Nenhum produto vinculado."; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: tela.cinza }
                        }
                    }
                    ColumnLayout {
                        Layout.preferredWidth: parent.width * 0.5
                        Layout.fillHeight: true
                        Text { text: "Vincular produto (F4)"; font.family: Theme.fonte; font.pointSize: Theme.texto12; font.bold: true; color: Theme.texto }
                        AppTextField {
                            id: campoProduto
                            objectName: "campoProdutoVinculo"
                            Layout.fillWidth: true
                            placeholderText: "Nome ou código de barras, Enter busca"
                            onAccepted: { conFornecedores.buscar_produtos_vinculo(text); listaBusca.currentIndex = 0; listaBusca.forceActiveFocus() }
                        }
                        ListView {
                            id: listaBusca
                            objectName: "listaBuscaProdutos"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            clip: true
                            model: buscaProdutosModel
                            activeFocusOnTab: true
                            keyNavigationEnabled: true
                            ScrollBar.vertical: ScrollBar {}
                            // Enter only links and Delete only unlinks, so a second Enter never undoes the first.
                            Keys.onReturnPressed: if (currentIndex >= 0) { var p = buscaProdutosModel.get(currentIndex); if (p.fornecedor_id !== tela.idAtual) tela.vincular(p, false) }
                            Keys.onEnterPressed: if (currentIndex >= 0) { var p = buscaProdutosModel.get(currentIndex); if (p.fornecedor_id !== tela.idAtual) tela.vincular(p, false) }
                            Keys.onDeletePressed: if (currentIndex >= 0) { var p = buscaProdutosModel.get(currentIndex); if (p.fornecedor_id === tela.idAtual) tela.vincular(p, true) }
                            Keys.onEscapePressed: campoProduto.forceActiveFocus()
                            readonly property var pagina: tela
                            function escolher(i) { currentIndex = i; forceActiveFocus() }
                            delegate: Rectangle {
                                id: achado
                                required property int index
                                required property var model
                                readonly property var vista: ListView.view
                                readonly property var pagina: vista.pagina
                                width: ListView.view.width
                                height: 40
                                color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.16) : (index % 2 ? Theme.zebra : Theme.superficie)
                                border.width: ListView.isCurrentItem && ListView.view.activeFocus ? 2 : 0
                                border.color: Theme.foco
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 8
                                    anchors.rightMargin: 8
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 0
                                        Text { text: achado.model.nome; Layout.fillWidth: true; elide: Text.ElideRight; font.family: Theme.fonte; font.pointSize: Theme.texto10; color: Theme.texto }
                                        Text { text: achado.model.fornecedor !== "" ? "Fornecedor: " + achado.model.fornecedor : "Sem fornecedor"; font.family: Theme.fonte; font.pointSize: 9; color: achado.pagina.cinza }
                                    }
                                    Text { objectName: "teclaVinculo"; text: achado.model.fornecedor_id === achado.pagina.idAtual ? "Vinculado · Delete desvincula" : "Enter vincula"; font.family: Theme.fonte; font.pointSize: 9; color: achado.pagina.cinza }
                                }
                                MouseArea { anchors.fill: parent; onClicked: achado.vista.escolher(achado.index)
                                    onDoubleClicked: achado.pagina.vincular(achado.model, achado.model.fornecedor_id === achado.pagina.idAtual) }
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true; visible: tela.idAtual === 0 }
            }
        }
    }

    Dialog {
        id: confirmarExclusao
        objectName: "confirmarExclusaoFornecedor"
        property string nome: ""
        anchors.centerIn: parent
        modal: true
        width: Math.min(480, tela.width - 40)
        closePolicy: Popup.CloseOnEscape
        font.family: Theme.fonte
        font.pointSize: Theme.texto12
        title: "Excluir fornecedor"
        ColumnLayout {
            anchors.fill: parent
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "Excluir " + confirmarExclusao.nome + "? Um fornecedor com produtos vinculados não pode ser excluído."
                wrapMode: Text.WordWrap
                font.family: Theme.fonte
                font.pointSize: Theme.texto12
                color: Theme.texto
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 12
                AppButton {
                    id: botaoCancelarExclusao
                    objectName: "botaoCancelarExclusaoFornecedor"
                    text: "Cancelar (Esc)"
                    primario: false
                    onClicked: confirmarExclusao.close()
                }
                AppButton {
                    objectName: "botaoConfirmarExclusaoFornecedor"
                    text: "Excluir"
                    perigo: true
                    onClicked: {
                        confirmarExclusao.close()
                        tela.excluir()
                    }
                }
            }
        }
        onOpened: botaoCancelarExclusao.forceActiveFocus()
        onClosed: if (tela.visible) campoNomeF.forceActiveFocus()
    }

    Toast { id: toast; objectName: "toastFornecedor" }
}
