.pragma library

// An amount rounded to 2 decimals as the receipts and the database round it: to the nearest
// hundredth of the exact binary value, an exact half going to the even hundredth (0.5 kg at
// R$ 2.25 = 1.125 gives 1.12; 2.675, held as 2.67499…, gives 2.67).
function arred2(v) {
    var n = Number(v)
    if (!isFinite(n))
        return 0
    var negativo = n < 0
    // The exact decimal digits of the binary value (every double below 1e21 has at most 1074
    // of them; 100 are more than any amount needs to decide the tie).
    var texto = Math.abs(n).toFixed(100)
    var ponto = texto.indexOf(".")
    var inteiro = texto.substring(0, ponto)
    var casas = texto.substring(ponto + 1)
    var centavos = Number(inteiro) * 100 + Number(casas.substring(0, 2))
    var resto = casas.substring(2)
    var primeiro = resto.charAt(0)
    var depois = resto.substring(1)
    if (primeiro > "5" || (primeiro === "5" && /[1-9]/.test(depois)))
        centavos += 1
    else if (primeiro === "5" && centavos % 2 === 1)
        centavos += 1
    var r = centavos / 100
    return negativo && r !== 0 ? -r : r
}

// Amounts compared in cents, after the same rounding.
function centavos(v) {
    return Math.round(arred2(v) * 100)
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
