/*
 * Answers a search of the sales history, from the station's own database or, on a terminal, by a
 * request to the main station. Both ways start in filtrar_vendas, which turns the typed dates into
 * ISO text, and end in historicoAtualizado with records of the same keys. A network answer comes
 * later, so each search takes a number from pedido_lista_ and an answer to an older one is
 * dropped. The conversion and period functions at the top also serve the cash session lists.
 */
#include "history/historico_controller.h"

#include "history/historico_interno.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/settings.h"
#include "core/texto_busca.h"
#include "core/values.h"
#include "database/connection.h"
#include "documents/text_receipt_42.h"
#include "network/network_client.h"

#include <QCoreApplication>
#include <QDate>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace pdv {

namespace historico {

// Accepts the number types listed and text that reads as a number; a boolean, a null or a missing
// value throws, as do NaN and infinity. The message names the field, so the console shows which
// value was wrong.
double real_de(const QVariant& v, const char* campo)
{
    bool ok = false;
    double d = 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        d = v.toDouble(&ok);
        break;
    case QMetaType::QString: {
        const auto r = text_to_real(v.toString().toStdString());
        ok = r.has_value();
        d = r.value_or(0);
        break;
    }
    default:
        break;
    }
    if (!ok || !std::isfinite(d))
        throw std::invalid_argument(
            std::string("valor não numérico em ") + campo + ": '" + v.toString().toStdString() + "'");
    return d;
}

// NULL throws too, so a caller for whom it means zero must test is_null first, as the list queries
// do.
double real_de(const Value& v, const char* campo)
{
    if (v.is_int() || v.is_real())
        return v.as_real();
    if (v.is_text()) {
        const auto r = text_to_real(v.as_text());
        if (r)
            return *r;
    }
    throw std::invalid_argument(std::string("valor não numérico em ") + campo + ": '"
                                + (v.is_null() ? std::string("NULL") : v.as_text()) + "'");
}

// NULL and an empty text both come out empty, which lets callers replace either with a dash by one
// isEmpty test.
QString texto_de(const Value& v)
{
    if (v.is_null())
        return QString();
    return QString::fromStdString(v.as_text());
}

// Keeps the kind of the stored value, so an id reaches the interface as a number; NULL becomes an
// invalid QVariant.
QVariant variante(const Value& v)
{
    if (v.is_null())
        return QVariant();
    if (v.is_int())
        return QVariant::fromValue(v.as_int());
    if (v.is_real())
        return v.as_real();
    return QString::fromStdString(v.as_text());
}

// _br_to_iso returns an empty text both for a blank field and for a wrong date, so the typed text
// is looked at again to tell them apart. A blank limit is valid and leaves that side of the period
// open. `erro` is set only when the result is false.
bool converter_periodo(const QString& ini_br, const QString& fim_br, QString& ini, QString& fim, QString& erro)
{
    ini = HistoricoController::_br_to_iso(ini_br);
    fim = HistoricoController::_br_to_iso(fim_br);
    if (ini.isEmpty() && !ini_br.trimmed().isEmpty()) {
        erro = QStringLiteral("data inicial inválida '") + ini_br.trimmed() + QStringLiteral("' (use DD/MM/AAAA)");
        return false;
    }
    if (fim.isEmpty() && !fim_br.trimmed().isEmpty()) {
        erro = QStringLiteral("data final inválida '") + fim_br.trimmed() + QStringLiteral("' (use DD/MM/AAAA)");
        return false;
    }
    return true;
}

QString nome_loja()
{
    auto s = open_main_settings();
    return s->value(QStringLiteral("nome_personalizado_pdv"), QStringLiteral("Zelvorin PDV")).toString();
}

// Queues `f` on the application object, so it runs later, from that object's event loop, even when
// called on the same thread. It must therefore own what it uses, as the caller's locals are gone
// by then. Without an application object `f` is dropped.
void no_gui(std::function<void()> f)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The guard goes inside the queued call because an exception must not escape into Qt's event
    // loop.
    QMetaObject::invokeMethod(
        app, [f = std::move(f)] { guarded("[HISTORICO] Erro ao entregar resposta: ", f); }, Qt::QueuedConnection);
}

} // namespace historico

using namespace historico;

