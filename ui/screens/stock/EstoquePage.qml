import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pdv 1.0
import "../../components"

// Stock screen: the product table (ListaProdutos) beside the product form (FormProduto), and the
// dialogs they open: the picture search on the web, a quick supplier, the deletion and the price
// table export. The page holds what they share and answers the controller's signals.
FocusScope {
    id: pagina
    objectName: "estoquePage"

    property int produtoId: 0
    property string imagemHash: ""
    property string imagemPendente: ""
    property bool salvando: false
    property var categorias: []
    // The category just created: chosen in the form once the new list arrives.
    property string categoriaNova: ""
    // Set by a save: the next list shows the saved product in the form again.
    property bool reabrirAposSalvar: false
    // A terminal's catalogue holds only the active products.
    readonly property bool terminal: conEstoque.eh_terminal()
    property bool exportando: false
    // Bumped whenever the form shows another product or a new one: a download started for a new
    // product's form is kept only while that same form is open.
    property int formSerial: 0
    // A supplier created on the spot is chosen once it is in the list (on a terminal the list
    // arrives after the confirmation).
    property int fornecedorNovoId: 0

    function buscar() {
        listaPainel.buscar()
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
        formulario.limpar()
        historicoModel.clear()
        formulario.focarNome()
    }
    // A new list (after a save, a sale or another station's change) refreshes the product the
    // form shows.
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
            formulario.seguir(p, reabrir)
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
        formulario.mostrar(p)
    }
    function salvar() {
        if (salvando)
            return
        var v = formulario.valores()
        formulario.erro = v.erro
        if (v.erro !== "")
            return
        salvando = true
        conEstoque.salvar_produto(v.nome, v.codigo, v.preco, v.estoque, v.custo, v.minimo, v.unidade, v.ativo, v.tipo,
                                  v.categoria, v.fornecedor, produtoId,
                                  produtoId > 0 ? formulario.estoqueCarregado : NaN, v.carregado)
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
    function removerImagem() {
        if (imagemPendente !== "")
            descartarPendente()
        else if (conEstoque.remover_imagem_produto(produtoId))
            imagemHash = ""
    }
    // A finished web download goes to the product it was started for, whatever the form shows now.
    function imagemBaixada(caminho, produto, serial) {
        if (produto > 0) {
            if (conEstoque.set_imagem_produto(produto, caminho) && produto === produtoId)
                imagemHash = conEstoque.obter_hash_imagem(produto)
        } else if (produtoId === 0 && formSerial === serial) {
            descartarPendente()
            imagemPendente = caminho
        } else {
            conEstoque.descartar_imagem_baixada(caminho)
        }
    }
    function selecionarFornecedorNovo() {
        if (fornecedorNovoId > 0 && formulario.escolherFornecedor(fornecedorNovoId))
            fornecedorNovoId = 0
    }
    // The price table's options and its export (the file dialog's answer).
    function opcoesTabela() {
        return exportacaoTabela.opcoesTabela()
    }
    function exportarTabela(url) {
        exportacaoTabela.exportar(url)
    }

    Component.onCompleted: {
        conEstoque.carregar_categorias()
        conEstoque.carregar_fornecedores()
        buscar()
        novoProduto()
        listaPainel.focarBusca()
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
            pagina.categorias = lista
            formulario.definirCategorias(lista)
            if (pagina.categoriaNova !== "" && formulario.escolherCategoria(pagina.categoriaNova))
                pagina.categoriaNova = ""
            listaPainel.definirCategorias(lista)
        }
        function onListaFornecedoresAtualizada(lista) {
            formulario.definirFornecedores(lista)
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
                formulario.erro = mensagem
        }
        function onProdutoSalvo(ok, id) {
            pagina.salvando = false
            if (!ok) {
                // Refused (another station may have changed the product): the next list brings
                // what is stored now, and the form keeps what the user typed.
                if (pagina.produtoId > 0) {
                    formulario.aviso = ""
                    formulario.rebasear = true
                    pagina.buscar()
                }
                return
            }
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
                dialogoFornecedor.close()
                toast.mostrar(msg, true)
                pagina.fornecedorNovoId = id
                pagina.selecionarFornecedorNovo()
            } else {
                dialogoFornecedor.erro = msg
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+F"
        enabled: pagina.visible
        onActivated: listaPainel.focarBusca()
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

        ListaProdutos {
            id: listaPainel
            Layout.fillWidth: true
            Layout.fillHeight: true
            modelo: produtosModel
            exportando: pagina.exportando
            onAbrir: function(produto) { pagina.abrirProduto(produto) }
            onExportarTabela: exportacaoTabela.abrir()
        }

        FormProduto {
            id: formulario
            objectName: "formProduto"
            Layout.preferredWidth: Math.min(540, Math.max(400, pagina.width * 0.36))
            Layout.fillHeight: true
            produtoId: pagina.produtoId
            imagemHash: pagina.imagemHash
            imagemPendente: pagina.imagemPendente
            salvando: pagina.salvando
            exportando: pagina.exportando
            historico: historicoModel
            onNovo: pagina.novoProduto()
            onSalvar: pagina.salvar()
            onExcluir: dialogoExcluir.abrir()
            onFotoEscolhida: function(caminho) { pagina.anexarImagem(caminho) }
            onBuscarFotoNaWeb: buscaWeb.abrir(formulario.nome)
            onRemoverFoto: pagina.removerImagem()
            onNovaCategoria: function(nome) {
                pagina.categoriaNova = nome
                conEstoque.adicionar_categoria(nome)
            }
            onNovoFornecedor: dialogoFornecedor.abrir()
            onExportacaoIniciada: pagina.exportando = true
        }
    }

    DialogoExcluir {
        id: dialogoExcluir
        objectName: "dialogoExcluir"
        nomeProduto: formulario.nome
        onConfirmado: {
            conEstoque.excluir_produto(pagina.produtoId)
            pagina.novoProduto()
        }
    }

    DialogoFornecedor {
        id: dialogoFornecedor
        objectName: "dialogoFornecedor"
    }

    ExportarTabela {
        id: exportacaoTabela
        anchors.fill: parent
        categorias: pagina.categorias
        terminal: pagina.terminal
        onIniciada: pagina.exportando = true
    }

    BuscaImagemWeb {
        id: buscaWeb
        produtoId: pagina.produtoId
        formSerial: pagina.formSerial
        onBaixada: function(caminho, produto, serial) { pagina.imagemBaixada(caminho, produto, serial) }
    }

    Toast {
        id: toast
        objectName: "toastEstoque"
    }
}
