// The dashboard figures, the full product ranking and a customer's details.
#include "reports/relatorios_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/settings.h"
#include "core/values.h"
#include "database/connection.h"
#include "reports/report_text.h"

#include <QDate>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pdv {

using namespace relatorios;

namespace {

// Sales that count in sums, counts, averages and rankings: cancelled ones are left out.
constexpr const char* kVendaValida = " AND v.status IS NOT 'CANCELADA' ";

QString texto(const Value& v)
{
    return QString::fromStdString(v.as_text());
}

// Keeps the stored type, so integers and reals reach the receiver as numbers and a null as an
// invalid QVariant; what remains is passed as text.
QVariant bruto(const Value& v)
{
    if (v.is_int())
        return QVariant::fromValue<qlonglong>(v.as_int());
    if (v.is_real())
        return v.as_real();
    if (v.is_null())
        return QVariant();
    return texto(v);
}

// The raw value travels beside its formatted text, so a receiver can scale or compare entries
// without parsing the display form.
QVariantMap entrada(const QString& label, const Value& value, const QString& display)
{
    QVariantMap m;
    m.insert(QStringLiteral("label"), label);
    m.insert(QStringLiteral("value"), bruto(value));
    m.insert(QStringLiteral("displayValue"), display);
    return m;
}

QVariantMap entrada_cliente(const Value& id, const QString& label, const Value& value, const QString& display)
{
    QVariantMap m = entrada(label, value, display);
    m.insert(QStringLiteral("id"), QVariant::fromValue<qlonglong>(id.as_int()));
    return m;
}

QString dia_semana(const Value& v)
{
    // The index follows the Sunday-first numbering, 0 to 6, that carregar_dashboard produces with
    // its modulo.
    static const char* const nomes[] = {"Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "Sáb"};
    const auto n = text_to_int(v.as_text());
    if (!n || *n < 0 || *n > 6)
        throw std::runtime_error("dia da semana inválido: " + v.as_text());
    return QString::fromUtf8(nomes[*n]);
}

// `estoque_limite` of the main store: an integer, or a text holding one; default 10.
long long limite_estoque_baixo()
{
    const auto s = open_main_settings();
    const QVariant v = s->value(QStringLiteral("estoque_limite"), 10);
    // The default of 10 applies only when the key is absent. Integer types are returned directly;
    // any other type is parsed through its text, so "15" gives 15, while a text that is no integer
    // throws and makes the whole dashboard report an error.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        break;
    }
    const QString t = v.toString();
    const auto n = text_to_int(t.toStdString());
    if (!n)
        throw std::runtime_error(
            "limite de estoque baixo inválido nas configurações (estoque_limite = '" + t.toStdString() + "')");
    return *n;
}

// One statement stepped row by row on the connection's handle: the dashboard reads tens of
// thousands of rows and keeps only their sums.
class Passos {
public:
    Passos(Connection& c, const char* sql, const Params& params)
        : db_(c.handle())
    {
        // When preparing fails SQLite leaves the statement pointer null, so the constructor can
        // throw with nothing left to finalize.
        if (sqlite3_prepare_v2(db_, sql, -1, &st_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        // SQLite numbers parameters from 1. Integers keep their type and other values are bound as
        // their text, which fits the two kinds used here: sale ids and period bounds.
        int k = 1;
        for (const Value& v : params) {
            if (v.is_int()) {
                sqlite3_bind_int64(st_, k++, v.as_int());
                continue;
            }
            const std::string t = v.as_text();
            // SQLITE_TRANSIENT makes SQLite copy the bytes; `t` is destroyed at the end of each
            // pass, long before the statement is stepped.
            sqlite3_bind_text(st_, k++, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
        }
    }
    ~Passos() { sqlite3_finalize(st_); }
    // The object owns its statement, and a copy would finalize the same one twice.
    Passos(const Passos&) = delete;
    Passos& operator=(const Passos&) = delete;
    // True means a row is ready for the column getters, false means the rows are finished. Any
    // other result throws, so an interrupted read can't pass for a complete sum.
    bool proximo()
    {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return false;
    }
    // Ask for the type before reading the column as another type: SQLite leaves the reported type
    // undefined after a conversion.
    bool nulo(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
    bool inteiro(int i) const { return sqlite3_column_type(st_, i) == SQLITE_INTEGER; }
    long long i64(int i) const { return sqlite3_column_int64(st_, i); }
    double real(int i) const { return sqlite3_column_double(st_, i); }
    // The view points into SQLite's own memory and holds only until the next step, a conversion of
    // that column or the end of the statement. Callers copy what they keep into a std::string. A
    // null column gives an empty view.
    std::string_view texto(int i) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
        return p ? std::string_view(p, size_t(sqlite3_column_bytes(st_, i))) : std::string_view();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

// The ids of a set of sales, for a range scan of a table indexed by sale id: when the ids span
// no more than a few times their number, a bitmap over the span tells the rows of the set.
class Membros {
public:
    // Decides between two ways of reading child rows. With ids 100, 102 and 105 the span is 6, far
    // below the limit of 4 * 3 + 4096 = 4108, so a six-bit map is filled with bits 0, 2 and 5 set
    // and the range form is chosen. With no ids, or ids too scattered, `faixa_` stays false and
    // the callers use the join form.
    explicit Membros(const std::vector<long long>& ids)
    {
        if (ids.empty())
            return;
        const auto [a, b] = std::minmax_element(ids.begin(), ids.end());
        min_ = *a;
        max_ = *b;
        const unsigned long long span = static_cast<unsigned long long>(max_ - min_) + 1;
        // Bounds the memory of the bitmap and the number of foreign rows a range scan would read
        // and throw away.
        if (span > 4 * ids.size() + 4096)
            return;
        bits_.assign(span, false);
        for (long long id : ids)
            bits_[static_cast<std::size_t>(id - min_)] = true;
        // Set last, once the bitmap matches the bounds; contem() indexes the bitmap only when this
        // is true.
        faixa_ = true;
    }
    bool faixa() const { return faixa_; }
    // Both ends are inclusive, matching BETWEEN. Meaningful only when faixa() is true, since an
    // empty set leaves them at 0.
    Params limites() const { return {min_, max_}; }
    // In the join form every row belongs to the set already.
    bool contem(const Passos& p, int i) const
    {
        if (!faixa_)
            return true;
        // A null or non-integer sale id can't belong to the set, and the bounds test below must
        // come before the bitmap is indexed.
        if (p.nulo(i) || !p.inteiro(i))
            return false;
        const long long id = p.i64(i);
        return id >= min_ && id <= max_ && bits_[static_cast<std::size_t>(id - min_)];
    }

private:
    bool faixa_ = false;
    long long min_ = 0, max_ = 0;
    std::vector<bool> bits_;
};

// SUM as SQLite makes it, in the order of the rows: an integer while every term is one, else
// the real sum; null without a term.
struct Soma {
    // Two sums run side by side: `inteiro` while every term is an integer, `real` over all terms.
    // Adding 2, 3 and 0.5 leaves `inteiro` at 5 and `real` at 5.5, and `aproximado` makes the
    // latter the result. Because `real` has been fed from the start, the switch needs no
    // recalculation.
    long long inteiro = 0;
    double real = 0;
    bool algum = false;
    bool aproximado = false;
    void somar(const Passos& p, int i)
    {
        // Nulls are skipped without setting `algum`, so a group holding only nulls yields null,
        // not 0.
        if (p.nulo(i))
            return;
        algum = true;
        if (p.inteiro(i) && !aproximado) {
            inteiro += p.i64(i);
        } else if (!aproximado) {
            // One-way switch: from the first non-integer term on, `inteiro` is stale and no longer
            // read.
            aproximado = true;
        }
        real += p.real(i);
    }
    void somar(const Soma& o)
    {
        if (!o.algum)
            return;
        algum = true;
        // One real part makes the merged sum real. This stays correct because each side's `real`
        // already includes its integer terms.
        aproximado = aproximado || o.aproximado;
        inteiro += o.inteiro;
        real += o.real;
    }
    Value valor() const
    {
        if (!algum)
            return Value();
        return aproximado ? Value(real) : Value(inteiro);
    }
    // Ranking key only: a group without terms counts as 0 here, though valor() returns null for
    // it.
    double ordem() const { return aproximado ? real : double(inteiro); }
};

// Groups by name, highest sum first (ties by name), at most `n`.
std::vector<std::pair<std::optional<std::string>, Soma>> primeiros(
    std::map<std::optional<std::string>, Soma> grupos, std::size_t n)
{
    // The map hands its groups over in name order, with the null name first. The stable sort keeps
    // that order among equal sums, which is what settles ties.
    std::vector<std::pair<std::optional<std::string>, Soma>> v(grupos.begin(), grupos.end());
    std::stable_sort(
        v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second.ordem() > b.second.ordem(); });
    // Passing std::size_t(-1) as `n` therefore keeps every group.
    if (v.size() > n)
        v.resize(n);
    return v;
}

// Names of the rows of `tabela` (id -> name; a null name stays null).
std::unordered_map<long long, std::optional<std::string>> nomes(Connection& c, const char* sql)
{
    // The statement must select the id first and the name second. A null name is stored as an
    // empty optional, so it can be told apart from an id that has no row.
    std::unordered_map<long long, std::optional<std::string>> m;
    Passos p(c, sql, {});
    while (p.proximo())
        m.emplace(p.i64(0), p.nulo(1) ? std::nullopt : std::optional<std::string>(std::string(p.texto(1))));
    return m;
}

// The hour of a stored "%Y-%m-%d %H:%M:%S" as strftime('%H') gives it; empty when unreadable.
std::string hora_de(std::string_view t)
{
    // A value with only the ten characters of a date counts as midnight.
    if (t.size() == 10)
        return "00";
    // Characters 11 and 12 are the hour, after a space or a "T": a time part of 14:20:00 gives
    // "14". The length is tested first so the indexing stays inside the text.
    if (t.size() >= 13 && (t[10] == ' ' || t[10] == 'T') && std::isdigit(static_cast<unsigned char>(t[11]))
        && std::isdigit(static_cast<unsigned char>(t[12])))
        return std::string(t.substr(11, 2));
    return std::string();
}

} // namespace

// Builds all lists on one connection and sends them in a single signal, so the receiver gets a
// full set of figures or an error, not a part of them. Apart from the operator list, a failure in
// any section abandons the rest and goes to the catch block. The sales pass must come first,
// because the payments and product sections depend on the ids it collects, and the customer and
// operator lists on its sums.
void RelatoriosController::carregar_dashboard(const QString& periodo)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("Erro Dashboard: ", [&] { conn = db->connect(); }))
        return;
    try {
        const auto [inicio, fim] = get_datas_periodo(periodo);
        // The bounds are bound as text and compared as text with data_venda; BETWEEN includes
        // both.
        const std::string i = texto_sql(inicio), f = texto_sql(fim);
        const Params periodo_params{i, f};
        // Every figure from one snapshot of the file.
        conn->begin();

        // One pass over the period's sales (the covering index of vendas) gives the totals, the
        // hours, the weekdays and the sums per customer and per operator.
        Soma total;
        long long vendas = 0;
        // Ordered maps, so hours come out in ascending order without a sort. Hours and days
        // without sales get no key and are missing from the lists.
        std::map<std::string, long long> por_hora;
        std::map<std::string, long long> por_dia;
        std::unordered_map<long long, Soma> por_cliente;
        std::unordered_map<long long, Soma> por_operador; // key -1: no operator
        std::vector<long long> ids;
        {
            // IS NOT treats a null status as different from 'CANCELADA', so such sales count; `!=`
            // would leave them out. The enclosing block finalizes the statement before the next
            // section starts.
            Passos p(*conn,
                "SELECT v.data_venda, v.total, v.cliente_id, v.operador_id, v.id FROM vendas v "
                "WHERE v.data_venda BETWEEN ? AND ? AND v.status IS NOT 'CANCELADA'",
                periodo_params);
            while (p.proximo()) {
                ++vendas;
                ids.push_back(p.i64(4));
                total.somar(p, 1);
                const std::string_view data = p.texto(0);
                // The view is turned into owned strings here and on the next line, before the next
                // step invalidates it.
                ++por_hora[hora_de(data)];
                // Counting by day text first means each distinct day is parsed only once below,
                // however many sales it has.
                ++por_dia[std::string(data.substr(0, 10))];
                // Sales without a customer stay in the totals but take no part in the customer
                // ranking.
                if (!p.nulo(2))
                    por_cliente[p.i64(2)].somar(p, 1);
                por_operador[p.nulo(3) ? -1 : p.i64(3)].somar(p, 1);
            }
        }
        // The lines and payments of those sales: when their ids lie close together, one range of
        // the lines' and payments' indexes (by sale id) read in order, each row kept when its sale
        // is one of them; otherwise one index search per sale.
        const Membros membros(ids);

        double faturamento = total.ordem();
        // Looks like a no-op but turns -0.0 into 0.0, since the two compare equal; a negative zero
        // could otherwise be displayed with a minus sign.
        if (faturamento == 0.0)
            faturamento = 0.0;
        QVariantMap cards;
        cards.insert(QStringLiteral("faturamento"), faturamento);
        cards.insert(QStringLiteral("vendas"), QVariant::fromValue<qlonglong>(vendas));
        // Three sales adding up to 150 give an average of 50; a period without sales gives 0
        // instead of a division by zero.
        cards.insert(QStringLiteral("ticket_medio"), vendas > 0 ? faturamento / double(vendas) : 0.0);

        QVariantList pagamentos;
        {
            std::map<std::optional<std::string>, Soma> por_tipo;
            // Both forms return the same columns in the same order, so one loop serves them. The
            // range form also returns payments of cancelled sales or sales outside the period
            // whose ids fall between the bounds; contem() drops those.
            Passos p(*conn,
                membros.faixa()
                    ? "SELECT p.tipo, p.valor, p.venda_id FROM pagamentos p WHERE p.venda_id BETWEEN ? AND ?"
                    : "SELECT p.tipo, p.valor, p.venda_id FROM pagamentos p JOIN vendas v ON p.venda_id = v.id "
                      "WHERE v.data_venda BETWEEN ? AND ? AND v.status IS NOT 'CANCELADA'",
                membros.faixa() ? membros.limites() : periodo_params);
            while (p.proximo())
                if (membros.contem(p, 2))
                    por_tipo[p.nulo(0) ? std::nullopt : std::optional<std::string>(std::string(p.texto(0)))].somar(
                        p, 1);
            // No cut here: every payment type is listed, highest sum first, and a null type
            // appears with an empty label.
            for (const auto& [tipo, soma] : primeiros(std::move(por_tipo), std::size_t(-1)))
                pagamentos << entrada(QString::fromStdString(tipo.value_or("")), soma.valor(), dinheiro(soma.valor()));
        }

        // Summed per product, then per name.
        QVariantList top_faturamento;
        {
            // Lines are added up by integer id, and names are looked up once per product
            // afterwards instead of once per line.
            std::unordered_map<long long, Soma> por_produto;
            // Column 1 is the line-total expression shared with the full ranking, and column 2 the
            // sale id that contem() checks. Both forms alias the table as `iv`, as the ranking
            // query does.
            const std::string linhas = std::string("SELECT iv.produto_id, ") + kTotalLinhaVenda
                                       + (membros.faixa() ? ", iv.venda_id FROM itens_venda iv WHERE iv.venda_id "
                                                            "BETWEEN ? AND ?"
                                                          : ", iv.venda_id FROM itens_venda iv JOIN vendas v ON "
                                                            "iv.venda_id = v.id WHERE v.data_venda BETWEEN ? AND ? "
                                                            "AND v.status IS NOT 'CANCELADA'");
            Passos p(*conn, linhas.c_str(), membros.faixa() ? membros.limites() : periodo_params);
            while (p.proximo())
                if (!p.nulo(0) && membros.contem(p, 2))
                    por_produto[p.i64(0)].somar(p, 1);
            // The product table is read only when there is something to name.
            if (!por_produto.empty()) {
                const auto nome = nomes(*conn, "SELECT id, nome FROM produtos");
                std::map<std::optional<std::string>, Soma> por_nome;
                // Works as an inner join would: a product id without a row is left out. Products
                // that share a name are merged, so two ids with 30 and 20 under one name rank as
                // 50.
                for (const auto& [id, soma] : por_produto)
                    if (auto it = nome.find(id); it != nome.end())
                        por_nome[it->second].somar(soma);
                for (const auto& [n, soma] : primeiros(std::move(por_nome), 5))
                    top_faturamento << entrada(
                        QString::fromStdString(n.value_or("")), soma.valor(), dinheiro(soma.valor()));
            }
        }

        // Stored times are local: the hour and the weekday are read from the text as it stands.
        QVariantList vendas_hora;
        for (const auto& [hora, qtd] : por_hora)
            vendas_hora << entrada(
                QString::fromStdString(hora) + QStringLiteral("h"), Value(qtd), QString::number(qtd));

        QVariantList vendas_semana;
        {
            // Keys 0 to 6 put Sunday first when the map is walked.
            std::map<int, long long> semana;
            for (const auto& [dia, qtd] : por_dia) {
                // A sale whose first ten characters are not a valid date stops the whole dashboard
                // with an error naming the text.
                const QDate d = QDate::fromString(QString::fromStdString(dia), QStringLiteral("yyyy-MM-dd"));
                if (!d.isValid())
                    throw std::runtime_error("dia da semana inválido: " + dia);
                // Qt numbers Monday 1 to Sunday 7; the modulo moves Sunday to 0 and leaves the
                // others, so Saturday is 6 as dia_semana expects.
                semana[d.dayOfWeek() % 7] += qtd;
            }
            for (const auto& [n, qtd] : semana)
                vendas_semana << entrada(dia_semana(Value(std::to_string(n))), Value(qtd), QString::number(qtd));
        }

        const long long limite = limite_estoque_baixo();
        QVariantList estoque_baixo;
        // The comparison is strict: with a limit of 10, a stock of 10 is not listed and 9 is. Rows
        // with a null stock fail the test and are skipped.
        for (const Row& r : conn->query("SELECT nome, estoque FROM produtos WHERE estoque < ? "
                                        "AND tipo = 'PRODUTO' ORDER BY estoque ASC LIMIT 5",
                 {limite}))
            estoque_baixo << entrada(texto(r[0]), r[1], estoque_texto(r[1]) + QStringLiteral(" un"));

        QVariantList top_clientes;
        if (!por_cliente.empty()) {
            const auto nome = nomes(*conn, "SELECT id, nome FROM clientes");
            // Grouped by name like the products: customers with the same name share one entry, and
            // for that reason the entry carries no id, unlike the debtor lists below.
            std::map<std::optional<std::string>, Soma> por_nome;
            for (const auto& [id, soma] : por_cliente)
                if (auto it = nome.find(id); it != nome.end())
                    por_nome[it->second].somar(soma);
            for (const auto& [n, soma] : primeiros(std::move(por_nome), 5))
                top_clientes << entrada(QString::fromStdString(n.value_or("")), soma.valor(), dinheiro(soma.valor()));
        }

        // A debt is a negative balance, as finalize_sale subtracts what is owed. The strict -0.01
        // bound leaves out a balance of exactly one cent owed and smaller rounding remains;
        // ascending order puts the largest debt first.
        QVariantList top_devedores;
        for (const Row& r :
            conn->query("SELECT id, nome, saldo FROM clientes WHERE saldo < -0.01 ORDER BY saldo ASC LIMIT 5"))
            top_devedores << entrada_cliente(r[0], texto(r[1]), r[2], dinheiro(r[2]));

        // Year-first dates sort as text in calendar order, so the comparison below needs no date
        // functions. Being strict, it does not count a debt due today as late.
        const std::string hoje = agora().date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        QVariantList top_atrasados;
        // Grouping by customer id gives one row per debtor with the earliest overdue date, and the
        // customers waiting longest come first. Debits without a due date, such as the
        // store-credit uses booked by finalize_sale, are excluded.
        for (const Row& r : conn->query("SELECT c.id, c.nome, c.saldo, MIN(h.data_vencimento) as vencimento "
                                        "FROM clientes c JOIN historico_financeiro h ON c.id = h.cliente_id "
                                        "WHERE c.saldo < -0.01 AND h.tipo = 'DEBITO' "
                                        "AND h.data_vencimento IS NOT NULL AND h.data_vencimento < ? "
                                        "GROUP BY c.id ORDER BY vencimento ASC LIMIT 5",
                 {hoje})) {
            const QString venc = texto(r[3]);
            // A due date that can't be parsed is shown as stored instead of failing the dashboard.
            const auto d = ler_data_iso(venc);
            const QString label = texto(r[1]) + QStringLiteral(" (Venc: ")
                                  + (d ? d->toString(QStringLiteral("dd/MM/yyyy")) : venc) + QStringLiteral(")");
            top_atrasados << entrada_cliente(r[0], label, r[2], dinheiro(r[2]));
        }

        // The operator list has a guard of its own: its failure leaves it empty.
        QVariantList top_operadores;
        try {
            const auto nome = nomes(*conn, "SELECT id, nome FROM usuarios");
            std::map<std::optional<std::string>, Soma> por_nome;
            for (const auto& [id, soma] : por_operador) {
                const auto it = nome.find(id);
                // Unlike customers and products, an operator without a row is kept: key -1, ids
                // missing from usuarios and users with a null name all fall into one group,
                // labelled "Sistema" below. The list therefore still accounts for every counted
                // sale before the cut to five.
                por_nome[it == nome.end() ? std::nullopt : it->second].somar(soma);
            }
            for (const auto& [n, soma] : primeiros(std::move(por_nome), 5))
                top_operadores << entrada(
                    QString::fromStdString(n.value_or("Sistema")), soma.valor(), dinheiro(soma.valor()));
        } catch (const std::exception&) {
            // Drops entries appended before the failure, so the list is either complete or empty.
            top_operadores.clear();
        }

        // Counts products per supplier name whatever their type, while the value list below takes
        // only 'PRODUTO' rows. The inner join leaves out products without a supplier in both.
        QVariantList top_forn_qtd;
        for (const Row& r : conn->query("SELECT f.nome_fantasia, COUNT(p.id) as qtd_itens FROM produtos p "
                                        "JOIN fornecedores f ON p.fornecedor_id = f.id "
                                        "GROUP BY f.nome_fantasia ORDER BY qtd_itens DESC LIMIT 5"))
            top_forn_qtd << entrada(texto(r[0]), r[1], texto(r[1]) + QStringLiteral(" itens"));

        // Stock valued at cost: 10 units at 2.50 add 25. A product with a null stock or cost adds
        // nothing to the sum.
        QVariantList top_forn_valor;
        for (const Row& r : conn->query("SELECT f.nome_fantasia, SUM(p.estoque * p.custo) as valor_total "
                                        "FROM produtos p JOIN fornecedores f ON p.fornecedor_id = f.id "
                                        "WHERE p.tipo = 'PRODUTO' GROUP BY f.nome_fantasia "
                                        "ORDER BY valor_total DESC LIMIT 5"))
            top_forn_valor << entrada(texto(r[0]), r[1], dinheiro(r[1]));

        // These keys are the contract with the signal's receivers; renaming one here means
        // changing them too.
        QVariantMap dados;
        dados.insert(QStringLiteral("cards"), cards);
        dados.insert(QStringLiteral("pagamentos"), pagamentos);
        dados.insert(QStringLiteral("top_faturamento"), top_faturamento);
        dados.insert(QStringLiteral("vendas_hora"), vendas_hora);
        dados.insert(QStringLiteral("vendas_semana"), vendas_semana);
        dados.insert(QStringLiteral("estoque_baixo"), estoque_baixo);
        dados.insert(QStringLiteral("top_clientes"), top_clientes);
        dados.insert(QStringLiteral("top_devedores"), top_devedores);
        dados.insert(QStringLiteral("top_atrasados"), top_atrasados);
        dados.insert(QStringLiteral("top_operadores"), top_operadores);
        dados.insert(QStringLiteral("top_forn_qtd"), top_forn_qtd);
        dados.insert(QStringLiteral("top_forn_valor"), top_forn_valor);
        // Sent before the connection is closed, so directly connected slots run while the read
        // transaction is still open.
        emit dadosDashboardAtualizados(dados);
    } catch (...) {
        // The text is taken once and used for both the console and the signal. Reporting has its
        // own guard so that a failure there still lets the close below run.
        const QString erro = QString::fromStdString(current_error_text());
        guarded("Erro Dashboard: ", [&] {
            console_out(QStringLiteral("Erro Dashboard: ") + erro);
            emit erroOcorrido(erro);
        });
    }
    // Reached after success and failure alike, which is why the catch block does not return.
    guarded("Erro Dashboard: ", [&] { conn->close(); });
}

// Leaves the grouping to SQL, unlike the dashboard's top five, and has no limit. A failure ends in
// the guard and no ranking signal is sent; a period without sales sends an empty list.
void RelatoriosController::carregar_ranking_completo(const QString& periodo)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("Erro ao carregar ranking: ", [&] { conn = db->connect(); }))
        return;
    guarded("Erro ao carregar ranking: ", [&] {
        const auto [inicio, fim] = get_datas_periodo(periodo);
        QVariantList lista;
        // Products sharing a name form one row, and ORDER BY 3 sorts by the summed line totals,
        // not the quantity. The status condition carries its own leading and trailing spaces,
        // which keep the joined pieces of SQL apart.
        for (const Row& r : conn->query((std::string("SELECT p.nome, SUM(iv.quantidade), SUM(") + kTotalLinhaVenda
                                            + ") FROM itens_venda iv JOIN vendas v ON iv.venda_id = v.id "
                                              "JOIN produtos p ON iv.produto_id = p.id "
                                              "WHERE v.data_venda BETWEEN ? AND ?")
                                            + kVendaValida + "GROUP BY p.nome ORDER BY 3 DESC",
                 {texto_sql(inicio), texto_sql(fim)})) {
            QVariantMap m;
            m.insert(QStringLiteral("produto"), texto(r[0]));
            // Figures for display: a sum of fractions carries binary noise.
            m.insert(QStringLiteral("qtd"), r[1].is_real() ? QVariant(arredondado(r[1].as_real(), 3)) : bruto(r[1]));
            // A null sum stays an invalid QVariant instead of turning into 0; otherwise the total
            // is rounded to cents, after the sorting has been done on the exact figure.
            m.insert(QStringLiteral("total"), r[2].is_null() ? QVariant() : QVariant(arredondado(r[2].as_real(), 2)));
            lista << m;
        }
        emit rankingExpandidoCarregado(lista);
    });
    guarded("Erro ao carregar ranking: ", [&] { conn->close(); });
}