// Each condition is added together with its parameter, which keeps the question marks and the
// values in step. `coluna` becomes part of the SQL itself, so it must be a column name written in
// the code, never typed text. Comparing as text works because ISO dates sort in date order.
void periodo_sql(
    const QString& coluna, const QString& data_ini, const QString& data_fim, QStringList& condicoes, Params& params)
{
    if (!data_ini.isEmpty()) {
        condicoes << coluna + QStringLiteral(" >= ?");
        params.emplace_back(data_ini.toStdString());
    }
    if (!data_fim.isEmpty()) {
        // The day after the end: "2024-05-31 23:59:59" < "2024-06-01".
        const QDate fim = QDate::fromString(data_fim, QStringLiteral("yyyy-MM-dd"));
        // Strictly less than the next day takes in the whole last day, whatever its time. addDays
        // carries over months and years: an end of "2024-12-31" compares with "2025-01-01".
        condicoes << coluna + QStringLiteral(" < ?");
        params.emplace_back(
            (fim.isValid() ? fim.addDays(1).toString(QStringLiteral("yyyy-MM-dd")) : data_fim).toStdString());
    }
}

HistoricoController::HistoricoController()
    : db_(std::make_unique<Database>())
{
}

HistoricoController::HistoricoController(const QString& db_path)
    : db_(std::make_unique<Database>(db_path))
{
}

// A null client is accepted: _is_terminal is then false and searches read the station's own
// database.
void HistoricoController::set_network_client(NetworkClient* client)
{
    network_client = client;
    if (client)
        connect(client, &NetworkClient::eventoRecebido, this, &HistoricoController::_on_broadcast);
}

void HistoricoController::_on_broadcast(const QString&, const QString&)
{
    // No event reloads a list: the interface asks again when it wants a fresh one.
}

// The mode is read from the settings on every call, so a change applies from the next search on.
bool HistoricoController::_is_terminal() const
{
    if (!network_client)
        return false;
    auto s = open_main_settings();
    return s->value(QStringLiteral("modo_operacao"), QString()).toString() == QLatin1String("TERMINAL");
}

// Day and month may have one digit: "5/3/2024" gives "2024-03-05". "31/02/2024" fits the pattern
// but is no real date, so it gives an empty text, like any other form.
QString HistoricoController::_br_to_iso(const QString& data_br)
{
    static const QRegularExpression re(QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4})$)"));
    const auto m = re.match(data_br.trimmed());
    if (!m.hasMatch())
        return QString();
    const QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    if (!d.isValid())
        return QString();
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

QString HistoricoController::_iso_to_br(const QString& data_iso)
{
    return text_receipt_42::data_hora_br(data_iso);
}

// Turns the rows of a network reply into the records the interface shows. A missing key gets a
// default, but a total or discount that is there and not numeric throws, so one bad row rejects
// the whole reply. _filtrar_vendas_local builds the same records by itself, so a change to the
// keys or defaults belongs in both.
QVariantList HistoricoController::_formatar_lista_vendas(const QVariantList& rows)
{
    QVariantList out;
    out.reserve(rows.size());
    for (const QVariant& r : rows) {
        const QVariantMap row = r.toMap();
        QVariantMap rec;
        rec[QStringLiteral("id")] = row.contains(QStringLiteral("id")) ? row.value(QStringLiteral("id")) : QVariant(0);
        rec[QStringLiteral("data")] = _iso_to_br(row.value(QStringLiteral("data_venda")).toString());
        rec[QStringLiteral("total")] =
            row.contains(QStringLiteral("total")) ? real_de(row.value(QStringLiteral("total")), "total") : 0.0;
        rec[QStringLiteral("desconto")] =
            row.contains(QStringLiteral("desconto")) ? real_de(row.value(QStringLiteral("desconto")), "desconto") : 0.0;
        for (const char* chave : {"cliente", "operador"}) {
            const QVariant v = row.value(QLatin1String(chave));
            // Only a text that is not empty counts as a name; a null or a number shows as a dash.
            const bool vazio = v.isNull() || v.typeId() != QMetaType::QString || v.toString().isEmpty();
            rec[QLatin1String(chave)] = vazio ? QStringLiteral("—") : v.toString();
        }
        rec[QStringLiteral("status")] = row.contains(QStringLiteral("status")) ? row.value(QStringLiteral("status"))
                                                                               : QVariant(QStringLiteral("CONCLUIDA"));
        out.push_back(rec);
    }
    return out;
}

