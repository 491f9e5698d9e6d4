.pragma library

// "R$ 12.50": two decimals with a decimal point, as the receipts write amounts.
function texto(v) {
    var n = Number(v)
    if (!isFinite(n))
        n = 0
    return "R$ " + n.toFixed(2)
}

// A typed amount ("12,50", "12.5", "R$ 3"); NaN when it is not a number.
function ler(t) {
    var s = String(t).replace("R$", "").trim().replace(",", ".")
    if (s === "" || !/^\d*\.?\d*$/.test(s) || !/\d/.test(s))
        return NaN
    return parseFloat(s)
}

// Amounts compared in cents.
function centavos(v) {
    return Math.round(Number(v) * 100)
}

// The quantity before "x" or "*" at the start of the input line (1 without one).
function quantidadePrefixo(t) {
    var m = /^([\d.,]+)\s*[x*]\s*(.+)$/i.exec(String(t).trim())
    if (!m)
        return 1
    var q = m[1].replace(",", ".")
    if (!/^\d*\.?\d*$/.test(q) || !/\d/.test(q))
        return 1
    return parseFloat(q)
}