// Collects the customer's row, the latest purchases and the overdue debits as ready-made text,
// then sends either one details map or one error signal. The connection is closed on both paths.
void RelatoriosController::buscar_detalhes_cliente(int cliente_id)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("Erro ao buscar detalhes: ", [&] { conn = db->connect(); }))
        return;
    try {
        const auto cliente =
            conn->query_one("SELECT nome, telefone, cpf, saldo FROM clientes WHERE id=?", {cliente_id});

        QStringList compras;
        // Cancelled sales are not filtered out here: they take up places among the three and are
        // marked as cancelled in the line.
        for (const Row& r : conn->query("SELECT total, strftime('%d/%m/%Y', data_venda), status FROM vendas "
                                        "WHERE cliente_id=? ORDER BY data_venda DESC LIMIT 3",
                 {cliente_id})) {
            QString linha = QStringLiteral("- ") + texto(r[1]) + QStringLiteral(": ") + dinheiro(r[0]);
            if (r[2].as_text() == "CANCELADA")
                linha += QStringLiteral(" (CANCELADA)");
            compras << linha;
        }

        const std::string hoje = agora().date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        QStringList vencidos;
        // Null due dates fail the `<` test, so debits without one do not appear. strftime returns
        // null for a date it can't read, and the stored text is shown in its place. The oldest
        // debt comes first, with no limit on the number.
        for (const Row& r : conn->query("SELECT valor, strftime('%d/%m/%Y', data_vencimento), descricao, "
                                        "data_vencimento FROM historico_financeiro "
                                        "WHERE cliente_id=? AND tipo='DEBITO' AND data_vencimento < ? "
                                        "ORDER BY data_vencimento ASC",
                 {cliente_id, hoje}))
            vencidos << QStringLiteral("- ") + (r[1].is_null() ? texto(r[3]) : texto(r[1])) + QStringLiteral(": ")
                            + dinheiro(r[0]) + QStringLiteral(" (") + texto(r[2]) + QStringLiteral(")");

        // Must precede the dereference below. Throwing sends an unknown id through the same catch
        // block, and so the same signal, as a database error.
        if (!cliente)
            throw std::runtime_error("cliente não encontrado.");
        const Row& c = *cliente;
        // Null and empty text both become "N/D", so the contact line never shows a bare label.
        auto ou_nd = [](const Value& v) {
            const QString t = QString::fromStdString(v.as_text());
            return t.isEmpty() ? QStringLiteral("N/D") : t;
        };
        QVariantMap m;
        m.insert(QStringLiteral("nome"), texto(c[0]));
        m.insert(QStringLiteral("contato"),
            QStringLiteral("Tel: ") + ou_nd(c[1]) + QStringLiteral(" | CPF: ") + ou_nd(c[2]));
        // A customer whose balance was never set is shown with a zero amount.
        m.insert(QStringLiteral("saldo"), dinheiro(c[3].is_null() ? Value(0.0) : c[3]));
        m.insert(QStringLiteral("historico"),
            compras.isEmpty() ? QStringLiteral("Nenhuma compra recente.") : compras.join(QLatin1Char('\n')));
        m.insert(QStringLiteral("vencidos"), vencidos.isEmpty() ? QStringLiteral("Nenhuma conta vencida encontrada.")
                                                                : vencidos.join(QLatin1Char('\n')));
        emit detalhesClienteCarregado(m);
    } catch (...) {
        const QString erro = QString::fromStdString(current_error_text());
        // Here the prefix is part of the text sent to the receiver, whereas the dashboard puts its
        // prefix only on the console line.
        guarded("Erro ao buscar detalhes: ",
            [&] { emit erroOcorrido(QStringLiteral("Erro ao buscar detalhes: ") + erro); });
    }
    guarded("Erro ao buscar detalhes: ", [&] { conn->close(); });
}

} // namespace pdv
