/*
 * Builds the sale a terminal sends, sorts each reply into an outcome, and keeps a write of unknown
 * outcome so it can go out again under its original id. A sale passes from montar_payload_venda to
 * nova, which saves it before handing it over for sending; resposta then forgets or keeps it, and
 * reenviar hands a kept one out again. RepeticaoDeEscrita does similar work for other writes, in
 * memory only and with one entry per action. The caller does the sending and must report each
 * outcome back, since a sale stays in flight until then.
 */
#include "sales/sale_request.h"

#include "core/values.h"
#include "network/network_client.h"
#include "network/protocol.h"
#include "sales/sale_check.h"

#include "core/console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QVariantMap>

#include <stdexcept>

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
        // The fallbacks matter only for values that did not pass verificar_venda, which refuses a
        // line with a product and no readable quantity or price.
        const double qtd = numero_de(m, QStringLiteral("qtd")).value_or(1.0);
        const double preco = numero_de(m, QStringLiteral("valor")).value_or(0.0);
        Json item = Json::object();
        item["produto_id"] = id;
        item["quantidade"] = qtd;
        item["preco_unitario"] = preco;
        // Four decimals keep what a weighed quantity produces: 0.335 at 12.90 gives 4.3215, which
        // cents would cut to 4.32.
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
    // Without a customer the key is still sent, as null, while cpf and nome are left out.
    p["cliente_id"] = cliente_id > 0 ? Json(cliente_id) : Json();
    if (cliente_id > 0) {
        if (!cliente_cpf.trimmed().isEmpty())
            p["cpf"] = cliente_cpf.trimmed().toStdString();
        p["nome"] = cliente_nome.toStdString();
    }
    p["operador_id"] = operador_id > 0 ? Json(operador_id) : Json();
    return p;
}

// A key the payload lacks goes in as null, so the text has the same five keys each time and two
// signatures can be compared as plain strings. Changing the discount or a payment gives another
// signature.
std::string assinatura_credito(const Json& payload)
{
    Json a = Json::object();
    for (const char* k : {"cliente_id", "cpf", "total", "desconto", "pagamentos"})
        a[k] = payload.is_object() && payload.contains(k) ? payload[k] : Json();
    return json_dump(a);
}

bool desfecho_desconhecido(const Json& r)
{
    if (!r.is_object())
        return true;
    if (reply_ok(r))
        return false;
    const auto m = r.find("message");
    const std::string msg = (m != r.end() && m->is_string()) ? m->get<std::string>() : std::string();
    // The client's own error replies are recognised by their text alone, so these must match what
    // NetworkClient produces. The last one is compared by its beginning only, as rfind from
    // position 0 can match nowhere else.
    return msg == NetworkClient::kMsgConexaoPerdida || msg == NetworkClient::kMsgServidorIndisponivel
           || msg == NetworkClient::kMsgDesconectado || msg.rfind("Sem resposta após ", 0) == 0;
}

Desfecho desfecho(const Json& r)
{
    if (r.is_object() && reply_ok(r))
        return Desfecho::Executado;
    // Tested before the unknown case: a request that never left may carry one of the messages
    // matched there, and would then be taken for one that may have arrived. A reply that is not an
    // object falls through to unknown.
    if (r.is_object() && NetworkClient::never_sent(r))
        return Desfecho::NaoEnviado;
    if (desfecho_desconhecido(r))
        return Desfecho::Desconhecido;
    return reply_not_looked_up(r) ? Desfecho::NaoProcessado : Desfecho::Recusado;
}

