/*
 * Works out how much cash a session should hold and finds the newest open session. The id, opening
 * time and float that sessao_aberta returns are the inputs figuras needs. All reads go through the
 * caller's connection, so they belong to whatever transaction it has open.
 */
#include "sales/cash_figures.h"

#include <QString>

namespace pdv::caixa {

bool is_cash_payment(const std::string& tipo)
{
    const QString up = QString::fromStdString(tipo).toUpper();
    return up == QStringLiteral("DINHEIRO") || up == QStringLiteral("ESPÉCIE") || up == QStringLiteral("ESPECIE");
}

Figuras figuras(Connection& conn, long long sessao_id, const Value& abertura, double fundo)
{
    Figuras f;
    f.fundo = fundo;
    // Sales are matched by date, not by session id; the year-first format makes text order equal
    // time order. A null status counts as not cancelled.
    for (const Row& r : conn.query("SELECT p.tipo, p.valor FROM pagamentos p JOIN vendas v ON v.id = p.venda_id "
                                   "WHERE COALESCE(v.status, '') != 'CANCELADA' AND v.data_venda >= ?",
             {abertura})) {
        if (is_cash_payment(r[0].as_text()))
            f.vendas += r[1].as_real();
    }
    const char* sql = "SELECT COALESCE(SUM(valor), 0) FROM caixa_movimentacoes WHERE sessao_id = ? AND tipo = ?";
    f.sangrias = conn.scalar(sql, {sessao_id, "SANGRIA"}).as_real();
    f.suprimentos = conn.scalar(sql, {sessao_id, "SUPRIMENTO"}).as_real();
    // A float of 100, cash sales of 250, supplies of 50 and withdrawals of 80 give 320.
    f.sistema = ((f.fundo + f.vendas) + f.suprimentos) - f.sangrias;
    return f;
}

std::optional<SessaoAberta> sessao_aberta(Connection& conn)
{
    auto row = conn.query_one("SELECT id, valor_inicial, data_abertura, operador_abertura_id FROM caixa_sessoes "
                              "WHERE status = 'ABERTO' ORDER BY id DESC LIMIT 1");
    if (!row)
        return std::nullopt;
    SessaoAberta s;
    s.id = (*row)[0].as_int();
    s.fundo = (*row)[1].as_real(0.0);
    s.abertura = (*row)[2];
    s.operador_id = (*row)[3];
    return s;
}

} // namespace pdv::caixa
