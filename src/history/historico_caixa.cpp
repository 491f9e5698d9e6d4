// Cash sessions of a period with their opening and closing figures, and one session's
// withdrawals and supplies. Always the station's own file.
#include "history/historico_controller.h"
#include "history/historico_interno.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/values.h"
#include "database/connection.h"

namespace pdv {

using namespace historico;

// An invalid period is answered with an empty list before the database is opened. Otherwise the
// sessions are selected by their opening date, and the same signal carries the result, whether the
// query worked or not.
void HistoricoController::filtrar_caixa(const QString& data_ini_br, const QString& data_fim_br, const QString& busca)
{
    guarded("[HISTORICO] Erro ao filtrar caixa: ", [&] {
        QString ini, fim, erro;
        if (!converter_periodo(data_ini_br, data_fim_br, ini, fim, erro)) {
            console_out(QStringLiteral("[HISTORICO] Erro ao filtrar caixa: ") + erro);
            emit historicoCaixaAtualizado(QVariantList(), 0.0, 0);
            return;
        }
        auto conn = db_->connect();
        QVariantList lista;
        // Errors are caught here so that closing the connection and emitting the signal below
        // still happen.
        try {
            QStringList condicoes;
            Params params;
            periodo_sql(QStringLiteral("cs.data_abertura"), ini, fim, condicoes, params);
            const QString termo = busca.trimmed();
            if (!termo.isEmpty()) {
                // Two placeholders, so the pattern is added twice, after the period's values, in
                // the order the question marks appear. Both sides of the name test go through
                // dobra, so they are compared in the same form. A session without a known operator
                // is matched as an empty name, not as the "Não identificado" the list shows.
                condicoes << QStringLiteral("(CAST(cs.id AS TEXT) LIKE ? ESCAPE '\\' OR dobra(COALESCE(ua.nome,'')) "
                                            "LIKE dobra(?) ESCAPE '\\')");
                const std::string padrao = padrao_like(termo);
                params.emplace_back(padrao);
                params.emplace_back(padrao);
            }
            // The left joins keep a session whose opening or closing operator has no row in
            // usuarios. The loop below reads columns by position, so a change in this order must
            // be made there too.
            const QString sql =
                QStringLiteral("SELECT cs.id, cs.data_abertura, cs.data_fechamento, cs.valor_inicial, cs.status, "
                               "cs.valor_final_informado, cs.valor_sistema_calculado, "
                               "COALESCE(ua.nome, 'Não identificado') AS op_abertura, "
                               "COALESCE(uf.nome, '') AS op_fechamento FROM caixa_sessoes cs "
                               "LEFT JOIN usuarios ua ON ua.id = cs.operador_abertura_id "
                               "LEFT JOIN usuarios uf ON uf.id = cs.operador_fechamento_id")
                + (condicoes.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condicoes.join(" AND "))
                + QStringLiteral(" ORDER BY cs.id DESC LIMIT %1").arg(kLimiteCaixa);
            for (const Row& r : conn->query(sql.toStdString(), params)) {
                // A null figure counts as zero here, while a text that is not a number throws and
                // empties the whole list.
                const double informado = r[5].is_null() ? 0.0 : real_de(r[5], "valor_final_informado");
                const double calculado = r[6].is_null() ? 0.0 : real_de(r[6], "valor_sistema_calculado");
                const QString fechamento = texto_de(r[2]);
                const QString op_fechamento = texto_de(r[8]);
                QVariantMap m;
                m[QStringLiteral("id")] = variante(r[0]);
                m[QStringLiteral("abertura")] = _iso_to_br(texto_de(r[1]));
                m[QStringLiteral("fechamento")] = fechamento.isEmpty() ? QStringLiteral("—") : _iso_to_br(fechamento);
                m[QStringLiteral("valor_inicial")] = r[3].is_null() ? 0.0 : real_de(r[3], "valor_inicial");
                m[QStringLiteral("status")] = variante(r[4]);
                m[QStringLiteral("informado")] = informado;
                m[QStringLiteral("calculado")] = calculado;
                m[QStringLiteral("op_abertura")] = texto_de(r[7]);
                m[QStringLiteral("op_fechamento")] = op_fechamento.isEmpty() ? QStringLiteral("—") : op_fechamento;
                // Negative when the declared cash is short: 98.50 declared against 100.00
                // calculated gives -1.50.
                m[QStringLiteral("diferenca")] = round2(informado - calculado);
                lista.push_back(m);
            }
        } catch (...) {
            console_out(
                QStringLiteral("[HISTORICO] Erro ao filtrar caixa: ") + QString::fromStdString(current_error_text()));
            // Drops the rows already read, so a partial list is never shown as complete.
            lista.clear();
        }
        conn->close();
        // This list has no sum, hence the fixed 0.0; the count is that of the listed rows and so
        // never exceeds kLimiteCaixa.
        emit historicoCaixaAtualizado(lista, 0.0, int(lista.size()));
    });
}

// The rows come in the order of their ids. The signal does not carry the session's id, only its
// movements.
void HistoricoController::carregar_detalhes_caixa(int sessao_id)
{
    // Built once because both the outer guard and the inner catch begin their message with it.
    const std::string contexto = "[HISTORICO] Erro ao carregar detalhes do caixa " + std::to_string(sessao_id) + ": ";
    guarded(contexto, [&] {
        auto conn = db_->connect();
        QVariantList lista;
        try {
            // strftime gives NULL for a date it cannot read, and texto_de turns that into an empty
            // hour.
            for (const Row& r :
                conn->query("SELECT tipo, valor, motivo, strftime('%H:%M', data_movimentacao) AS hora_fmt "
                            "FROM caixa_movimentacoes WHERE sessao_id = ? ORDER BY id",
                    {sessao_id})) {
                QVariantMap m;
                m[QStringLiteral("hora")] = texto_de(r[3]);
                m[QStringLiteral("tipo")] = variante(r[0]);
                m[QStringLiteral("motivo")] = texto_de(r[2]);
                // No null test here, unlike the session figures: a movement without an amount
                // throws, and the list goes out empty.
                m[QStringLiteral("valor")] = real_de(r[1], "valor");
                lista.push_back(m);
            }
        } catch (...) {
            console_out(QString::fromStdString(contexto) + QString::fromStdString(current_error_text()));
            lista.clear();
        }
        conn->close();
        emit detalhesCaixaCarregados(lista);
    });
}

} // namespace pdv
