// Customer records: the customers list search and the save of a customer.
#include "customers/clientes_controller.h"

#include "customers/clientes_support.h"

#include "core/guard.h"
#include "core/texto_busca.h"
#include "core/values.h"
#include "database/connection.h"

#include <cmath>

namespace pdv {

using namespace clientes;

// Searches the customer list and saves customers. A save checks its input, looks for another
// customer with the same CPF, inserts or updates the row, commits, reports through
// operacaoConcluida and then runs the search with an empty term to refresh the list. Both methods
// open a connection of their own and close it before they emit a result, so a listener's own
// database work does not overlap with it.
void ClientesController::buscar_clientes(const QString& termo)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        const std::string padrao = contem_like(termo);
        const QString digitos = digitos_de_busca(termo);
        // Null when the term is not a CPF: LIKE with null never matches, whereas "%%" would bring
        // in every customer with a CPF.
        const Value padrao_digitos = digitos.isEmpty() ? Value() : Value("%" + ss(digitos) + "%");
        // Name and id after the folded name settle ties, so equal names keep a fixed order.
        const auto rows = conn->query(std::string("SELECT ") + kColunasLista
                                          + " FROM clientes WHERE dobra(nome) LIKE dobra(?) ESCAPE '\\' "
                                            "OR cpf LIKE ? ESCAPE '\\' OR cpf_chave(cpf) LIKE ? "
                                            "ORDER BY dobra(nome) ASC, nome ASC, id ASC",
            {padrao, padrao, padrao_digitos});
        QVariantList lista;
        lista.reserve(static_cast<qsizetype>(rows.size()));
        for (const Row& r : rows)
            lista.append(registro_lista(r));
        fechar(conn);
        emit listaClientesAtualizada(lista);
    } catch (...) {
        const QString erro = qs(current_error_text());
        fechar(conn);
        emit operacaoConcluida(false, QStringLiteral("Erro ao buscar: ") + erro);
    }
}

void ClientesController::salvar_cliente(const QString& nome, const QString& cpf, const QString& telefone,
    const QString& obs, double limite, double porcentagem_crediario, bool tabela_personalizada_ativa, int cliente_id)
{
    if (nome.isEmpty() || nome.trimmed().size() < 3) {
        emit operacaoConcluida(false, QStringLiteral("Nome é obrigatório (mínimo 3 letras)."));
        return;
    }
    // NaN has to be caught here, as the test for negative values below is false for it.
    if (!std::isfinite(limite) || !std::isfinite(porcentagem_crediario)) {
        emit operacaoConcluida(false, QStringLiteral("Limite e porcentagem devem ser números válidos."));
        return;
    }
    if (limite < 0 || porcentagem_crediario < 0) {
        emit operacaoConcluida(
            false, QStringLiteral("Limite de crédito e acréscimo do crediário não podem ser negativos."));
        return;
    }
    const QString cpf_limpo = cpf.trimmed();
    // An empty CPF is stored as null, so several customers can lack one without counting as
    // duplicates.
    const Value cpf_valor = cpf_limpo.isEmpty() ? Value() : Value(ss(cpf_limpo));
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    // The customer's own row is left out of the duplicate test, so saving with an unchanged CPF
    // passes; a new customer uses 0 as the id to leave out.
    try {
        // Checked here as well as by the column, which a migrated file may lack.
        if (!cpf_valor.is_null()
            && conn->query_one("SELECT id FROM clientes WHERE cpf_chave(cpf) = cpf_chave(?) AND id <> ? LIMIT 1",
                {cpf_valor, Value(cliente_id < 1 ? 0 : cliente_id)})) {
            fechar(conn);
            emit operacaoConcluida(false, kMsgCpfDuplicado);
            return;
        }
        // The order serves both statements below; the update adds the id as the last parameter.
        const Params valores = {Value(ss(nome)), cpf_valor, Value(ss(telefone)), Value(ss(obs)), Value(round2(limite)),
            Value(porcentagem_crediario), Value(tabela_personalizada_ativa ? 1 : 0)};
        QString mensagem;
        // An id below 1 means a new customer, whose balance starts at 0.0. The update leaves the
        // balance alone, since it changes with the ledger entries.
        if (cliente_id < 1) {
            conn->execute("INSERT INTO clientes (nome, cpf, telefone, observacoes, saldo, limite, "
                          "porcentagem_crediario, tabela_personalizada_ativa) VALUES (?, ?, ?, ?, 0.0, ?, ?, ?)",
                valores);
            mensagem = QStringLiteral("Cliente cadastrado com sucesso!");
        } else {
            Params p = valores;
            p.emplace_back(cliente_id);
            const int n = conn->execute("UPDATE clientes SET nome = ?, cpf = ?, telefone = ?, observacoes = ?, "
                                        "limite = ?, porcentagem_crediario = ?, tabela_personalizada_ativa = ? "
                                        "WHERE id = ?",
                p);
            if (n != 1) {
                fechar(conn);
                emit operacaoConcluida(false, kMsgClienteNaoEncontrado);
                return;
            }
            mensagem = QStringLiteral("Dados do cliente atualizados!");
        }
        conn->commit();
        fechar(conn);
        emit operacaoConcluida(true, mensagem);
    } catch (...) {
        QString erro = qs(current_error_text());
        fechar(conn);
        // A duplicate that the column's own constraint catches gets the same message as the check
        // above.
        if (erro.contains(QStringLiteral("UNIQUE")) && erro.toLower().contains(QStringLiteral("cpf")))
            erro = kMsgCpfDuplicado;
        emit operacaoConcluida(false, erro);
        return;
    }
    buscar_clientes(QString());
}

} // namespace pdv
