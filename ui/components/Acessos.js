.pragma library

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
