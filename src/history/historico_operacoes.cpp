// The counter operation log of a period and the audit receipt of one entry. Always the
// station's own file.
#include "history/historico_controller.h"
#include "history/historico_interno.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/values.h"
#include "database/connection.h"
#include "documents/text_receipt_42.h"

namespace pdv {

using namespace historico;

namespace {

// Covers null columns as well as empty ones, since texto_de gives the empty text for null.
QString ou(const QString& v, const char* padrao)
{
    return v.isEmpty() ? QString::fromUtf8(padrao) : v;
}

// Null, integer 0 and real 0.0 all mean that there is no session and show as a dash; another value
// keeps its own type.
QVariant sessao_de(const Value& v)
{
    if (v.is_null() || (v.is_int() && v.as_int() == 0) || (v.is_real() && v.as_real() == 0.0))
        return QStringLiteral("—");
    return variante(v);
}

} // namespace

// Answers through logOperacoesAtualizado even when a date is invalid or the query fails, with an
// empty list and a count of 0 and the reason on the console.
void HistoricoController::filtrar_operacoes_pdv(
    const QString& data_ini_br, const QString& data_fim_br, const QString& busca)
{
    guarded("[HISTORICO] Erro ao filtrar operações PDV: ", [&] {
        QString ini, fim, erro;
        if (!converter_periodo(data_ini_br, data_fim_br, ini, fim, erro)) {
            console_out(QStringLiteral("[HISTORICO] Erro ao filtrar operações PDV: ") + erro);
            emit logOperacoesAtualizado(QVariantList(), 0);
            return;
        }
        auto conn = db_->connect();
        QVariantList lista;
        try {
            QStringList condicoes;
            Params params;
            // Must come before the search condition: the placeholders are bound by position, so
            // conditions and params have to grow in the same order.
            periodo_sql(QStringLiteral("data_hora"), ini, fim, condicoes, params);
            const QString termo = busca.trimmed();
            if (!termo.isEmpty()) {
                condicoes << QStringLiteral("(CAST(id AS TEXT) LIKE ? ESCAPE '\\' OR tipo LIKE ? ESCAPE '\\' OR "
                                            "dobra(COALESCE(autorizador_nome,'')) LIKE dobra(?) ESCAPE '\\' OR "
                                            "dobra(operador_nome) LIKE dobra(?) ESCAPE '\\')");
                // The wildcards in the term are escaped, which is why each LIKE above names its
                // ESCAPE character: a search for 50% becomes %50\%% and finds the literal percent
                // sign.
                const std::string padrao = padrao_like(termo);
                // One value for each of the four placeholders of the search condition; a column
                // added there needs the count raised here.
                for (int i = 0; i < 4; ++i)
                    params.emplace_back(padrao);
            }
            // The highest ids come first, so the limit of 200 cuts off the oldest entries. The
            // count emitted below is that of the rows listed, not of all the matches.
            const QString sql =
                QStringLiteral("SELECT id, data_hora, tipo, descricao, valor, autorizador_nome, operador_nome, "
                               "sessao_id FROM log_operacoes_pdv")
                + (condicoes.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condicoes.join(" AND "))
                + QStringLiteral(" ORDER BY id DESC LIMIT %1").arg(kLimiteOperacoes);
            for (const Row& r : conn->query(sql.toStdString(), params)) {
                QVariantMap m;
                m[QStringLiteral("id")] = variante(r[0]);
                m[QStringLiteral("data_hora")] = _iso_to_br(texto_de(r[1]));
                m[QStringLiteral("tipo")] = texto_de(r[2]);
                m[QStringLiteral("descricao")] = texto_de(r[3]);
                // Null is tested first because real_de throws on it, and one entry without an
                // amount would empty the whole list.
                m[QStringLiteral("valor")] = r[4].is_null() ? 0.0 : real_de(r[4], "valor");
                m[QStringLiteral("autorizador_nome")] = ou(texto_de(r[5]), "(Nenhum)");
                m[QStringLiteral("operador_nome")] = ou(texto_de(r[6]), "—");
                m[QStringLiteral("sessao_id")] = sessao_de(r[7]);
                lista.push_back(m);
            }
        } catch (...) {
            console_out(QStringLiteral("[HISTORICO] Erro ao filtrar operações PDV: ")
                        + QString::fromStdString(current_error_text()));
            // Drops the rows already converted, so a failure halfway does not pass for a complete
            // result.
            lista.clear();
        }
        conn->close();
        emit logOperacoesAtualizado(lista, int(lista.size()));
    });
}

// Shares the cupomReemitido signal with the sale reprint, for the receipt as well as for its
// "[ERRO] " texts.
void HistoricoController::gerar_comprovante_operacao(int operacao_id)
{
    guarded("[HISTORICO] Erro ao gerar comprovante: ", [&] {
        ++pedido_cupom_; // a sale's reprint still on its way no longer answers this tab
        auto conn = db_->connect();
        QString texto;
        try {
            const auto r = conn->query_one("SELECT data_hora, tipo, descricao, valor, autorizador_nome, operador_nome, "
                                           "sessao_id FROM log_operacoes_pdv WHERE id = ?",
                {operacao_id});
            if (!r) {
                texto = QStringLiteral("[ERRO] Operação não encontrada.");
            } else {
                text_receipt_42::ComprovanteOperacao c;
                // The timestamp goes to the receipt as stored, whereas the list converts it with
                // _iso_to_br.
                c.data_hora = texto_de((*r)[0]);
                c.tipo = texto_de((*r)[1]);
                c.descricao = texto_de((*r)[2]);
                c.valor = (*r)[3].is_null() ? 0.0 : real_de((*r)[3], "valor");
                c.autorizador = ou(texto_de((*r)[4]), "(Nenhum)");
                c.operador = ou(texto_de((*r)[5]), "—");
                c.sessao = sessao_de((*r)[6]).toString();
                c.nome_loja = nome_loja();
                texto = text_receipt_42::comprovante_operacao(c);
            }
        } catch (...) {
            texto = QStringLiteral("[ERRO] ") + QString::fromStdString(current_error_text());
        }
        conn->close();
        emit cupomReemitido(texto);
    });
}

} // namespace pdv
