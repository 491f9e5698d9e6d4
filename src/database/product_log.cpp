/*
 * Builds the Portuguese texts of the product change log and inserts its rows. The text functions
 * derive the margin from the prices and costs they are given, and the insert stores the finished
 * text as it is. The caller passes the old values in, so they have to be read before the product
 * is overwritten.
 */
#include "database/product_log.h"

#include "core/values.h"

#include <QDateTime>
#include <QStringList>
#include <cmath>

namespace pdv {

namespace {

// Margin here is the gain over cost, not over price: 9.50 against 5.00 gives 4.50 / 5.00 * 100 =
// 90. A cost of zero or less gives 0 instead of a division by zero.
double margem(double preco, double custo)
{
    return custo > 0 ? (preco - custo) / custo * 100.0 : 0.0;
}

QString fx(double v, int decimals)
{
    return QString::fromStdString(fixed_text(v, decimals));
}

QString nome_fornecedor(Connection& conn, const Value& id)
{
    if (id.is_null())
        return QStringLiteral("Nenhum");
    auto r = conn.query_one("SELECT nome_fantasia FROM fornecedores WHERE id=?", {id});
    if (!r || (*r)[0].is_null())
        return QStringLiteral("Nenhum");
    return QString::fromStdString((*r)[0].as_text());
}

} // namespace

QString detalhes_produto_criado(double preco, double custo)
{
    return QStringLiteral("Cadastrado com Preço: R$ %1, Custo: R$ %2, Margem: %3%")
        .arg(fx(preco, 2), fx(custo, 2), fx(margem(preco, custo), 1));
}

QString detalhes_produto_atualizado(Connection& conn, double preco_antigo, double custo_antigo,
    const Value& fornecedor_antigo, double preco, double custo, long long fornecedor_id)
{
    QStringList mudancas;
    // A tolerance of a tenth of a cent ignores floating-point noise, while a one-cent change is
    // still listed.
    if (std::abs(preco - preco_antigo) > 0.001)
        mudancas << QStringLiteral("Preço: R$ %1 -> R$ %2").arg(fx(preco_antigo, 2), fx(preco, 2));
    if (std::abs(custo - custo_antigo) > 0.001)
        mudancas << QStringLiteral("Custo: R$ %1 -> R$ %2").arg(fx(custo_antigo, 2), fx(custo, 2));
    const double m_antiga = margem(preco_antigo, custo_antigo);
    const double m_nova = margem(preco, custo);
    // Tested apart from the price: at cost 500.00, going from 1000.00 to 1000.01 moves the margin
    // by 0.002 points, so only the price is listed.
    if (std::abs(m_nova - m_antiga) > 0.1)
        mudancas << QStringLiteral("Margem: %1% -> %2%").arg(fx(m_antiga, 1), fx(m_nova, 1));
    // No supplier is stored as null or 0; either way it is "Nenhum", and no change.
    const long long antigo = fornecedor_antigo.is_null() ? 0 : fornecedor_antigo.as_int();
    if (antigo != fornecedor_id)
        mudancas << QStringLiteral("Forn.: %1 -> %2")
                        .arg(nome_fornecedor(conn, fornecedor_antigo), nome_fornecedor(conn, Value(fornecedor_id)));
    return mudancas.isEmpty() ? QStringLiteral("Outros dados atualizados (nome, estoque, categoria...)")
                              : mudancas.join(QStringLiteral(" | "));
}

void gravar_log_produto(
    Connection& conn, long long produto_id, const QString& operador, const char* evento, const QString& detalhes)
{
    // Day-first text: sorting this column as text does not give the order in time.
    const std::string data_hora =
        QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toStdString();
    conn.execute("INSERT INTO log_produtos (produto_id, data_hora, operador, evento, detalhes) VALUES (?, ?, ?, ?, ?)",
        {produto_id, data_hora, operador.toStdString(), std::string(evento), detalhes.toStdString()});
}

} // namespace pdv
