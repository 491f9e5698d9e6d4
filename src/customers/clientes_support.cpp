// Helpers shared by the customers controller's files: value conversions, LIKE operands, the
// list and counter records, ledger input checks.
#include "customers/clientes_support.h"

#include "core/guard.h"
#include "core/texto_busca.h"
#include "core/values.h"

#include <QDate>
#include <QRegularExpression>

#include <cmath>

namespace pdv::clientes {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string ss(const QString& s)
{
    return s.toStdString();
}

QVariant var(const Value& v)
{
    if (v.is_int())
        return QVariant::fromValue(static_cast<qlonglong>(v.as_int()));
    if (v.is_real())
        return QVariant(v.as_real());
    if (v.is_text())
        return QVariant(qs(v.as_text()));
    return QVariant();
}

QString texto_ou_vazio(const Value& v)
{
    return v.is_null() ? QString() : qs(v.as_text());
}

double real_ou_zero(const Value& v)
{
    return v.is_null() ? 0.0 : v.as_real();
}

bool verdadeiro(const Value& v)
{
    if (v.is_null())
        return false;
    if (v.is_text())
        return !v.as_text().empty() && v.as_text() != "0";
    return v.as_real() != 0.0;
}

// A LIKE operand that matches `texto` literally (used with ESCAPE '\').
std::string literal_like(const QString& texto)
{
    std::string out;
    for (const char c : texto.toStdString()) {
        if (c == '\\' || c == '%' || c == '_')
            out += '\\';
        out += c;
    }
    return out;
}

std::string contem_like(const QString& texto)
{
    return "%" + literal_like(texto) + "%";
}

QVariantMap registro_lista(const Row& r)
{
    QVariantMap m;
    m.insert(QStringLiteral("id"), var(r[0]));
    m.insert(QStringLiteral("nome"), var(r[1]));
    m.insert(QStringLiteral("cpf"), texto_ou_vazio(r[2]));
    m.insert(QStringLiteral("telefone"), texto_ou_vazio(r[3]));
    m.insert(QStringLiteral("saldo"), var(r[4]));
    m.insert(QStringLiteral("observacoes"), texto_ou_vazio(r[5]));
    m.insert(QStringLiteral("limite"), real_ou_zero(r[6]));
    m.insert(QStringLiteral("porcentagem_crediario"), real_ou_zero(r[7]));
    m.insert(QStringLiteral("tabela_personalizada_ativa"), verdadeiro(r[8]));
    return m;
}

QVariantMap registro_pdv(const Row& r)
{
    QVariantMap m;
    m.insert(QStringLiteral("id"), var(r[0]));
    m.insert(QStringLiteral("nome"), var(r[1]));
    m.insert(QStringLiteral("saldo"), var(r[2]));
    m.insert(QStringLiteral("cpf"), var(r[3]));
    m.insert(QStringLiteral("limite"), var(r[4]));
    m.insert(QStringLiteral("porcentagem_crediario"), real_ou_zero(r[5]));
    m.insert(QStringLiteral("tabela_personalizada_ativa"), verdadeiro(r[6]));
    return m;
}

// A typed due date, "d/m/yyyy" (day and month of one or two digits), as "yyyy-MM-dd"; null when
// left empty; std::nullopt when it is no date.
std::optional<Value> vencimento_digitado(const QString& texto)
{
    const QString t = texto.trimmed();
    if (t.isEmpty())
        return Value();
    static const QRegularExpression re(QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4})$)"));
    const auto m = re.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    if (!d.isValid())
        return std::nullopt;
    return Value(d.toString(QStringLiteral("yyyy-MM-dd")).toStdString());
}

const QString kMsgValorPositivo = QStringLiteral("O valor deve ser maior que zero.");
const QString kMsgValorInvalido = QStringLiteral("Valor inválido: informe um número maior que zero.");
const QString kMsgDataInvalida =
    QStringLiteral("Data de vencimento inválida: use DD/MM/AAAA com uma data que exista (ex.: 05/03/2025).");
const QString kMsgClienteNaoEncontrado = QStringLiteral("Cliente não encontrado.");
const QString kMsgLedgerTerminal =
    QStringLiteral("Pagamentos e ajustes de crediário são registrados na estação principal.");
const QString kMsgCpfDuplicado = QStringLiteral("Este CPF já está vinculado a outro cliente.");

// A CPF as typed, when it is only digits and CPF punctuation: its digits, which a search also
// looks for among the stored CPFs' digits ("12345678909" finds "123.456.789-09").
QString digitos_de_busca(const QString& termo)
{
    static const QRegularExpression so_cpf(QStringLiteral(R"(^[\d.\-/\s]*\d[\d.\-/\s]*$)"));
    return so_cpf.match(termo).hasMatch() ? cpf_chave(termo) : QString();
}

// Amount rounded to cents, or the refusal message.
std::optional<double> valor_monetario(double valor, QString& erro)
{
    if (!std::isfinite(valor)) {
        erro = kMsgValorInvalido;
        return std::nullopt;
    }
    const double v = round2(valor);
    if (!(v > 0)) {
        erro = kMsgValorPositivo;
        return std::nullopt;
    }
    return v;
}

// Period condition of the ledger queries, with its parameters appended.
std::string condicao_periodo(const QString& filtro, int ano, int mes, Params& params)
{
    if (filtro == QStringLiteral("ANUAL")) {
        params.emplace_back(std::to_string(ano));
        return " AND strftime('%Y', data_movimentacao) = ?";
    }
    if (filtro == QStringLiteral("MENSAL")) {
        params.emplace_back(std::to_string(ano));
        params.emplace_back(QStringLiteral("%1").arg(mes, 2, 10, QLatin1Char('0')).toStdString());
        return " AND strftime('%Y', data_movimentacao) = ? AND strftime('%m', data_movimentacao) = ?";
    }
    return {};
}

void fechar(const std::shared_ptr<Connection>& conn)
{
    if (conn)
        guarded("", [&] { conn->close(); });
}

Json saldo_json(const Value& v)
{
    return v.is_null() ? Json() : Json(v.as_real());
}

} // namespace pdv::clientes
