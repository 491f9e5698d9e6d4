.pragma library

// Once per program run (one copy per engine): the counter's page is built again after every
// sign-in, but only the station's start looks for a till left open by an abrupt end.
var recuperacaoVerificada = false

function primeiraVerificacao() {
    if (recuperacaoVerificada)
        return false
    recuperacaoVerificada = true
    return true
}