namespace {

Json snapshot_json(const SaleSnapshot& s)
{
    Json t = Json::object();
    t["itens"] = json_from_variant(QVariant(s.itens));
    t["pagamentos"] = json_from_variant(QVariant(s.pagamentos));
    t["subtotal"] = s.subtotal;
    t["desconto"] = s.desconto;
    t["total"] = s.total;
    t["cliente_id"] = s.cliente_id;
    return t;
}

double real_de(const Json& o, const char* chave)
{
    const auto it = o.find(chave);
    return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Read back from a file, so each part may be missing or of another type; such a part becomes an
// empty list or 0 and the sale can still be loaded.
SaleSnapshot snapshot_de(const Json& t)
{
    SaleSnapshot s;
    if (!t.is_object())
        return s;
    if (const auto it = t.find("itens"); it != t.end() && it->is_array())
        s.itens = variant_from_json(*it).toList();
    if (const auto it = t.find("pagamentos"); it != t.end() && it->is_array())
        s.pagamentos = variant_from_json(*it).toList();
    s.subtotal = real_de(t, "subtotal");
    s.desconto = real_de(t, "desconto");
    s.total = real_de(t, "total");
    s.cliente_id = static_cast<int>(real_de(t, "cliente_id"));
    return s;
}

} // namespace

VendaSemResposta::VendaSemResposta(QString arquivo)
    : arquivo_(std::move(arquivo))
{
    QFile f(arquivo_);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = f.readAll();
    Json j;
    std::string erro;
    // Only the id and the payload are required, because a resend needs exactly these; the snapshot
    // and the date have fallbacks below.
    if (!json_try_parse(std::string_view(bytes.constData(), std::size_t(bytes.size())), j, &erro) || !j.is_object()
        || !j.contains("id") || !j["id"].is_string() || !j.contains("payload") || !j["payload"].is_object()) {
        // Kept aside for a person to read: the next sale writes a file of its own.
        const QString copia = arquivo_ + QStringLiteral(".ilegivel");
        // QFile::rename does not overwrite, so an older copy has to go first or the move would
        // fail.
        QFile::remove(copia);
        QFile::rename(arquivo_, copia);
        console_out(QStringLiteral("[PDV] ⚠️ Arquivo de venda sem resposta ilegível, guardado em ") + copia
                    + QStringLiteral(": confira na estação principal se a venda foi registrada."));
        return;
    }
    Venda v;
    v.id = j["id"].get<std::string>();
    v.payload = j["payload"];
    v.snapshot = snapshot_de(j.value("tela", Json::object()));
    // em_voo keeps its default of false, since no answer is awaited after a restart; that is what
    // lets reenviar hand this sale out.
    v.pode_ter_chegado = true; // written before its send: it may have arrived
    if (const auto c = j.find("criada"); c != j.end() && c->is_string())
        v.criada = QDateTime::fromString(QString::fromStdString(c->get<std::string>()), Qt::ISODate);
    if (!v.criada.isValid())
        v.criada = QFileInfo(arquivo_).lastModified();
    venda_ = std::move(v);
    console_out("[PDV] Venda sem resposta encontrada (" + venda_->id.substr(0, 8) + "): será oferecida de novo.");
}

void VendaSemResposta::_gravar(const Venda& v)
{
    Json j = Json::object();
    j["id"] = v.id;
    j["payload"] = v.payload;
    j["tela"] = snapshot_json(v.snapshot);
    j["criada"] = v.criada.toString(Qt::ISODate).toStdString();
    QDir().mkpath(QFileInfo(arquivo_).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only at commit, so a failed
    // write does not leave a truncated sale under the real name. A directory that could not be
    // made shows up as a failed open.
    QSaveFile f(arquivo_);
    const std::string texto = json_dump(j);
    if (!f.open(QIODevice::WriteOnly) || f.write(texto.data(), qint64(texto.size())) != qint64(texto.size())
        || !f.commit())
        throw std::runtime_error(
            "não foi possível gravar " + arquivo_.toStdString() + ": " + f.errorString().toStdString());
}

void VendaSemResposta::_apagar()
{
    if (QFile::exists(arquivo_) && !QFile::remove(arquivo_))
        console_out(QStringLiteral("[PDV] Aviso: não foi possível apagar ") + arquivo_);
}

std::optional<VendaSemResposta::Venda> VendaSemResposta::nova(const Json& payload, const SaleSnapshot& snapshot)
{
    std::lock_guard<std::mutex> l(m_);
    if (venda_)
        return std::nullopt;
    // The flags say in flight, but no earlier send: the sale counts as sent from here, so the
    // caller must send it and pass the outcome to resposta.
    Venda v{new_request_id(), payload, snapshot, true, false, QDateTime::currentDateTime()};
    // Written before venda_ is set: if this throws, no sale is kept in memory and a later call to
    // nova is not blocked.
    _gravar(v);
    venda_ = v;
    return v;
}

std::optional<VendaSemResposta::Venda> VendaSemResposta::reenviar()
{
    std::lock_guard<std::mutex> l(m_);
    if (!venda_ || venda_->em_voo)
        return std::nullopt;
    // Set under the same lock as the test above, so of two callers at once only one gets the sale
    // to send.
    venda_->em_voo = true;
    return venda_;
}

VendaSemResposta::Resultado VendaSemResposta::resposta(const std::string& id, Desfecho d)
{
    std::lock_guard<std::mutex> l(m_);
    // A late answer, for a sale already forgotten or followed by another, must not touch the one
    // now kept.
    if (!venda_ || venda_->id != id)
        return Resultado::Esquecida;
    // A first send that never left is forgotten, as nothing can have arrived. If the first send
    // was lost (Desconhecido sets pode_ter_chegado) and its resend never left, the sale is kept.
    // NaoProcessado keeps it too, but leaves that flag as it was.
    const bool esquecer =
        d == Desfecho::Executado || d == Desfecho::Recusado || (d == Desfecho::NaoEnviado && !venda_->pode_ter_chegado);
    if (esquecer) {
        venda_.reset();
        _apagar();
        return Resultado::Esquecida;
    }
    venda_->em_voo = false;
    if (d == Desfecho::Desconhecido)
        venda_->pode_ter_chegado = true;
    return Resultado::Incerta;
}

std::optional<VendaSemResposta::Venda> VendaSemResposta::atual() const
{
    std::lock_guard<std::mutex> l(m_);
    return venda_;
}

bool VendaSemResposta::por_de_lado(const QString& sufixo)
{
    std::lock_guard<std::mutex> l(m_);
    if (!venda_)
        return false;
    // Dropped from memory before the file is moved, so a failed rename is only reported and does
    // not keep nova blocked.
    venda_.reset();
    const QString copia = arquivo_ + sufixo;
    QFile::remove(copia);
    if (QFile::exists(arquivo_) && !QFile::rename(arquivo_, copia))
        console_out(
            QStringLiteral("[PDV] Aviso: não foi possível guardar ") + arquivo_ + QStringLiteral(" em ") + copia);
    return true;
}

std::pair<std::string, bool> RepeticaoDeEscrita::id_para(const std::string& acao, const Json& payload)
{
    // Payloads are compared as dumped text, so any changed value makes it another write with a new
    // id.
    const std::string texto = json_dump(payload);
    std::lock_guard<std::mutex> l(m_);
    const auto it = incertas_.find(acao);
    // Counted from the first send: a write first sent on the 1st at 10:00 can reuse its id until
    // just before 10:00 on the 8th.
    if (it != incertas_.end()) {
        // Past the principal station's retention its id may be forgotten there: never resent.
        const bool recente = it->second.quando.addDays(kRetencaoDias) > _agora();
        if (it->second.payload_texto == texto && recente)
            return {it->second.id, true};
        incertas_.erase(it); // another write: the lost one is not resent by this one
    }
    // The new id is not stored here; only resposta records it, when the outcome is uncertain. Two
    // calls with no answer reported between them give different ids.
    return {new_request_id(), false};
}

void RepeticaoDeEscrita::nova_tentativa(const std::string& acao)
{
    std::lock_guard<std::mutex> l(m_);
    incertas_.erase(acao);
}

// Called with m_ held, so a clock set in relogio must not call back into this object: the mutex is
// not recursive.
QDateTime RepeticaoDeEscrita::_agora() const
{
    return relogio ? relogio() : QDateTime::currentDateTime();
}

void RepeticaoDeEscrita::resposta(const std::string& acao, const std::string& id, Desfecho d, const Json& payload)
{
    std::lock_guard<std::mutex> l(m_);
    const auto it = incertas_.find(acao);
    if (d == Desfecho::Desconhecido || d == Desfecho::NaoProcessado) {
        // Dated by its first send: a resend keeps the date it had.
        const QDateTime quando = it != incertas_.end() && it->second.id == id ? it->second.quando : _agora();
        // Replaces whatever was kept for this action. The payload has to be the one that was sent,
        // since id_para compares the next attempt with this text.
        incertas_[acao] = Escrita{json_dump(payload), id, quando};
        return;
    }
    // A resend that never left keeps the lost one it resent: it may still have arrived.
    if (it != incertas_.end() && it->second.id == id && d != Desfecho::NaoEnviado)
        incertas_.erase(it);
}

} // namespace pdv
