.pragma library

// The pt-BR number and money forms every screen uses (through Theme) and the JavaScript
// libraries of the screens use directly.

// An amount as every screen shows it: "R$ 1.234,50" (two decimals, rounded for display).
function dinheiro(v) {
    const n = Number(v)
    return "R$ " + numero(isFinite(n) ? n : 0, 2)
}
// A number in the pt-BR form with `casas` decimals: 1234.5 -> "1.234,50".
function numero(v, casas) {
    const n = Number(v)
    const fixo = Math.abs(isFinite(n) ? n : 0).toFixed(casas === undefined ? 2 : casas)
    const partes = fixo.split(".")
    // Groups of three by hand: the engine's replace with a look-ahead doubles the separators.
    let inteiro = partes[0]
    for (let i = inteiro.length - 3; i > 0; i -= 3)
        inteiro = inteiro.slice(0, i) + "." + inteiro.slice(i)
    const sinal = (n < 0 && Number(fixo) !== 0) ? "-" : ""
    return sinal + inteiro + (partes.length > 1 ? "," + partes[1] : "")
}
// A typed amount: "5,29", "5.29", "1.234,50" and "R$ 10" read as numbers; NaN when it is not one.
function lerNumero(texto) {
    let t = String(texto === undefined || texto === null ? "" : texto).replace(/R\$/g, "").replace(/\s/g, "")
    if (t === "")
        return NaN
    if (t.indexOf(",") >= 0)
        t = t.replace(/\./g, "").replace(",", ".")
    else if ((t.match(/\./g) || []).length > 1)
        t = t.replace(/\./g, "")
    return /^-?\d+(\.\d+)?$/.test(t) || /^-?\d*\.\d+$/.test(t) ? Number(t) : NaN
}
