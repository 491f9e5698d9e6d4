import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pdv 1.0
import "../../components"

// Stock screen: the product table with search as you type and a category filter (inactive
// products listed apart), and the product form with its picture and change history.
FocusScope {
    id: pagina
    objectName: "estoquePage"

    property int produtoId: 0
    property string imagemHash: ""
    property string imagemPendente: ""
    property int categoriaFiltro: 0
    property bool salvando: false
    property var categorias: []
    // The category just created: chosen in the form once the new list arrives.
    property string categoriaNova: ""
    // The form's categories: "Sem categoria" first, for a product without one or with one that
    // no longer exists.
    property var opcoesCategoria: [{ id: 0, nome: "Sem categoria" }]
    // The stock count the form loaded (NaN for a new product): a save changes the stored count
    // only by the user's difference, so sales booked meanwhile stay counted.
    property real estoqueCarregado: NaN
    // The form's fields as loaded, to tell whether the user changed anything.
    property var formCarregado: ({})
    // Set by a save: the next list shows the saved product in the form again.
    property bool reabrirAposSalvar: false
    // The category of the product the form shows, chosen again when the categories arrive.
    property var categoriaDoForm: 1
    // A terminal's catalogue holds only the active products.
    readonly property bool terminal: conEstoque.eh_terminal()
    property var fornecedores: []
    property bool exportando: false
    property bool buscandoWeb: false
    property bool baixandoWeb: false
    property bool buscaCancelada: false
    // Bumped whenever the form shows another product or a new one: a download started for a new
    // product's form is kept only while that same form is open.
    property int formSerial: 0
    property int downloadSerial: -1

    function numero(texto) {
        var t = String(texto).trim().replace(/\s/g, "")
        if (t.indexOf(",") >= 0)
            t = t.replace(/\./g, "").replace(",", ".")
        if (t === "")
            return 0
        if (!/^-?\d*\.?\d+$/.test(t) && !/^-?\d+\.?$/.test(t))
            return NaN
        return Number(t)
    }
    function dinheiro(v) {
        return Theme.dinheiro(v)
    }
    function quantidade(v) {
        var n = Number(v || 0)
        return String(Math.round(n * 10000) / 10000).replace(".", ",")
    }
    function buscar() {
        conEstoque.buscar_produtos(campoBusca.text, pagina.categoriaFiltro)
    }
    function indiceDe(lista, id) {
        for (var i = 0; i < lista.length; ++i)
            if (Number(lista[i].id) === Number(id))
                return i
        return 0
    }
    // A picture chosen for a new product and never saved: a downloaded file is removed.
    function descartarPendente() {
        if (imagemPendente !== "")
            conEstoque.descartar_imagem_baixada(imagemPendente)
        imagemPendente = ""
    }
    function novoProduto() {
        formSerial = formSerial + 1
        produtoId = 0
        imagemHash = ""
        descartarPendente()
        campoNome.text = ""
        campoCodigo.text = ""
        campoPreco.text = ""
        campoCusto.text = ""
        campoEstoque.text = ""
        campoMinimo.text = "5"
        campoUnidade.text = "UN"
        comboTipo.currentIndex = 0
        categoriaDoForm = 1
        comboCategoria.currentIndex = indiceDe(opcoesCategoria, 1)
        comboFornecedor.currentIndex = 0
        checkAtivo.checked = true
        estoqueCarregado = NaN
        formCarregado = camposDoForm()
        erroForm.texto = ""
        historicoModel.clear()
        campoNome.forceActiveFocus()
    }
    function camposDoForm() {
        return { nome: campoNome.text, codigo: campoCodigo.text, preco: campoPreco.text, custo: campoCusto.text,
                 estoque: campoEstoque.text, minimo: campoMinimo.text, unidade: campoUnidade.text,
                 tipo: comboTipo.currentIndex, categoria: comboCategoria.currentIndex,
                 fornecedor: comboFornecedor.currentIndex, ativo: checkAtivo.checked }
    }
    function formAlterado() {
        var agora = camposDoForm()
        for (var k in agora)
            if (agora[k] !== formCarregado[k])
                return true
        return false
    }
    // A new list (after a save, a sale or another station's change) refreshes the product the
    // form shows: all of it while the user changed nothing, else only a stock count left as loaded.
    function atualizarMostrado(lista) {
        var reabrir = reabrirAposSalvar
        reabrirAposSalvar = false
        if (produtoId <= 0)
            return
        for (var i = 0; i < lista.length; ++i) {
            var p = lista[i]
            if (Number(p.id) !== produtoId)
                continue
            imagemHash = p.imagem_hash || ""
            if (reabrir || !formAlterado()) {
                mostrarProduto(p)
            } else if (campoEstoque.text === formCarregado.estoque) {
                campoEstoque.text = quantidade(p.estoque)
                estoqueCarregado = Number(p.estoque)
                var f = formCarregado
                f.estoque = campoEstoque.text
                formCarregado = f
            }
            return
        }
    }
    function abrirProduto(p) {
        formSerial = formSerial + 1
        descartarPendente()
        mostrarProduto(p)
        conEstoque.buscar_historico_produto(produtoId)
    }
    function mostrarProduto(p) {
        produtoId = Number(p.id)
        imagemHash = p.imagem_hash || ""
        campoNome.text = p.nome
        campoCodigo.text = p.codigo
        campoPreco.text = Theme.numero(p.preco, 2)
        campoCusto.text = Theme.numero(p.custo || 0, 2)
        campoEstoque.text = quantidade(p.estoque)
        campoMinimo.text = String(p.estoque_minimo || 0)
        campoUnidade.text = p.unidade
        comboTipo.currentIndex = p.tipo === "SERVICO" ? 1 : 0
        categoriaDoForm = p.categoria_id
        comboCategoria.currentIndex = indiceDe(opcoesCategoria, p.categoria_id)
        comboFornecedor.currentIndex = indiceDe(fornecedores, p.fornecedor_id)
        checkAtivo.checked = p.ativo
        estoqueCarregado = Number(p.estoque || 0)
        formCarregado = camposDoForm()
        erroForm.texto = ""
    }
    function salvar() {
        if (salvando)
            return
        var preco = numero(campoPreco.text)
        var custo = numero(campoCusto.text)
        var estoque = numero(campoEstoque.text)
        var minimo = numero(campoMinimo.text)
        var erro = ""
        if (campoNome.text.trim() === "")
            erro = "Informe o nome do produto."
        else if (isNaN(preco) || preco < 0)
            erro = "Preço inválido: use um valor como 12,50."
        else if (isNaN(custo) || custo < 0)
            erro = "Custo inválido: use um valor como 8,00."
        else if (isNaN(estoque) || estoque < 0)
            erro = "Estoque inválido: use um número maior ou igual a zero."
        else if (isNaN(minimo) || minimo < 0 || Math.floor(minimo) !== minimo)
            erro = "Estoque mínimo inválido: use um número inteiro."
        erroForm.texto = erro
        if (erro !== "")
            return
        salvando = true
        var cat = Number(opcoesCategoria[comboCategoria.currentIndex].id)
        var forn = fornecedores.length > 0 ? Number(fornecedores[comboFornecedor.currentIndex].id) : 0
        conEstoque.salvar_produto(campoNome.text.trim(), campoCodigo.text, preco, estoque, custo, minimo,
                                  campoUnidade.text.trim() === "" ? "UN" : campoUnidade.text.trim(),
                                  checkAtivo.checked, comboTipo.currentIndex === 1 ? "SERVICO" : "PRODUTO",
                                  cat, forn, produtoId, produtoId > 0 ? estoqueCarregado : NaN)
    }
    // A picture chosen in the file dialog: stored at once for a saved product, else kept until
    // the product is saved.
    function anexarImagem(caminho) {
        if (produtoId > 0) {
            if (conEstoque.set_imagem_produto(produtoId, caminho))
                imagemHash = conEstoque.obter_hash_imagem(produtoId)
        } else {
            descartarPendente()
            imagemPendente = String(caminho)
        }
    }

    Component.onCompleted: {
        conEstoque.carregar_categorias()
        conEstoque.carregar_fornecedores()
        buscar()
        novoProduto()
        campoBusca.forceActiveFocus()
    }

    RowModel {
        id: produtosModel
        objectName: "produtosModel"
        keyRole: "id"
    }
    RowModel {
        id: historicoModel
        objectName: "historicoModel"
    }

    Connections {
        target: conEstoque
        function onListaProdutosAtualizada(lista) {
            produtosModel.setRows(lista)
            pagina.atualizarMostrado(lista)
        }
        function onListaCategoriasAtualizada(lista) {
            var alterado = pagina.formAlterado()
            var atual = alterado ? pagina.opcoesCategoria[comboCategoria.currentIndex].id : pagina.categoriaDoForm
            var filtro = pagina.categoriaFiltro
            pagina.categorias = lista
            var doForm = [{ id: 0, nome: "Sem categoria" }]
            for (var i = 0; i < lista.length; ++i)
                doForm.push(lista[i])
            pagina.opcoesCategoria = doForm
            comboCategoria.currentIndex = indiceDe(pagina.opcoesCategoria, atual)
            for (var c = 0; pagina.categoriaNova !== "" && c < doForm.length; ++c) {
                if (String(doForm[c].nome).toLowerCase() === pagina.categoriaNova.toLowerCase()) {
                    comboCategoria.currentIndex = c
                    pagina.categoriaNova = ""
                }
            }
            if (!alterado) {
                var f = pagina.formCarregado
                f.categoria = comboCategoria.currentIndex
                pagina.formCarregado = f
            }
            var opcoes = [{ id: 0, nome: "Todas as categorias" }].concat(lista)
            comboFiltro.model = opcoes
            comboFiltro.currentIndex = indiceDe(opcoes, filtro)
        }
        function onListaFornecedoresAtualizada(lista) {
            var alterado = pagina.formAlterado()
            var atual = pagina.fornecedores.length > 0 ? pagina.fornecedores[comboFornecedor.currentIndex].id : 0
            pagina.fornecedores = [{ id: 0, nome: "Nenhum" }].concat(lista)
            comboFornecedor.currentIndex = indiceDe(pagina.fornecedores, atual)
            if (!alterado) {
                var f = pagina.formCarregado
                f.fornecedor = comboFornecedor.currentIndex
                pagina.formCarregado = f
            }
            pagina.selecionarFornecedorNovo()
        }
        function onOperacaoConcluida(ok, mensagem) {
            pagina.salvando = false
            if (pagina.exportando) {
                pagina.exportando = false
                toast.mostrar(mensagem, ok)
                return
            }
            if (ok)
                toast.mostrar(mensagem, true)
            else
                erroForm.texto = mensagem
        }
        function onImagensWebEncontradas(lista) {
            if (pagina.buscaCancelada)
                return
            pagina.buscandoWeb = false
            resultadosWeb.model = lista
            erroWeb.texto = lista.length === 0 ? "Nenhuma imagem encontrada. Tente outras palavras." : ""
            if (lista.length > 0)
                resultadosWeb.forceActiveFocus()
        }
        // The download goes to the product it was started for, whatever the form shows now.
        function onImagemBaixadaWeb(ok, caminho, produto) {
            if (pagina.buscaCancelada) {
                if (ok)
                    conEstoque.descartar_imagem_baixada(caminho)
                return
            }
            pagina.baixandoWeb = false
            if (!ok) {
                erroWeb.texto = "Não foi possível baixar esta imagem. Escolha outra."
                return
            }
            popupWeb.close()
            if (produto > 0) {
                if (conEstoque.set_imagem_produto(produto, caminho) && produto === pagina.produtoId)
                    pagina.imagemHash = conEstoque.obter_hash_imagem(produto)
            } else if (pagina.produtoId === 0 && pagina.formSerial === pagina.downloadSerial) {
                pagina.descartarPendente()
                pagina.imagemPendente = caminho
            } else {
                conEstoque.descartar_imagem_baixada(caminho)
            }
        }
        function onProdutoSalvo(ok, id) {
            pagina.salvando = false
            if (!ok)
                return
            pagina.produtoId = id
            pagina.reabrirAposSalvar = true
            if (pagina.imagemPendente !== "") {
                var caminho = pagina.imagemPendente
                pagina.imagemPendente = ""
                if (conEstoque.set_imagem_produto(id, caminho))
                    pagina.imagemHash = conEstoque.obter_hash_imagem(id)
            }
            conEstoque.buscar_historico_produto(id)
        }
        function onHistoricoProdutoEncontrado(lista) {
            historicoModel.setRows(lista)
        }
        function onFornecedorRapidoCriado(ok, msg, id, nome) {
            if (ok) {
                popupFornecedor.close()
                toast.mostrar(msg, true)
                pagina.fornecedorNovoId = id
                pagina.selecionarFornecedorNovo()
            } else {
                erroFornecedor.texto = msg
            }
        }
    }
    // A supplier created on the spot is chosen once it is in the list (on a terminal the list
    // arrives after the confirmation).
    property int fornecedorNovoId: 0
    function selecionarFornecedorNovo() {
        if (fornecedorNovoId <= 0)
            return
        var i = indiceDe(fornecedores, fornecedorNovoId)
        if (Number(fornecedores[i].id) === fornecedorNovoId) {
            comboFornecedor.currentIndex = i
            fornecedorNovoId = 0
        }
    }

    Timer {
        id: atrasoBusca
        interval: 150
        onTriggered: pagina.buscar()
    }

    Shortcut {
        sequence: "Ctrl+F"
        enabled: pagina.visible
        onActivated: campoBusca.forceActiveFocus()
    }
    Shortcut {
        sequence: "Ctrl+N"
        enabled: pagina.visible
        onActivated: pagina.novoProduto()
    }
    Shortcut {
        sequence: "Ctrl+S"
        enabled: pagina.visible
        onActivated: pagina.salvar()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.fundo
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        // ---- Product table ----
        Card {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    AppTextField {
                        id: campoBusca
                        objectName: "campoBusca"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 200
                        placeholderText: "Nome ou código (Ctrl+F)"
                        onTextChanged: atrasoBusca.restart()
                        Keys.onDownPressed: {
                            lista.forceActiveFocus()
                            if (lista.currentIndex < 0 && lista.count > 0)
                                lista.currentIndex = 0
                        }
                        Keys.onReturnPressed: {
                            atrasoBusca.stop()
                            pagina.buscar()
                        }
                    }
                    AppButton {
                        objectName: "botaoExportarTabela"
                        text: pagina.exportando ? "Exportando…" : "Exportar tabela de preços…"
                        primario: false
                        enabled: !pagina.exportando
                        onClicked: {
                            popupTabela.open()
                            campoTituloTabela.forceActiveFocus()
                        }
                    }
                    AppComboBox {
                        id: comboFiltro
                        objectName: "comboFiltro"
                        Layout.preferredWidth: 200
                        textRole: "nome"
                        model: [{ id: 0, nome: "Todas as categorias" }]
                        onActivated: {
                            pagina.categoriaFiltro = Number(model[currentIndex].id)
                            pagina.buscar()
                        }
                    }
                }

                // Header of the table.
                Rectangle {
                    Layout.fillWidth: true
                    height: 34
                    color: Theme.texto
                    radius: Theme.raio
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 8
                        Repeater {
                            model: [["Código", 110], ["Produto", -1], ["Categoria", 90], ["Preço", 80],
                                ["Estoque", 60], ["Situação", 100]]
                            Text {
                                required property var modelData
                                text: modelData[0]
                                color: "white"
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                font.bold: true
                                Layout.preferredWidth: modelData[1] > 0 ? modelData[1] : 100
                                Layout.fillWidth: modelData[1] < 0
                                horizontalAlignment: (modelData[0] === "Preço" || modelData[0] === "Estoque")
                                                     ? Text.AlignRight : Text.AlignLeft
                            }
                        }
                    }
                }

                ListView {
                    id: lista
                    objectName: "listaProdutos"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: produtosModel
                    currentIndex: -1
                    keyNavigationEnabled: true
                    activeFocusOnTab: true
                    reuseItems: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { }
                    Keys.onReturnPressed: if (currentIndex >= 0) pagina.abrirProduto(produtosModel.get(currentIndex))
                    Keys.onEnterPressed: if (currentIndex >= 0) pagina.abrirProduto(produtosModel.get(currentIndex))
                    function ativoEm(i) { return ativoDe(produtosModel.get(i)) }
                    function ativoDe(produto) { return produto.ativo }
                    function dinheiro(v) { return pagina.dinheiro(v) }
                    function quantidade(v) { return pagina.quantidade(v) }
                    function escolher(i) {
                        currentIndex = i
                        forceActiveFocus()
                        pagina.abrirProduto(produtosModel.get(i))
                    }

                    delegate: Rectangle {
                        id: linha
                        required property int index
                        readonly property var vista: ListView.view
                        required property var id
                        required property string nome
                        required property string codigo
                        required property var preco
                        required property var estoque
                        required property var estoque_minimo
                        required property bool ativo
                        required property string categoria_nome
                        required property string tipo
                        readonly property bool baixo: ativo && tipo !== "SERVICO"
                                                      && Number(estoque) <= Number(estoque_minimo)
                        // Inactive products come after the active ones, under a header of their own.
                        readonly property bool primeiroInativo: !ativo
                                                                && (index === 0 || linha.vista.ativoEm(index - 1))
                        width: ListView.view.width
                        height: 36 + (primeiroInativo ? 30 : 0)
                        color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.18)
                                                      : (index % 2 ? Theme.zebra : Theme.superficie)
                        border.width: ListView.isCurrentItem && ListView.view.activeFocus ? 2 : 0
                        border.color: Theme.foco
                        Rectangle {
                            visible: linha.primeiroInativo
                            width: parent.width
                            height: 30
                            color: Theme.borda
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                x: 10
                                text: "Produtos inativos"
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                font.bold: true
                                color: Theme.texto
                            }
                        }
                        RowLayout {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: 36
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 8
                            Text {
                                text: linha.codigo
                                Layout.preferredWidth: 110
                                elide: Text.ElideRight
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                color: linha.ativo ? Theme.texto : "#5F6B6D"
                            }
                            Text {
                                text: linha.nome
                                Layout.fillWidth: true
                                Layout.preferredWidth: 100
                                elide: Text.ElideRight
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                font.bold: true
                                color: linha.ativo ? Theme.texto : "#5F6B6D"
                            }
                            Text {
                                text: linha.categoria_nome
                                Layout.preferredWidth: 90
                                elide: Text.ElideRight
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                color: "#5F6B6D"
                            }
                            Text {
                                text: linha.vista.dinheiro(linha.preco)
                                Layout.preferredWidth: 80
                                horizontalAlignment: Text.AlignRight
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                color: Theme.texto
                            }
                            Text {
                                text: linha.tipo === "SERVICO" ? "—" : linha.vista.quantidade(linha.estoque)
                                Layout.preferredWidth: 60
                                horizontalAlignment: Text.AlignRight
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                font.bold: linha.baixo
                                color: linha.baixo ? "#A93226" : Theme.texto
                            }
                            Rectangle {
                                Layout.preferredWidth: 100
                                Layout.preferredHeight: 22
                                radius: 11
                                color: !linha.ativo ? Theme.borda : (linha.baixo ? "#FADBD8" : "transparent")
                                Text {
                                    anchors.centerIn: parent
                                    text: !linha.ativo ? "Inativo" : (linha.baixo ? "Estoque baixo" : "")
                                    font.family: Theme.fonte
                                    font.pointSize: 9
                                    font.bold: true
                                    color: linha.baixo ? "#A93226" : Theme.texto
                                }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: linha.vista.escolher(linha.index)
                        }
                    }
                }
                Text {
                    text: produtosModel.count + (produtosModel.count === 1 ? " produto" : " produtos")
                          + "  ·  Enter abre o produto  ·  Ctrl+N novo  ·  Ctrl+S salvar"
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: "#5F6B6D"
                }
            }
        }

        // ---- Product form ----
        Card {
            Layout.preferredWidth: Math.min(540, Math.max(400, pagina.width * 0.36))
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8

            SeguirFoco { vista: rolagem }
            ScrollView {
                id: rolagem
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                clip: true

                ColumnLayout {
                    width: rolagem.availableWidth
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: pagina.produtoId > 0 ? "Produto nº " + pagina.produtoId : "Novo produto"
                            font.family: Theme.fonte
                            font.pointSize: Theme.titulo
                            font.bold: true
                            color: Theme.texto
                        }
                        AppButton {
                            objectName: "botaoNovo"
                            text: "Novo (Ctrl+N)"
                            primario: false
                            onClicked: pagina.novoProduto()
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Rectangle {
                            Layout.preferredWidth: 96
                            Layout.preferredHeight: 96
                            color: Theme.zebra
                            border.color: "#9AA5A6"
                            radius: Theme.raio
                            Image {
                                id: imagemProduto
                                objectName: "imagemProduto"
                                anchors.fill: parent
                                anchors.margins: 4
                                fillMode: Image.PreserveAspectFit
                                asynchronous: true
                                cache: true
                                sourceSize.width: 240
                                sourceSize.height: 240
                                source: pagina.imagemPendente !== ""
                                        ? (pagina.imagemPendente.indexOf("file:") === 0 ? pagina.imagemPendente
                                                                                        : "file://" + pagina.imagemPendente)
                                        : (pagina.produtoId > 0 && pagina.imagemHash !== ""
                                           ? "image://produto/" + pagina.produtoId + "?hash=" + pagina.imagemHash : "")
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: imagemProduto.source == ""
                                text: "Sem foto"
                                font.family: Theme.fonte
                                font.pointSize: Theme.texto10
                                color: "#5F6B6D"
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            AppButton {
                                objectName: "botaoImagem"
                                Layout.fillWidth: true
                                text: "Escolher foto…"
                                primario: false
                                onClicked: dialogoImagem.open()
                            }
                            AppButton {
                                objectName: "botaoBuscarWeb"
                                Layout.fillWidth: true
                                text: "Buscar imagem na web…"
                                primario: false
                                onClicked: {
                                    erroWeb.texto = ""
                                    campoBuscaWeb.text = campoNome.text
                                    popupWeb.open()
                                    campoBuscaWeb.forceActiveFocus()
                                }
                            }
                            AppButton {
                                objectName: "botaoRemoverImagem"
                                Layout.fillWidth: true
                                text: "Remover foto"
                                primario: false
                                enabled: pagina.imagemPendente !== "" || (pagina.produtoId > 0 && pagina.imagemHash !== "")
                                onClicked: {
                                    if (pagina.imagemPendente !== "")
                                        pagina.descartarPendente()
                                    else if (conEstoque.remover_imagem_produto(pagina.produtoId))
                                        pagina.imagemHash = ""
                                }
                            }
                        }
                    }

                    Rotulo { text: "Nome *" }
                    AppTextField {
                        id: campoNome
                        objectName: "campoNome"
                        Layout.fillWidth: true
                        maximumLength: 200
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            Rotulo { text: "Código de barras" }
                            AppTextField { id: campoCodigo; objectName: "campoCodigo"; Layout.fillWidth: true }
                        }
                        ColumnLayout {
                            Layout.preferredWidth: 90
                            Rotulo { text: "Unidade" }
                            AppTextField { id: campoUnidade; objectName: "campoUnidade"; Layout.fillWidth: true; text: "UN" }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            Rotulo { text: "Preço de venda (R$) *" }
                            AppTextField { id: campoPreco; objectName: "campoPreco"; Layout.fillWidth: true; placeholderText: "0,00" }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Rotulo { text: "Custo (R$)" }
                            AppTextField { id: campoCusto; objectName: "campoCusto"; Layout.fillWidth: true; placeholderText: "0,00" }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            Rotulo { text: "Estoque" }
                            AppTextField { id: campoEstoque; objectName: "campoEstoque"; Layout.fillWidth: true; placeholderText: "0" }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Rotulo { text: "Estoque mínimo" }
                            AppTextField { id: campoMinimo; objectName: "campoMinimo"; Layout.fillWidth: true; text: "5" }
                        }
                        ColumnLayout {
                            Layout.preferredWidth: 130
                            Rotulo { text: "Tipo" }
                            AppComboBox {
                                id: comboTipo
                                objectName: "comboTipo"
                                Layout.fillWidth: true
                                model: ["Produto", "Serviço"]
                            }
                        }
                    }
                    Rotulo { text: "Categoria" }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        AppComboBox {
                            id: comboCategoria
                            objectName: "comboCategoria"
                            Layout.fillWidth: true
                            textRole: "nome"
                            model: pagina.opcoesCategoria
                        }
                        AppTextField {
                            id: campoNovaCategoria
                            objectName: "campoNovaCategoria"
                            Layout.preferredWidth: 130
                            placeholderText: "Nova categoria"
                            Keys.onReturnPressed: botaoCategoria.clicked()
                        }
                        AppButton {
                            id: botaoCategoria
                            objectName: "botaoCategoria"
                            implicitWidth: 44
                            text: "+"
                            primario: false
                            onClicked: {
                                if (campoNovaCategoria.text.trim() === "") {
                                    erroForm.texto = "Digite o nome da nova categoria."
                                    return
                                }
                                pagina.categoriaNova = campoNovaCategoria.text.trim()
                                conEstoque.adicionar_categoria(campoNovaCategoria.text.trim())
                                campoNovaCategoria.text = ""
                            }
                        }
                    }
                    Rotulo { text: "Fornecedor" }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        AppComboBox {
                            id: comboFornecedor
                            objectName: "comboFornecedor"
                            Layout.fillWidth: true
                            textRole: "nome"
                            model: pagina.fornecedores
                        }
                        AppButton {
                            text: "Novo fornecedor…"
                            primario: false
                            onClicked: {
                                erroFornecedor.texto = ""
                                popupFornecedor.open()
                                campoFornNome.forceActiveFocus()
                            }
                        }
                    }
                    AppCheckBox {
                        id: checkAtivo
                        objectName: "checkAtivo"
                        text: "Ativo (aparece no caixa)"
                        checked: true
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        Text {
                            Layout.fillWidth: true
                            text: "Histórico de alterações"
                            font.family: Theme.fonte
                            font.pointSize: Theme.texto12
                            font.bold: true
                            color: Theme.texto
                        }
                        AppButton {
                            objectName: "botaoExportarHistorico"
                            text: "Exportar histórico…"
                            primario: false
                            enabled: pagina.produtoId > 0 && !pagina.exportando
                            onClicked: dialogoHistorico.open()
                        }
                    }
                    Text {
                        visible: historicoModel.count === 0
                        text: pagina.produtoId > 0 ? "Nenhuma alteração registrada." : "Salve o produto para ver o histórico."
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        color: "#5F6B6D"
                    }
                    ListView {
                        id: listaHistorico
                        objectName: "listaHistorico"
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(contentHeight, 260)
                        clip: true
                        model: historicoModel
                        interactive: contentHeight > height
                        delegate: Rectangle {
                            id: itemHistorico
                            required property int index
                            required property var data_hora
                            required property var operador
                            required property var evento
                            required property var detalhes
                            width: ListView.view.width
                            height: colHist.implicitHeight + 10
                            color: index % 2 ? Theme.zebra : Theme.superficie
                            ColumnLayout {
                                id: colHist
                                x: 6
                                y: 5
                                width: parent.width - 12
                                spacing: 2
                                Text {
                                    text: (itemHistorico.evento || "") + "  ·  " + (itemHistorico.data_hora || "") + "  ·  "
                                          + (itemHistorico.operador || "")
                                    font.family: Theme.fonte
                                    font.pointSize: Theme.texto10
                                    font.bold: true
                                    color: Theme.texto
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: itemHistorico.detalhes || ""
                                    textFormat: Text.PlainText
                                    wrapMode: Text.WordWrap
                                    font.family: Theme.fonte
                                    font.pointSize: Theme.texto10
                                    color: "#5F6B6D"
                                }
                            }
                        }
                    }
                }
            }
                    MensagemErro {
                    id: erroForm
                    objectName: "erroForm"
                    Layout.fillWidth: true
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    AppButton {
                        id: botaoSalvar
                        objectName: "botaoSalvar"
                        Layout.fillWidth: true
                        text: pagina.salvando ? "Salvando…" : "Salvar (Ctrl+S)"
                        enabled: !pagina.salvando
                        onClicked: pagina.salvar()
                    }
                    AppButton {
                        objectName: "botaoExcluir"
                        text: "Excluir…"
                        perigo: true
                        enabled: pagina.produtoId > 0
                        onClicked: {
                            popupExcluir.open()
                            botaoCancelarExclusao.forceActiveFocus()
                        }
                    }
                }

            }
        }
    }

    component Rotulo: Text {
        font.family: Theme.fonte
        font.pointSize: Theme.texto10
        color: Theme.texto
        Layout.topMargin: 2
    }

    SeletorArquivo {
        id: dialogoImagem
        title: "Escolher foto do produto"
        nameFilters: ["Imagens (*.png *.jpg *.jpeg *.bmp *.gif *.webp)", "Todos os arquivos (*)"]
        onAccepted: pagina.anexarImagem(String(selectedFile))
    }

    Popup {
        id: popupExcluir
        anchors.centerIn: parent
        modal: true
        padding: 20
        background: Rectangle { color: Theme.superficie; radius: Theme.raio; border.color: Theme.borda }
        ColumnLayout {
            spacing: 12
            Text {
                text: "Excluir \"" + campoNome.text + "\"?\nUm produto já vendido fica inativo em vez de ser apagado."
                font.family: Theme.fonte
                font.pointSize: Theme.texto12
                color: Theme.texto
            }
            RowLayout {
                spacing: 8
                AppButton {
                    id: botaoCancelarExclusao
                    text: "Cancelar"
                    primario: false
                    onClicked: popupExcluir.close()
                    Keys.onEscapePressed: popupExcluir.close()
                }
                AppButton {
                    objectName: "botaoConfirmarExclusao"
                    text: "Excluir"
                    perigo: true
                    onClicked: {
                        popupExcluir.close()
                        conEstoque.excluir_produto(pagina.produtoId)
                        pagina.novoProduto()
                    }
                }
            }
        }
    }

    Popup {
        id: popupFornecedor
        anchors.centerIn: parent
        modal: true
        padding: 20
        width: 420
        background: Rectangle { color: Theme.superficie; radius: Theme.raio; border.color: Theme.borda }
        ColumnLayout {
            width: parent.width
            spacing: 6
            Text {
                text: "Novo fornecedor"
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
            }
            Rotulo { text: "Nome fantasia *" }
            AppTextField { id: campoFornNome; Layout.fillWidth: true }
            Rotulo { text: "CNPJ" }
            AppTextField { id: campoFornCnpj; Layout.fillWidth: true }
            Rotulo { text: "Telefone" }
            AppTextField { id: campoFornTel; Layout.fillWidth: true }
            MensagemErro { id: erroFornecedor; Layout.fillWidth: true }
            RowLayout {
                spacing: 8
                AppButton {
                    text: "Cancelar"
                    primario: false
                    onClicked: popupFornecedor.close()
                }
                AppButton {
                    text: "Criar fornecedor"
                    onClicked: conEstoque.salvar_fornecedor_rapido(campoFornNome.text, campoFornCnpj.text, campoFornTel.text)
                }
            }
        }
    }


    SeletorArquivo {
        id: dialogoHistorico
        title: "Salvar histórico do produto"
        modo: SeletorArquivo.Salvar
        defaultSuffix: "pdf"
        nomeSugerido: "historico_produto_" + pagina.produtoId + ".pdf"
        nameFilters: ["PDF (*.pdf)", "Imagem PNG (*.png)", "Imagem JPEG (*.jpg)"]
        onAccepted: {
            pagina.exportando = true
            conEstoque.exportar_historico_produto(pagina.produtoId, String(selectedFile), campoNome.text)
        }
    }

    SeletorArquivo {
        id: dialogoTabela
        title: "Salvar tabela de preços"
        modo: SeletorArquivo.Salvar
        defaultSuffix: "pdf"
        nomeSugerido: "tabela_de_precos.pdf"
        nameFilters: ["PDF (*.pdf)", "Imagem PNG (*.png)", "Imagem JPEG (*.jpg)"]
        onAccepted: pagina.exportarTabela(String(selectedFile))
    }

    // Options of the price table, then the file dialog.
    function opcoesTabela() {
        const texto = (colCodigo.checked ? " codigo" : "") + (colUnidade.checked ? " unidade" : "")
                      + (colEstoque.checked ? " estoque" : "") + (colCusto.checked ? " custo" : "")
                      + (colPreco.checked ? " preco" : "")
        const colunas = texto.trim() === "" ? [] : texto.trim().split(" ")
        var cat = comboCatTabela.currentIndex > 0 ? Number(categorias[comboCatTabela.currentIndex - 1].id) : 0
        return { titulo: campoTituloTabela.text.trim() === "" ? "TABELA DE PREÇOS" : campoTituloTabela.text,
                 colunas: colunas, cat_id: cat, apenas_ativos: pagina.terminal || checkAtivos.checked,
                 estoque_baixo: checkBaixo.checked }
    }
    function exportarTabela(url) {
        pagina.exportando = true
        conEstoque.exportar_tabela_precos(url, opcoesTabela())
    }

    Popup {
        id: popupTabela
        objectName: "popupTabela"
        anchors.centerIn: parent
        modal: true
        padding: 20
        width: 460
        background: Rectangle { color: Theme.superficie; radius: Theme.raio; border.color: Theme.borda }
        ColumnLayout {
            width: parent.width
            spacing: 6
            Text {
                text: "Exportar tabela de preços"
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
            }
            Rotulo { text: "Título" }
            AppTextField { id: campoTituloTabela; Layout.fillWidth: true; text: "TABELA DE PREÇOS" }
            Rotulo { text: "Colunas (o nome do produto sempre aparece)" }
            GridLayout {
                columns: 3
                AppCheckBox { id: colCodigo; text: "Código" }
                AppCheckBox { id: colUnidade; text: "Unidade" }
                AppCheckBox { id: colEstoque; text: "Estoque" }
                AppCheckBox { id: colCusto; text: "Custo" }
                AppCheckBox { id: colPreco; text: "Preço de venda"; checked: true }
            }
            Rotulo { text: "Categoria" }
            AppComboBox {
                id: comboCatTabela
                Layout.fillWidth: true
                textRole: "nome"
                model: comboFiltro.model
            }
            AppCheckBox {
                id: checkAtivos
                objectName: "checkAtivos"
                text: "Somente produtos ativos"
                checked: true
                // A terminal's copy of the catalogue holds only the active products.
                enabled: !pagina.terminal
            }
            AppCheckBox { id: checkBaixo; text: "Somente estoque baixo (no mínimo ou abaixo)" }
            RowLayout {
                spacing: 8
                AppButton {
                    text: "Cancelar"
                    primario: false
                    onClicked: popupTabela.close()
                }
                AppButton {
                    text: "Escolher arquivo e exportar…"
                    onClicked: {
                        popupTabela.close()
                        dialogoTabela.open()
                    }
                }
            }
        }
    }

    // Web picture search: results as thumbnails; Enter or a click downloads and attaches one.
    Popup {
        id: popupWeb
        objectName: "popupWeb"
        anchors.centerIn: parent
        modal: true
        padding: 20
        width: Math.min(pagina.width - 40, 860)
        height: Math.min(pagina.height - 40, 620)
        onClosed: {
            conEstoque.cancelar_download_web()
            pagina.buscaCancelada = true
            pagina.buscandoWeb = false
            pagina.baixandoWeb = false
        }
        background: Rectangle { color: Theme.superficie; radius: Theme.raio; border.color: Theme.borda }
        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Text {
                text: "Buscar imagem na web"
                font.family: Theme.fonte
                font.pointSize: Theme.titulo
                font.bold: true
                color: Theme.texto
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                AppTextField {
                    id: campoBuscaWeb
                    objectName: "campoBuscaWeb"
                    Layout.fillWidth: true
                    placeholderText: "Palavras para a busca"
                    Keys.onReturnPressed: botaoBuscaWeb.clicked()
                    Keys.onEscapePressed: popupWeb.close()
                }
                AppButton {
                    id: botaoBuscaWeb
                    text: pagina.buscandoWeb ? "Buscando…" : "Buscar"
                    enabled: !pagina.buscandoWeb && !pagina.baixandoWeb && campoBuscaWeb.text.trim() !== ""
                    onClicked: {
                        pagina.buscaCancelada = false
                        pagina.buscandoWeb = true
                        erroWeb.texto = ""
                        resultadosWeb.model = []
                        conEstoque.pesquisar_imagens_web(campoBuscaWeb.text)
                    }
                }
                AppButton {
                    text: "Cancelar"
                    primario: false
                    onClicked: popupWeb.close()
                }
            }
            RowLayout {
                visible: pagina.buscandoWeb || pagina.baixandoWeb
                BusyIndicator { running: parent.visible; implicitWidth: 32; implicitHeight: 32 }
                Text {
                    text: pagina.baixandoWeb ? "Baixando a imagem escolhida…" : "Buscando imagens…"
                    font.family: Theme.fonte
                    font.pointSize: Theme.texto10
                    color: Theme.texto
                }
            }
            MensagemErro { id: erroWeb; Layout.fillWidth: true }
            GridView {
                id: resultadosWeb
                objectName: "resultadosWeb"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                cellWidth: 160
                cellHeight: 150
                keyNavigationEnabled: true
                activeFocusOnTab: true
                model: []
                function escolher(i) {
                    if (i < 0 || pagina.baixandoWeb)
                        return
                    pagina.baixandoWeb = true
                    erroWeb.texto = ""
                    pagina.downloadSerial = pagina.formSerial
                    conEstoque.baixar_imagem_url(model[i].url, pagina.produtoId)
                }
                Keys.onReturnPressed: escolher(currentIndex)
                Keys.onEnterPressed: escolher(currentIndex)
                Keys.onEscapePressed: popupWeb.close()
                delegate: Rectangle {
                    id: celula
                    required property int index
                    required property var modelData
                    readonly property var vista: GridView.view
                    width: 150
                    height: 140
                    radius: Theme.raio
                    color: Theme.zebra
                    border.width: GridView.isCurrentItem ? 3 : 1
                    border.color: GridView.isCurrentItem ? Theme.foco : Theme.borda
                    Image {
                        anchors.fill: parent
                        anchors.margins: 6
                        anchors.bottomMargin: 24
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                        // Through the checked client, never straight from the address.
                        source: celula.modelData.miniatura || ""
                    }
                    Text {
                        anchors.bottom: parent.bottom
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.margins: 4
                        text: celula.modelData.width + " x " + celula.modelData.height
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        font.family: Theme.fonte
                        font.pointSize: 9
                        color: "#5F6B6D"
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            celula.vista.currentIndex = celula.index
                            celula.vista.escolher(celula.index)
                        }
                    }
                }
            }
        }
    }

    Toast {
        id: toast
        objectName: "toastEstoque"
    }
}
