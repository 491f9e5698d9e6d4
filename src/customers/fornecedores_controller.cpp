/*
 * Turns the suppliers screen's requests into SQL and answers through signals. A slot opens its own
 * connection, copies the rows into QVariantMaps under the keys the screen reads, closes the
 * connection and then emits. If the connection can't be opened, it returns without any signal.
 * Changes start a transaction inside Connection, so they last only if commit runs before the
 * close. Saving and deleting finish by running the supplier search again with no term, which sends
 * the whole list to the screen.
 */
#include "customers/fornecedores_controller.h"

#include "customers/clientes_support.h"

#include "core/console.h"
#include "core/guard.h"
#include "database/connection.h"

#include <QVariantMap>
#include <optional>

namespace pdv {
namespace {

using clientes::contem_like;
using clientes::fechar;
using clientes::qs;
using clientes::ss;
using clientes::texto_ou_vazio;
using clientes::var;

// Column order is a contract with buscar_fornecedores, which reads the row by position: r[1] is
// nome_fantasia and r[9] observacoes. The product search spells out the same ten columns with the
// f. prefix, so a change here must be made there and in the map as well.
constexpr const char* kColunas =
    "id, nome_fantasia, telefone, email, contato_nome, cnpj, razao_social, endereco, cidade, observacoes";

} // namespace

FornecedoresController::FornecedoresController(QObject* parent)
    : QObject(parent)
    , db(std::make_unique<Database>())
{
}

FornecedoresController::FornecedoresController(const QString& db_path, QObject* parent)
    : QObject(parent)
    , db(std::make_unique<Database>(db_path))
{
}

// Picks one of two queries and maps both the same way. The value "produto" searches by product,
// but with an empty term it falls through to the supplier query and lists everyone. On a database
// error the text goes to the console and listaAtualizada is not emitted.
void FornecedoresController::buscar_fornecedores(const QString& termo, const QString& tipo_filtro)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        std::string sql;
        Params params;
        const std::string padrao = contem_like(termo);
        if (tipo_filtro == QStringLiteral("produto") && !termo.isEmpty()) {
            // The join yields one row per matching product, so a supplier with three matches would
            // appear three times without DISTINCT. Suppliers that have no product drop out of this
            // search.
            sql = "SELECT DISTINCT f.id, f.nome_fantasia, f.telefone, f.email, f.contato_nome, f.cnpj, "
                  "f.razao_social, f.endereco, f.cidade, f.observacoes FROM fornecedores f "
                  "JOIN produtos p ON p.fornecedor_id = f.id "
                  "WHERE dobra(p.nome) LIKE dobra(?) ESCAPE '\\' OR p.codigo_barras LIKE ? ESCAPE '\\'";
            params = {padrao, padrao};
        } else {
            // WHERE 1=1 lets the optional condition be appended with AND. The alias f is needed
            // even with a single table, because the ORDER BY added below serves both queries and
            // names f.nome_fantasia.
            sql = std::string("SELECT ") + kColunas + " FROM fornecedores f WHERE 1=1";
            if (!termo.isEmpty()) {
                sql += " AND (dobra(nome_fantasia) LIKE dobra(?) ESCAPE '\\' OR cnpj LIKE ? ESCAPE '\\' "
                       "OR dobra(contato_nome) LIKE dobra(?) ESCAPE '\\')";
                // One copy of the pattern per placeholder: name, CNPJ and contact. The count must
                // follow the number of ? in the condition above.
                params = {padrao, padrao, padrao};
            }
        }
        // The second key settles names that fold to the same text, such as two that differ just in
        // case or accents, so their order doesn't vary between searches.
        sql += " ORDER BY dobra(f.nome_fantasia) ASC, f.nome_fantasia ASC";
        const auto rows = conn->query(sql, params);
        QVariantList lista;
        for (const Row& r : rows) {
            QVariantMap m;
            m.insert(QStringLiteral("id"), var(r[0]));
            m.insert(QStringLiteral("nome"), var(r[1]));
            // From here on a null column reaches the screen as empty text, while id and nome go
            // through var and would stay an invalid QVariant.
            m.insert(QStringLiteral("telefone"), texto_ou_vazio(r[2]));
            m.insert(QStringLiteral("email"), texto_ou_vazio(r[3]));
            m.insert(QStringLiteral("contato"), texto_ou_vazio(r[4]));
            m.insert(QStringLiteral("cnpj"), texto_ou_vazio(r[5]));
            m.insert(QStringLiteral("razao"), texto_ou_vazio(r[6]));
            m.insert(QStringLiteral("endereco"), texto_ou_vazio(r[7]));
            m.insert(QStringLiteral("cidade"), texto_ou_vazio(r[8]));
            m.insert(QStringLiteral("obs"), texto_ou_vazio(r[9]));
            lista.append(m);
        }
        // Closed before the signal, because directly connected receivers run inside emit and may
        // open a connection of their own.
        fechar(conn);
        emit listaAtualizada(lista);
    } catch (...) {
        guarded("", [] { console_out("Erro ao buscar fornecedores: " + current_error_text()); });
        fechar(conn);
    }
}

