#include "sales/sale_request.h"

#include "core/values.h"
#include "network/network_client.h"
#include "network/protocol.h"
#include "sales/sale_check.h"

#include <QVariantMap>

namespace pdv {

Json montar_payload_venda(const QVariantList& itens, double subtotal, double desconto, const QVariantList& pagamentos,
    int cliente_id, const QString& cliente_cpf, const QString& cliente_nome, int operador_id)
{
    Json lista_itens = Json::array();
    for (const QVariant& v : itens) {
        const QVariantMap m = v.toMap();
        const long long id = produto_de(m);
        if (id == 0)
            continue;
        const double qtd = numero_de(m, QStringLiteral("qtd")).value_or(1.0);
        const double preco = numero_de(m, QStringLiteral("valor")).value_or(0.0);
        Json item = Json::object();
        item["produto_id"] = id;
        item["quantidade"] = qtd;
        item["preco_unitario"] = preco;
        item["subtotal"] = round_to(qtd * preco, 4);
        lista_itens.push_back(std::move(item));
    }
    Json lista_pagamentos = Json::array();
    for (const QVariant& v : pagamentos) {
        const QVariantMap m = v.toMap();
        const QString tipo = m.value(QStringLiteral("tipo")).toString();
        const auto valor = numero_de(m, QStringLiteral("valor"));
        if (tipo.isEmpty() || !valor || *valor == 0)
            continue;
        Json pg = Json::object();
        pg["tipo"] = tipo.toStdString();
        pg["valor"] = *valor;
        const double taxa = numero_de(m, QStringLiteral("taxa_adicional")).value_or(0.0);
        if (taxa > 0)
            pg["taxa_adicional"] = taxa;
        lista_pagamentos.push_back(std::move(pg));
    }
    Json p = Json::object();
    p["itens"] = std::move(lista_itens);
    p["pagamentos"] = std::move(lista_pagamentos);
    p["total"] = subtotal - desconto;
    p["desconto"] = desconto;
    p["cliente_id"] = cliente_id > 0 ? Json(cliente_id) : Json();
    if (cliente_id > 0) {
        if (!cliente_cpf.trimmed().isEmpty())
            p["cpf"] = cliente_cpf.trimmed().toStdString();
        p["nome"] = cliente_nome.toStdString();
    }
    p["operador_id"] = operador_id > 0 ? Json(operador_id) : Json();
    return p;
}

bool desfecho_desconhecido(const Json& r)
{
    if (!r.is_object())
        return true;
    if (reply_ok(r))
        return false;
    const auto m = r.find("message");
    const std::string msg = (m != r.end() && m->is_string()) ? m->get<std::string>() : std::string();
    return msg == NetworkClient::kMsgConexaoPerdida || msg == NetworkClient::kMsgServidorIndisponivel
           || msg == NetworkClient::kMsgDesconectado || msg.rfind("Sem resposta após ", 0) == 0;
}

std::optional<std::string> SaleRetryMemory::id_para(const std::string& payload_texto)
{
    std::lock_guard<std::mutex> l(m_);
    if (venda_ && venda_->payload_texto == payload_texto) {
        if (venda_->em_voo)
            return std::nullopt;
        return venda_->id;
    }
    return new_request_id();
}

void SaleRetryMemory::enviado(const std::string& payload_texto, const std::string& id)
{
    std::lock_guard<std::mutex> l(m_);
    venda_ = Venda{payload_texto, id, true};
}

void SaleRetryMemory::resposta(const std::string& id, bool desfecho_conhecido)
{
    std::lock_guard<std::mutex> l(m_);
    if (!venda_ || venda_->id != id)
        return;
    if (desfecho_conhecido)
        venda_.reset();
    else
        venda_->em_voo = false;
}

bool SaleRetryMemory::pendente() const
{
    std::lock_guard<std::mutex> l(m_);
    return venda_.has_value() && !venda_->em_voo;
}

} // namespace pdv
