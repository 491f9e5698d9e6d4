.pragma library

// The screens a right opens, by the names the side menu gives them.
var telas = [
    { chave: "PDV", titulo: "Vendas (PDV)" },
    { chave: "ESTOQUE", titulo: "Estoque" },
    { chave: "HISTORICO", titulo: "Histórico" },
    { chave: "CLIENTES", titulo: "Clientes" },
    { chave: "FORNECEDORES", titulo: "Fornecedores" },
    { chave: "RELATORIOS", titulo: "Relatórios" },
    { chave: "CONFIGURACOES", titulo: "Configurações" }
]

function titulo(chave) {
    var c = String(chave).trim().toUpperCase()
    for (var i = 0; i < telas.length; ++i)
        if (telas[i].chave === c)
            return telas[i].titulo
    return String(chave).trim()
}

// The screens of a rights text as the menu names them ("Vendas (PDV), Estoque"); `todas` for
// "*", `nenhuma` for none.
function nomes(acessos, todas, nenhuma) {
    var itens = String(acessos === undefined || acessos === null ? "" : acessos).split(",")
    var lista = []
    for (var i = 0; i < itens.length; ++i) {
        var item = itens[i].trim()
        if (item === "*")
            return todas
        if (item !== "")
            lista.push(titulo(item))
    }
    return lista.length > 0 ? lista.join(", ") : nenhuma
}

// True when the rights text ("*" or a list such as "PDV,ESTOQUE") includes `chave`.
function permite(acessos, chave) {
    if (acessos === undefined || acessos === null)
        return false
    var itens = String(acessos).split(",")
    for (var i = 0; i < itens.length; ++i) {
        var item = itens[i].trim().toUpperCase()
        if (item === "*" || item === chave)
            return true
    }
    return false
}