// An id_atual of 0 inserts a new supplier; other values update the row with that id. The outcome
// is reported through operacaoConcluida, except when the connection can't be opened.
void FornecedoresController::salvar_fornecedor(const QString& nome, const QString& razao, const QString& cnpj,
    const QString& tel, const QString& email, const QString& contato, const QString& end, const QString& cid,
    const QString& obs, int id_atual)
{
    if (nome.isEmpty()) {
        emit operacaoConcluida(false, QStringLiteral("O Nome Fantasia é obrigatório."));
        return;
    }
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        Params p;
        // The order here matches the column order of both statements below, so the nine values
        // serve either one. The update adds the id as the tenth, for its WHERE. Fields left blank
        // are stored as empty text, not null.
        for (const QString* s : {&nome, &razao, &cnpj, &tel, &email, &contato, &end, &cid, &obs})
            p.emplace_back(s->toStdString());
        QString mensagem;
        if (id_atual == 0) {
            conn->execute("INSERT INTO fornecedores (nome_fantasia, razao_social, cnpj, telefone, email, "
                          "contato_nome, endereco, cidade, observacoes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                p);
            mensagem = QStringLiteral("Fornecedor cadastrado com sucesso!");
        } else {
            p.emplace_back(id_atual);
            // SQLite counts the rows matched, even if the new values equal the old ones, so saving
            // an unedited supplier still gives 1. A result of 0 means the id no longer exists.
            if (conn->execute("UPDATE fornecedores SET nome_fantasia = ?, razao_social = ?, cnpj = ?, telefone = ?, "
                              "email = ?, contato_nome = ?, endereco = ?, cidade = ?, observacoes = ? WHERE id = ?",
                    p)
                != 1) {
                fechar(conn);
                emit operacaoConcluida(false, QStringLiteral("Fornecedor não encontrado."));
                return;
            }
            mensagem = QStringLiteral("Fornecedor atualizado com sucesso!");
        }
        // The execute above opened a transaction; closing without this commit would roll the
        // change back.
        conn->commit();
        fechar(conn);
        emit operacaoConcluida(true, mensagem);
    } catch (...) {
        const QString e = qs(current_error_text());
        fechar(conn);
        emit operacaoConcluida(false, QStringLiteral("Erro ao salvar: ") + e);
        return;
    }
    // Reached after a successful save, since the failure paths return earlier. It opens a new
    // connection, which reads the committed data.
    buscar_fornecedores(QString(), QStringLiteral("dados"));
}

void FornecedoresController::excluir_fornecedor(int f_id)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        // One linked product is enough to refuse the deletion. The count is a plain read, so no
        // transaction is open yet when the refusal closes the connection.
        const long long vinculados =
            conn->scalar("SELECT COUNT(*) FROM produtos WHERE fornecedor_id = ?", {Value(f_id)}).as_int();
        if (vinculados > 0) {
            fechar(conn);
            emit operacaoConcluida(
                false, QStringLiteral("Não é possível excluir: Existem produtos vinculados a este fornecedor. "
                                      "Desvincule-os primeiro."));
            return;
        }
        if (conn->execute("DELETE FROM fornecedores WHERE id = ?", {Value(f_id)}) != 1) {
            fechar(conn);
            emit operacaoConcluida(false, QStringLiteral("Fornecedor não encontrado."));
            return;
        }
        conn->commit();
        fechar(conn);
        emit operacaoConcluida(true, QStringLiteral("Fornecedor removido."));
    } catch (...) {
        const QString e = qs(current_error_text());
        fechar(conn);
        emit operacaoConcluida(false, QStringLiteral("Erro ao excluir: ") + e);
        return;
    }
    buscar_fornecedores(QString(), QStringLiteral("dados"));
}