void HistoricoController::filtrar_vendas(const QString& data_ini_br, const QString& data_fim_br, const QString& busca)
{
    guarded("[HISTORICO] Erro ao filtrar vendas: ", [&] {
        QString ini, fim, erro;
        if (!converter_periodo(data_ini_br, data_fim_br, ini, fim, erro)) {
            console_out(QStringLiteral("[HISTORICO] Erro ao filtrar vendas: ") + erro);
            emit historicoAtualizado(QVariantList(), 0.0, 0);
            return;
        }
        // Numbered before the mode is known, so a local search also outdates a network request
        // still waiting for its answer.
        const unsigned pedido = ++pedido_lista_;
        if (_is_terminal())
            _filtrar_vendas_rede(ini, fim, busca, pedido);
        else
            _filtrar_vendas_local(ini, fim, busca);
    });
}

// Dates go out in ISO form, empty for an open side, and the limit is the one the local query uses.
void HistoricoController::_filtrar_vendas_rede(
    const QString& data_ini, const QString& data_fim, const QString& busca, unsigned pedido)
{
    Json payload = Json::object();
    payload["data_ini"] = data_ini.toStdString();
    payload["data_fim"] = data_fim.toStdString();
    payload["busca"] = busca.toStdString();
    payload["limit"] = kLimiteVendas;
    // The controller may be destroyed before the reply comes, so the callback holds a QPointer
    // instead of `this` and reads the controller only inside the queued delivery below.
    network_client->send_request(
        "GET_SALE_HISTORY", payload, [this_ = QPointer<HistoricoController>(this), pedido](const Json& resp) {
            QVariantList registros;
            double total = 0.0;
            int qtd = 0;
            QString falha;
            try {
                if (!reply_ok(resp)) {
                    // For a reply that is not an object, end() stands for "no message". A message
                    // that is present and not empty follows a colon; otherwise the sentence ends
                    // with a full stop.
                    const auto m = resp.is_object() ? resp.find("message") : resp.end();
                    falha = QStringLiteral("Não foi possível carregar as vendas da estação principal");
                    if (m != resp.end() && m->is_string() && !m->get_ref<const std::string&>().empty())
                        falha += QStringLiteral(": ") + QString::fromStdString(m->get<std::string>());
                    else
                        falha += QStringLiteral(".");
                } else {
                    auto it = resp.find("vendas");
                    const QVariantList rows = it == resp.end() ? QVariantList() : variant_from_json(*it).toList();
                    registros = _formatar_lista_vendas(rows);
                    auto t = resp.find("total");
                    // The total and count are taken from the reply, not worked out from its rows,
                    // which the limit may have cut. Without them the total stays zero and the
                    // count is that of the rows received.
                    if (t != resp.end()) {
                        const auto r = to_real(*t);
                        if (!r)
                            throw std::invalid_argument("total inválido na resposta");
                        total = *r;
                    }
                    auto q = resp.find("qtd");
                    if (q != resp.end()) {
                        const auto r = to_int(*q);
                        if (!r)
                            throw std::invalid_argument("qtd inválida na resposta");
                        qtd = int(*r);
                    } else {
                        qtd = int(registros.size());
                    }
                }
            } catch (...) {
                console_out(QStringLiteral("[HISTORICO] Erro ao filtrar vendas: ")
                            + QString::fromStdString(current_error_text()));
                // The failure may come after some values were already set, so all are reset and
                // the interface never gets rows with half the figures.
                registros.clear();
                total = 0.0;
                qtd = 0;
                falha = QStringLiteral("A resposta da estação principal não pôde ser lida. Tente de novo.");
            }
            no_gui([this_, registros, total, qtd, pedido, falha] {
                // Tested at delivery, not on arrival, since a new search may start in between. If
                // search 5 began while 4 was waiting, the answer to 4 finds 5 in pedido_lista_ and
                // is dropped.
                if (!this_ || this_->pedido_lista_ != pedido)
                    return;
                // On failure the list is emptied first, then the reason is sent.
                emit this_->historicoAtualizado(registros, total, qtd);
                if (!falha.isEmpty())
                    emit this_->vendasIndisponiveis(falha);
            });
        });
}

