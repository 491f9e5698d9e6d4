import QtQuick

// Passes the principal station's settings announcement on: the cash-control switch to the sales
// counter and the shop name to this station's own store, so the next receipt carries it. After a
// cash close it asks for the closing-time backup.
Item {
    id: repasse
    visible: false

    function aplicar(evento, payload) {
        if (evento !== "CONFIGURACAO_ALTERADA")
            return
        var dados
        try {
            dados = JSON.parse(payload)
        } catch (e) {
            return
        }
        if (typeof conPDV !== "undefined" && conPDV !== null && typeof dados.modo_caixa_ativo === "boolean")
            conPDV.set_modo_caixa(dados.modo_caixa_ativo)
        if (typeof conSettings !== "undefined" && conSettings !== null
                && typeof dados.nome_personalizado_pdv === "string")
            conSettings.salvar_nome_personalizado_local(dados.nome_personalizado_pdv)
    }

    Connections {
        target: typeof netClient !== "undefined" ? netClient : null
        ignoreUnknownSignals: true
        function onEventoRecebido(evento, payload) { repasse.aplicar(evento, payload) }
    }

    Connections {
        target: typeof conPDV !== "undefined" ? conPDV : null
        ignoreUnknownSignals: true
        function onCaixaFechadoDados(dados) {
            if (typeof conSettings !== "undefined" && conSettings !== null)
                conSettings.tentar_backup_ao_fechar_caixa()
        }
    }
}