// A supplier without products, or an unknown id, gives an empty list. An error is logged and sends
// no signal.
void FornecedoresController::carregar_produtos_associados(int f_id)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        const auto rows = conn->query("SELECT nome, estoque, preco, codigo_barras, custo FROM produtos "
                                      "WHERE fornecedor_id = ? ORDER BY dobra(nome) ASC, nome ASC",
            {Value(f_id)});
        QVariantList lista;
        for (const Row& r : rows) {
            QVariantMap m;
            m.insert(QStringLiteral("nome"), var(r[0]));
            m.insert(QStringLiteral("estoque"), var(r[1]));
            m.insert(QStringLiteral("preco"), var(r[2]));
            m.insert(QStringLiteral("cod"), texto_ou_vazio(r[3]));
            // A null cost is shown as 0.0, whereas null stock and price are passed on as invalid
            // QVariants.
            m.insert(QStringLiteral("custo"), r[4].is_null() ? 0.0 : r[4].as_real());
            lista.append(m);
        }
        fechar(conn);
        emit produtosAssociadosCarregados(lista);
    } catch (...) {
        guarded("", [] { console_out("Erro produtos associados: " + current_error_text()); });
        fechar(conn);
    }
}

// Links a product to a supplier, or unlinks it when fornecedor_id is 0 or negative. Once
// connected, all outcomes meet at the single signal at the end.
void FornecedoresController::vincular_produto(int produto_id, int fornecedor_id)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    bool ok = false;
    QString mensagem;
    try {
        // The value written to the product: an id of 7 stores 7, while 0 or -1 stores null.
        const Value valor = fornecedor_id > 0 ? Value(fornecedor_id) : Value();
        std::optional<Row> fornecedor;
        if (fornecedor_id > 0)
            fornecedor = conn->query_one("SELECT nome_fantasia FROM fornecedores WHERE id = ?", {valor});
        const auto produto = conn->query_one("SELECT nome FROM produtos WHERE id = ?", {Value(produto_id)});
        // The supplier is checked first, so nothing is written for an unknown one. In the next
        // branch the || skips the update when the product wasn't found.
        if (fornecedor_id > 0 && !fornecedor) {
            mensagem = QStringLiteral("Fornecedor não encontrado.");
        } else if (!produto
                   || conn->execute("UPDATE produtos SET fornecedor_id = ? WHERE id = ?", {valor, Value(produto_id)})
                          != 1) {
            mensagem = QStringLiteral("Produto não encontrado.");
        } else {
            // ok is set after the commit, so a commit that throws is reported as a failure.
            conn->commit();
            ok = true;
            const QString nome = qs((*produto)[0].as_text());
            mensagem = fornecedor
                           ? nome + QStringLiteral(" vinculado a ") + qs((*fornecedor)[0].as_text()) + QLatin1Char('.')
                           : nome + QStringLiteral(" desvinculado.");
        }
        if (!ok)
            console_out("Erro ao vincular: " + ss(mensagem));
    } catch (...) {
        mensagem = qs(current_error_text());
        guarded("", [&] { console_out("Erro ao vincular: " + ss(mensagem)); });
    }
    // Shared by success and failure; a change left uncommitted by an error is rolled back here.
    fechar(conn);
    emit vinculoConcluido(ok, ok ? mensagem : QStringLiteral("Erro ao vincular: ") + mensagem);
}

// Unlike the other searches, an error here still emits, with an empty list.
void FornecedoresController::buscar_produtos_vinculo(const QString& termo)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    QVariantList lista;
    try {
        const std::string padrao = contem_like(termo.trimmed());
        // LEFT JOIN keeps products that have no supplier, so they can be offered for linking. The
        // limit applies after sorting, giving the first 50 by name.
        const auto rows = conn->query("SELECT p.id, p.nome, p.codigo_barras, p.fornecedor_id, f.nome_fantasia "
                                      "FROM produtos p LEFT JOIN fornecedores f ON f.id = p.fornecedor_id "
                                      "WHERE dobra(p.nome) LIKE dobra(?) ESCAPE '\\' OR p.codigo_barras LIKE ? "
                                      "ESCAPE '\\' ORDER BY dobra(p.nome) ASC, p.nome ASC LIMIT 50",
            {padrao, padrao});
        for (const Row& r : rows) {
            QVariantMap m;
            m.insert(QStringLiteral("id"), var(r[0]));
            m.insert(QStringLiteral("nome"), var(r[1]));
            m.insert(QStringLiteral("cod"), texto_ou_vazio(r[2]));
            // A product without supplier gets 0, the value vincular_produto takes as no supplier.
            m.insert(QStringLiteral("fornecedor_id"), r[3].is_null() ? 0LL : r[3].as_int());
            m.insert(QStringLiteral("fornecedor"), texto_ou_vazio(r[4]));
            lista.append(m);
        }
    } catch (...) {
        guarded("", [] { console_out("Erro ao buscar produtos: " + current_error_text()); });
        // Drops rows already gathered, so the screen doesn't get a partial list.
        lista.clear();
    }
    fechar(conn);
    emit produtosParaVinculoCarregados(lista);
}

} // namespace pdv
