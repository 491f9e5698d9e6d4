.pragma library

// The shop's words for the codes the database stores: a cash operation's type as the screens
// show it ("ABERTURA_CAIXA" -> "Abertura de caixa"). A code not listed is shown as words.
var operacoes = {
    "ABERTURA_CAIXA": "Abertura de caixa",
    "FECHAMENTO_CAIXA": "Fechamento de caixa",
    "SANGRIA": "Sangria",
    "SUPRIMENTO": "Suprimento",
    "VENDA_FIADO_CREDIARIO": "Venda no crediário com taxa",
    "FECHAMENTO_RECUPERACAO": "Fechamento de caixa recuperado",
    "ABERTURA_RECUPERACAO": "Abertura de caixa após recuperação"
}

function operacao(codigo) {
    var c = String(codigo === undefined || codigo === null ? "" : codigo).trim()
    if (operacoes[c] !== undefined)
        return operacoes[c]
    if (!/^[A-Z0-9_]+$/.test(c))
        return c
    var t = c.replace(/_/g, " ").toLowerCase()
    return t.charAt(0).toUpperCase() + t.slice(1)
}