// Builds the list query and the figures query from the same conditions, so both can run with the
// one parameter list. The figures query reads vendas alone, without the joins, so a condition
// added here must not use the aliases `c` or `u`.
HistoricoController::ConsultaVendas HistoricoController::_consulta_vendas(
    const QString& data_ini, const QString& data_fim, const QString& busca)
{
    ConsultaVendas q;
    QStringList condicoes;
    periodo_sql(QStringLiteral("v.data_venda"), data_ini, data_fim, condicoes, q.params);
    const QString termo = busca.trimmed();
    if (!termo.isEmpty()) {
        FiltroBusca filtro = filtro_busca_vendas(termo.toStdString());
        condicoes << QString::fromStdString(filtro.sql);
        q.params.insert(q.params.end(), filtro.params.begin(), filtro.params.end());
    }
    const QString filtro = condicoes.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condicoes.join(" AND ");
    q.lista = ("SELECT v.id, v.data_venda, v.total, v.desconto, COALESCE(c.nome, '') AS cliente, "
               "COALESCE(u.nome, '') AS operador, COALESCE(v.status, 'CONCLUIDA') AS status FROM vendas v "
               "LEFT JOIN clientes c ON c.id = v.cliente_id LEFT JOIN usuarios u ON u.id = v.operador_id"
               + filtro + QStringLiteral(" ORDER BY v.data_venda DESC LIMIT %1").arg(kLimiteVendas))
                  .toStdString();
    // The figures cover every matching sale, not only the listed ones; cancelled sales are
    // listed but neither summed nor counted.
    condicoes << QStringLiteral("(v.status IS NULL OR v.status <> 'CANCELADA')");
    // The condition just added has no placeholder, so the parameters still fit, and it guarantees
    // that WHERE is never left empty. TOTAL gives 0.0 when no sale matches, where SUM would give
    // NULL.
    q.figuras = (QStringLiteral("SELECT COUNT(*), TOTAL(v.total) FROM vendas v WHERE ") + condicoes.join(" AND "))
                    .toStdString();
    return q;
}

// Runs both queries on one connection and emits before returning, so no request number is needed
// here.
void HistoricoController::_filtrar_vendas_local(const QString& data_ini, const QString& data_fim, const QString& busca)
{
    auto conn = db_->connect();
    QVariantList registros;
    double total = 0.0;
    int qtd = 0;
    try {
        const ConsultaVendas q = _consulta_vendas(data_ini, data_fim, busca);
        const std::string& lista = q.lista;
        const std::string& figuras = q.figuras;
        const Params& params = q.params;
        // The records straight from the rows, by the rules of _formatar_lista_vendas.
        const auto rows = conn->query(lista, params);
        registros.reserve(qsizetype(rows.size()));
        // The keys are made once and shared by all records instead of being built again for each
        // row.
        const QString chaves[] = {QStringLiteral("id"), QStringLiteral("data"), QStringLiteral("total"),
            QStringLiteral("desconto"), QStringLiteral("cliente"), QStringLiteral("operador"),
            QStringLiteral("status")};
        const QString traco = QStringLiteral("—");
        for (const Row& r : rows) {
            QVariantMap m;
            // Positions follow the SELECT in _consulta_vendas; a column moved there must move here
            // too.
            m.insert(chaves[0], variante(r[0]));
            m.insert(chaves[1], _iso_to_br(texto_de(r[1])));
            m.insert(chaves[2], r[2].is_null() ? 0.0 : real_de(r[2], "total"));
            m.insert(chaves[3], r[3].is_null() ? 0.0 : real_de(r[3], "desconto"));
            const QString cliente = texto_de(r[4]), operador = texto_de(r[5]);
            m.insert(chaves[4], cliente.isEmpty() ? traco : cliente);
            m.insert(chaves[5], operador.isEmpty() ? traco : operador);
            m.insert(chaves[6], texto_de(r[6]));
            registros.push_back(std::move(m));
        }
        const auto soma = conn->query_one(figuras, params);
        qtd = soma ? int((*soma)[0].as_int()) : 0;
        total = soma ? round2((*soma)[1].as_real()) : 0.0;
    } catch (...) {
        // A failure in either query clears everything, so a list is never shown beside figures
        // that could not be read.
        console_out(
            QStringLiteral("[HISTORICO] Erro ao filtrar vendas: ") + QString::fromStdString(current_error_text()));
        registros.clear();
        total = 0.0;
        qtd = 0;
    }
    // Closed before the signal, so a directly connected slot that starts another search does not
    // run with this connection still open.
    conn->close();
    emit historicoAtualizado(registros, total, qtd);
}

} // namespace pdv
