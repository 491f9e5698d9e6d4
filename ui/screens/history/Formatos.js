.pragma library
.import "../../components/Formato.js" as Formato

// Amounts as every screen shows them: "R$ 12,50".
function dinheiro(v) {
    return Formato.dinheiro(v)
}

function doisDigitos(n) {
    return (n < 10 ? "0" : "") + n
}

function dataBr(d) {
    return doisDigitos(d.getDate()) + "/" + doisDigitos(d.getMonth() + 1) + "/" + d.getFullYear()
}

// "" for an empty text, the reason for a text that is not a real DD/MM/AAAA date, else null.
function erroData(texto) {
    var t = texto.trim()
    if (t.length === 0)
        return null
    var m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(t)
    if (!m)
        return "use o formato DD/MM/AAAA"
    var d = new Date(Number(m[3]), Number(m[2]) - 1, Number(m[1]))
    if (d.getFullYear() !== Number(m[3]) || d.getMonth() !== Number(m[2]) - 1 || d.getDate() !== Number(m[1]))
        return "essa data não existe"
    return null
}

// [start, end] of today, this week (Monday to Sunday) or this month.
function periodo(tipo, hoje) {
    var ini = new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate())
    var fim = new Date(ini)
    if (tipo === "semana") {
        var dia = (ini.getDay() + 6) % 7
        ini.setDate(ini.getDate() - dia)
        fim = new Date(ini)
        fim.setDate(ini.getDate() + 6)
    } else if (tipo === "mes") {
        ini.setDate(1)
        fim = new Date(ini.getFullYear(), ini.getMonth() + 1, 0)
    }
    return [dataBr(ini), dataBr(fim)]
}
