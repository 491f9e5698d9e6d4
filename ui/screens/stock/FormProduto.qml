import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The product form: picture, fields, change history, and the save bar below them. It keeps the
// product as it loaded it, so that a save sends each field the user left alone with its loaded
// value (the controller then does not write it back) and the values as loaded (a field changed
// elsewhere meanwhile refuses the save). A new list refreshes the fields the user left alone
// and says what another station changed.
Card {
    id: form

    property int produtoId: 0
    property string imagemHash: ""
    property string imagemPendente: ""
    property bool salvando: false
    property bool exportando: false
    property var historico: null
    // "Sem categoria" first, for a product without one or with one that no longer exists.
    property var opcoesCategoria: [{ id: 0, nome: "Sem categoria" }]
    property var fornecedores: []

    // The stock count the form loaded (NaN for a new product): a save changes the stored count
    // only by the user's difference, so sales booked meanwhile stay counted.
    property real estoqueCarregado: NaN
    // The fields as the form shows them at load, to tell whether the user changed one.
    property var formCarregado: ({})
    // The product's values as loaded (keys: the columns the controller takes as `carregado`).
    property var produtoCarregado: ({})
    // The category of the product shown, chosen again when the categories arrive.
    property var categoriaDoForm: 1
    // Set after a refused save: the next list makes what is stored now the loaded values of the
    // fields the user changed, so saving again writes the user's values.
    property bool rebasear: false

    property alias erro: erroForm.texto
    property alias aviso: avisoForm.text
    readonly property alias nome: campoNome.text

    signal novo()
    signal salvar()
    signal excluir()
    signal fotoEscolhida(string caminho)
    signal buscarFotoNaWeb()
    signal removerFoto()
    signal novaCategoria(string nome)
    signal novoFornecedor()
    signal exportacaoIniciada()

    readonly property var chaves: ["nome", "codigo", "preco", "custo", "minimo", "unidade", "tipo", "categoria",
        "fornecedor", "ativo"]
    readonly property var colunas: ({ nome: "nome", codigo: "codigo_barras", preco: "preco", custo: "custo",
                                      minimo: "estoque_minimo", unidade: "unidade", tipo: "tipo",
                                      categoria: "categoria_id", fornecedor: "fornecedor_id", ativo: "ativo" })
    readonly property var rotulos: ({ nome: "Nome", codigo: "Código de barras", preco: "Preço de venda",
                                      custo: "Custo", minimo: "Estoque mínimo", unidade: "Unidade", tipo: "Tipo",
                                      categoria: "Categoria", fornecedor: "Fornecedor", ativo: "Situação" })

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
    function quantidade(v) {
        var n = Number(v || 0)
        return String(Math.round(n * 10000) / 10000).replace(".", ",")
    }
    function indiceDe(lista, id) {
        for (var i = 0; i < lista.length; ++i)
            if (Number(lista[i].id) === Number(id))
                return i
        return 0
    }
    function nomeEm(lista, id, nenhum) {
        for (var i = 0; i < lista.length; ++i)
            if (Number(lista[i].id) === Number(id || 0))
                return lista[i].nome
        return nenhum
    }
    function focarNome() {
        campoNome.forceActiveFocus()
    }

    // ---- One field at a time ----
    // A product's value for field `k`, as the list carries it.
    function bruto(k, p) {
        switch (k) {
        case "codigo": return p.codigo || ""
        case "preco": return Number(p.preco || 0)
        case "custo": return Number(p.custo || 0)
        case "minimo": return Number(p.estoque_minimo || 0)
        case "categoria": return p.categoria_id === undefined ? null : p.categoria_id
        case "fornecedor": return Number(p.fornecedor_id || 0)
        case "ativo": return !!p.ativo
        default: return p[k]
        }
    }
    // What field `k` shows for product `p` (a text, an index or a check).
    function textoPara(k, p) {
        switch (k) {
        case "preco": return Theme.numero(p.preco, 2)
        case "custo": return Theme.numero(p.custo || 0, 2)
        case "minimo": return String(p.estoque_minimo || 0)
        case "tipo": return p.tipo === "SERVICO" ? 1 : 0
        case "categoria": return indiceDe(opcoesCategoria, p.categoria_id)
        case "fornecedor": return indiceDe(fornecedores, p.fornecedor_id)
        case "ativo": return !!p.ativo
        default: return String(p[k] === undefined || p[k] === null ? "" : p[k])
        }
    }
    function aplicar(k, p) {
        var v = textoPara(k, p)
        switch (k) {
        case "nome": campoNome.text = v; break
        case "codigo": campoCodigo.text = v; break
        case "preco": campoPreco.text = v; break
        case "custo": campoCusto.text = v; break
        case "minimo": campoMinimo.text = v; break
        case "unidade": campoUnidade.text = v; break
        case "tipo": comboTipo.currentIndex = v; break
        case "categoria": categoriaDoForm = p.categoria_id; comboCategoria.currentIndex = v; break
        case "fornecedor": comboFornecedor.currentIndex = v; break
        case "ativo": checkAtivo.checked = v; break
        }
    }
    function igual(k, a, b) {
        switch (k) {
        case "preco":
        case "custo": return Math.abs(Number(a || 0) - Number(b || 0)) < 0.005
        case "minimo":
        case "categoria":
        case "fornecedor": return Number(a || 0) === Number(b || 0)
        case "ativo": return !!a === !!b
        default: return String(a || "").trim() === String(b || "").trim()
        }
    }
    // A value of field `k` in the user's words.
    function mostrado(k, v) {
        switch (k) {
        case "preco":
        case "custo": return Theme.dinheiro(v)
        case "codigo": return v !== "" ? v : "sem código"
        case "minimo": return String(v)
        case "tipo": return v === "SERVICO" ? "Serviço" : "Produto"
        case "categoria": return nomeEm(opcoesCategoria, v, "Sem categoria")
        case "fornecedor": return nomeEm(fornecedores, v, "Nenhum")
        case "ativo": return v ? "ativo" : "inativo"
        default: return "\"" + v + "\""
        }
    }
    // The value field `k` holds now, comparable with bruto().
    function valorNoForm(k) {
        switch (k) {
        case "preco": return numero(campoPreco.text)
        case "custo": return numero(campoCusto.text)
        case "minimo": return numero(campoMinimo.text)
        case "tipo": return comboTipo.currentIndex === 1 ? "SERVICO" : "PRODUTO"
        case "categoria": return opcoesCategoria[comboCategoria.currentIndex].id
        case "fornecedor": return fornecedores.length > 0 ? fornecedores[comboFornecedor.currentIndex].id : 0
        case "ativo": return checkAtivo.checked
        default: return camposDoForm()[k]
        }
    }
    function mostradoNoForm(k) {
        switch (k) {
        case "preco": return isNaN(numero(campoPreco.text)) ? campoPreco.text : Theme.dinheiro(numero(campoPreco.text))
        case "custo": return isNaN(numero(campoCusto.text)) ? campoCusto.text : Theme.dinheiro(numero(campoCusto.text))
        case "tipo": return comboTipo.currentIndex === 1 ? "Serviço" : "Produto"
        case "categoria": return opcoesCategoria[comboCategoria.currentIndex].nome
        case "fornecedor": return fornecedores.length > 0 ? fornecedores[comboFornecedor.currentIndex].nome : "Nenhum"
        case "ativo": return checkAtivo.checked ? "ativo" : "inativo"
        default: return mostrado(k, camposDoForm()[k])
        }
    }

    // ---- The whole form ----
    function camposDoForm() {
        return { nome: campoNome.text, codigo: campoCodigo.text, preco: campoPreco.text, custo: campoCusto.text,
                 estoque: campoEstoque.text, minimo: campoMinimo.text, unidade: campoUnidade.text,
                 tipo: comboTipo.currentIndex, categoria: comboCategoria.currentIndex,
                 fornecedor: comboFornecedor.currentIndex, ativo: checkAtivo.checked }
    }
    function alterado() {
        var agora = camposDoForm()
        for (var k in agora)
            if (agora[k] !== formCarregado[k])
                return true
        return false
    }
    function limpar() {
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
        produtoCarregado = ({})
        rebasear = false
        erroForm.texto = ""
        avisoForm.text = ""
    }
    function mostrar(p) {
        for (var i = 0; i < chaves.length; ++i)
            aplicar(chaves[i], p)
        campoEstoque.text = quantidade(p.estoque)
        estoqueCarregado = Number(p.estoque || 0)
        formCarregado = camposDoForm()
        var c = {}
        for (var j = 0; j < chaves.length; ++j)
            c[colunas[chaves[j]]] = bruto(chaves[j], p)
        produtoCarregado = c
        rebasear = false
        erroForm.texto = ""
        avisoForm.text = ""
    }
    // The stored product `p` from a new list. Changed elsewhere: a field the user left alone
    // takes the stored value, one the user changed keeps the user's value and the form says
    // what is stored now (after a refused save that becomes its loaded value).
    function seguir(p, reabrir) {
        var c = produtoCarregado
        var mudou = [], ambos = []
        for (var i = 0; i < chaves.length; ++i) {
            var k = chaves[i]
            var novoValor = bruto(k, p)
            if (reabrir || igual(k, c[colunas[k]], novoValor))
                continue
            if (camposDoForm()[k] === formCarregado[k])
                mudou.push(rotulos[k] + " agora " + mostrado(k, novoValor) + " (já no formulário)")
            else if (!rebasear && !igual(k, novoValor, valorNoForm(k)))
                ambos.push(rotulos[k] + " agora " + mostrado(k, novoValor) + " (no formulário: " + mostradoNoForm(k) + ")")
        }
        var anterior = avisoForm.text
        if (reabrir || !alterado()) {
            mostrar(p)
        } else {
            var f = formCarregado
            for (var j = 0; j < chaves.length; ++j) {
                var chave = chaves[j]
                var valor = bruto(chave, p)
                if (igual(chave, c[colunas[chave]], valor))
                    continue
                if (camposDoForm()[chave] === f[chave]) {
                    aplicar(chave, p)
                    f[chave] = camposDoForm()[chave]
                    c[colunas[chave]] = valor
                } else if (rebasear) {
                    f[chave] = textoPara(chave, p)
                    c[colunas[chave]] = valor
                }
            }
            if (campoEstoque.text === f.estoque) {
                campoEstoque.text = quantidade(p.estoque)
                estoqueCarregado = Number(p.estoque)
                f.estoque = campoEstoque.text
            }
            formCarregado = f
            produtoCarregado = c
            rebasear = false
        }
        if (reabrir)
            return
        var partes = ambos.concat(mudou)
        avisoForm.text = partes.length > 0 ? "Alterado em outra estação: " + partes.join("; ") + "." : anterior
    }
    // The arguments of the save, or `erro` when a field holds no valid value. A field the user
    // left alone goes with its loaded value.
    function valores() {
        var agora = camposDoForm()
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
        var v = { erro: erro, nome: campoNome.text.trim(), codigo: campoCodigo.text, preco: preco, custo: custo,
                  estoque: estoque, minimo: minimo,
                  unidade: campoUnidade.text.trim() === "" ? "UN" : campoUnidade.text.trim(),
                  ativo: checkAtivo.checked, tipo: comboTipo.currentIndex === 1 ? "SERVICO" : "PRODUTO",
                  categoria: Number(opcoesCategoria[comboCategoria.currentIndex].id),
                  fornecedor: fornecedores.length > 0 ? Number(fornecedores[comboFornecedor.currentIndex].id) : 0,
                  carregado: produtoId > 0 ? produtoCarregado : ({}) }
        if (produtoId > 0) {
            var c = produtoCarregado
            if (agora.preco === formCarregado.preco) v.preco = c.preco
            if (agora.custo === formCarregado.custo) v.custo = c.custo
            if (agora.minimo === formCarregado.minimo) v.minimo = c.estoque_minimo
            if (agora.categoria === formCarregado.categoria) v.categoria = Number(c.categoria_id || 0)
            if (agora.fornecedor === formCarregado.fornecedor) v.fornecedor = Number(c.fornecedor_id || 0)
        }
        return v
    }
    function definirCategorias(lista) {
        var mudado = alterado()
        var atual = mudado ? opcoesCategoria[comboCategoria.currentIndex].id : categoriaDoForm
        var doForm = [{ id: 0, nome: "Sem categoria" }]
        for (var i = 0; i < lista.length; ++i)
            doForm.push(lista[i])
        opcoesCategoria = doForm
        comboCategoria.currentIndex = indiceDe(opcoesCategoria, atual)
        if (!mudado) {
            var f = formCarregado
            f.categoria = comboCategoria.currentIndex
            formCarregado = f
        }
    }
    // The category just created by name, once it is in the list; true when it was found.
    function escolherCategoria(nome) {
        for (var c = 0; c < opcoesCategoria.length; ++c) {
            if (String(opcoesCategoria[c].nome).toLowerCase() === nome.toLowerCase()) {
                comboCategoria.currentIndex = c
                return true
            }
        }
        return false
    }
    function definirFornecedores(lista) {
        var mudado = alterado()
        var atual = fornecedores.length > 0 ? fornecedores[comboFornecedor.currentIndex].id : 0
        fornecedores = [{ id: 0, nome: "Nenhum" }].concat(lista)
        comboFornecedor.currentIndex = indiceDe(fornecedores, atual)
        if (!mudado) {
            var f = formCarregado
            f.fornecedor = comboFornecedor.currentIndex
            formCarregado = f
        }
    }
    // A supplier created on the spot, once it is in the list; true when it was found.
    function escolherFornecedor(id) {
        var i = indiceDe(fornecedores, id)
        if (fornecedores.length > 0 && Number(fornecedores[i].id) === id) {
            comboFornecedor.currentIndex = i
            return true
        }
        return false
    }

    component Rotulo: Text {
        font.family: Theme.fonte
        font.pointSize: Theme.texto10
        color: Theme.texto
        Layout.topMargin: 2
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        SeguirFoco { vista: rolagem }
        // The fields scroll above the save bar; a scroll bar shows when they do not all fit.
        ScrollView {
            id: rolagem
            objectName: "rolagemForm"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            readonly property bool rola: contentHeight > availableHeight + 1
            rightPadding: rola ? barraForm.width + 6 : 0
            contentWidth: availableWidth
            ScrollBar.vertical: ScrollBar {
                id: barraForm
                objectName: "barraRolagemForm"
                parent: rolagem
                x: rolagem.mirrored ? 0 : rolagem.width - width
                y: rolagem.topPadding
                height: rolagem.availableHeight
                policy: rolagem.rola ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                contentItem: Rectangle {
                    implicitWidth: 8
                    radius: 4
                    color: Theme.bordaCampo
                }
                background: Rectangle {
                    implicitWidth: 8
                    radius: 4
                    color: Theme.desabilitado
                }
            }

            ColumnLayout {
                width: rolagem.availableWidth
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: form.produtoId > 0 ? "Produto nº " + form.produtoId : "Novo produto"
                        font.family: Theme.fonte
                        font.pointSize: Theme.titulo
                        font.bold: true
                        color: Theme.texto
                    }
                    AppButton {
                        objectName: "botaoNovo"
                        text: "Novo (Ctrl+N)"
                        primario: false
                        onClicked: form.novo()
                    }
                }

                FotoProduto {
                    Layout.fillWidth: true
                    produtoId: form.produtoId
                    imagemHash: form.imagemHash
                    imagemPendente: form.imagemPendente
                    onEscolhida: function(caminho) { form.fotoEscolhida(caminho) }
                    onBuscarNaWeb: form.buscarFotoNaWeb()
                    onRemover: form.removerFoto()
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
                        model: form.opcoesCategoria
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
                            form.novaCategoria(campoNovaCategoria.text.trim())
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
                        model: form.fornecedores
                    }
                    AppButton {
                        objectName: "botaoNovoFornecedor"
                        text: "Novo fornecedor…"
                        primario: false
                        onClicked: form.novoFornecedor()
                    }
                }
                AppCheckBox {
                    id: checkAtivo
                    objectName: "checkAtivo"
                    text: "Ativo (aparece no caixa)"
                    checked: true
                }

                HistoricoProduto {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                    modelo: form.historico
                    produtoId: form.produtoId
                    nomeProduto: campoNome.text
                    exportando: form.exportando
                    onExportacaoIniciada: form.exportacaoIniciada()
                }
            }
        }

        // The edge between the fields and the bar: nothing of the form sits under the bar.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.borda
        }
        // What another station changed in the product shown; stays until the form shows
        // another product or saves.
        Rectangle {
            Layout.fillWidth: true
            visible: avisoForm.text !== ""
            implicitHeight: avisoForm.implicitHeight + 16
            radius: Theme.raio
            color: Theme.avisoFundo
            border.color: Theme.aviso
            Text {
                id: avisoForm
                objectName: "avisoForm"
                anchors.fill: parent
                anchors.margins: 8
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: Theme.aviso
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
                text: form.salvando ? "Salvando…" : "Salvar (Ctrl+S)"
                enabled: !form.salvando
                onClicked: form.salvar()
            }
            AppButton {
                objectName: "botaoExcluir"
                text: "Excluir…"
                perigo: true
                enabled: form.produtoId > 0
                onClicked: form.excluir()
            }
        }
    }
}
