// The store-credit ledger: a customer's entries, manual payments and debts, corrections.
#include "customers/clientes_controller.h"

#include "customers/clientes_support.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/json.h"
#include "customers/clientes_pdf.h"
#include "database/connection.h"

#include <optional>
#include <stdexcept>

namespace pdv {

using namespace clientes;

// Reads and writes the customers' store-credit entries, keeping the stored balance in step with
// them. A new entry or a correction first passes the station, input and user checks, then changes
// the entry, the balance and the audit log on one connection with a single commit at the end. A
// failure before that commit goes to the catch block and is reported through operacaoConcluida.
// After success the connection is closed, and the customer list and the history of the entry's
// customer are loaded again. A credit raises the balance and a debt lowers it, so a negative
// balance is money owed.
void ClientesController::buscar_historico_financeiro(int cliente_id, const QString& filtro_tipo, int ano, int mes)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    QVariantList lista;
    try {
        // Parameters follow the order of the question marks: the customer first, then what
        // condicao_periodo appends. For customer 7, MENSAL, 2025 and 3 the list is 7, "2025",
        // "03"; a filter other than ANUAL or MENSAL adds nothing and gives the whole history.
        Params params{Value(cliente_id)};
        const std::string periodo = condicao_periodo(filtro_tipo, ano, mes, params);
        const auto rows = conn->query("SELECT id, data_movimentacao, tipo, valor, descricao, data_vencimento "
                                      "FROM historico_financeiro WHERE cliente_id = ?"
                                          + periodo + " ORDER BY id DESC",
            params);
        for (const Row& r : rows) {
            QVariantMap m;
            m.insert(QStringLiteral("id"), var(r[0]));
            m.insert(QStringLiteral("data"),
                r[1].is_null() ? QVariant()
                               : QVariant(data_hora_br(qs(r[1].as_text()), QStringLiteral("dd/MM/yyyy HH:mm"))));
            m.insert(QStringLiteral("tipo"), var(r[2]));
            m.insert(QStringLiteral("valor"), var(r[3]));
            m.insert(QStringLiteral("descricao"), var(r[4]));
            const QString descricao = texto_ou_vazio(r[4]);
            const QString venc = texto_ou_vazio(r[5]);
            QString venc_br;
            QString visual = descricao;
            // A due date that reads as a date is added to the visible description, "2025-03-05" as
            // "05/03/2025"; one that does not is passed on as stored, in data_vencimento only.
            if (!venc.isEmpty()) {
                const auto br = data_br(venc);
                venc_br = br ? *br : venc;
                if (br)
                    visual += QStringLiteral(" (Vencimento: ") + *br + QLatin1Char(')');
            }
            m.insert(QStringLiteral("descricao_visual"), visual);
            m.insert(QStringLiteral("data_vencimento"), venc_br);
            lista.append(m);
        }
    } catch (...) {
        guarded("", [] { console_out("Erro histórico: " + current_error_text()); });
        // Drops rows already built, so a failed read emits an empty list and not part of a
        // history.
        lista.clear();
    }
    fechar(conn);
    emit historicoClienteAtualizado(lista);
}

void ClientesController::_recarregar_apos_lancamento(int cliente_id)
{
    buscar_clientes(QString());
    buscar_historico_financeiro(cliente_id, QStringLiteral("TODOS"), 0, 0);
}

void ClientesController::lancar_movimentacao_manual(
    int cliente_id, const QString& tipo, double valor, const QString& descricao, const QString& data_vencimento_str)
{
    if (_is_terminal()) {
        emit operacaoConcluida(false, kMsgLedgerTerminal);
        return;
    }
    QString erro;
    // The rounded amount is the one used from here on; 0.004 becomes 0.00 and is refused.
    const auto v = valor_monetario(valor, erro);
    if (!v) {
        emit operacaoConcluida(false, erro);
        return;
    }
    const QString tipo_n = tipo.trimmed().toUpper();
    if (tipo_n != QStringLiteral("CREDITO") && tipo_n != QStringLiteral("DEBITO")) {
        emit operacaoConcluida(false, QStringLiteral("Tipo de movimentação inválido: use CREDITO ou DEBITO."));
        return;
    }
    const QString desc = descricao.isEmpty() ? QStringLiteral("Movimentação Manual") : descricao;
    Value vencimento;
    // Only a debt gets a due date here: for a credit the typed text is not even checked and null
    // is stored. For a debt, an empty text gives a null value, while nullopt means a text that is
    // no date, such as 31/02/2025.
    if (tipo_n == QStringLiteral("DEBITO")) {
        const std::optional<Value> digitado = vencimento_digitado(data_vencimento_str);
        if (!digitado) {
            emit operacaoConcluida(false, kMsgDataInvalida);
            return;
        }
        vencimento = *digitado;
    }
    QVariantMap usuario;
    if (!_usuario_autorizado(usuario, erro)) {
        emit operacaoConcluida(false, erro);
        return;
    }
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        // Read before the update: it proves the customer exists and keeps the old balance for the
        // audit record.
        const auto cliente = conn->query_one("SELECT saldo FROM clientes WHERE id = ?", {Value(cliente_id)});
        if (!cliente) {
            fechar(conn);
            emit operacaoConcluida(false, kMsgClienteNaoEncontrado);
            return;
        }
        const std::string agora = ss(_agora().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        conn->execute("INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao, "
                      "data_vencimento) VALUES (?, ?, ?, ?, ?, ?)",
            {Value(cliente_id), Value(agora), Value(ss(tipo_n)), Value(*v), Value(ss(desc)), vencimento});
        // Must be read before the audit insert below, which would replace the last id.
        const long long mov_id = conn->last_insert_id();
        // With a balance of 20.00, a DEBITO of 50.00 gives a delta of -50.00 and a new balance of
        // -30.00.
        const double delta = tipo_n == QStringLiteral("CREDITO") ? *v : -*v;
        // The sum is made in SQL on the stored value, with null counted as 0 and the result
        // rounded so binary fractions do not build up. A count other than 1 throws, which skips
        // the commit.
        if (conn->execute("UPDATE clientes SET saldo = ROUND(COALESCE(saldo, 0) + ?, 2) WHERE id = ?",
                {Value(delta), Value(cliente_id)})
            != 1)
            throw std::runtime_error(ss(kMsgClienteNaoEncontrado));
        // Read back so the audit shows the balance as stored after rounding.
        const Value saldo_novo = conn->scalar("SELECT saldo FROM clientes WHERE id = ?", {Value(cliente_id)});
        Json detalhes = Json::object();
        detalhes["usuario_id"] = ss(usuario.value(QStringLiteral("id")).toString());
        detalhes["usuario_nome"] = ss(usuario.value(QStringLiteral("nome")).toString());
        detalhes["cliente_id"] = cliente_id;
        detalhes["movimentacao_id"] = mov_id;
        detalhes["tipo"] = ss(tipo_n);
        detalhes["valor"] = *v;
        detalhes["saldo_anterior"] = saldo_json((*cliente)[0]);
        detalhes["saldo_novo"] = saldo_json(saldo_novo);
        conn->execute("INSERT INTO log_auditoria (data_hora, acao, terminal_id, referencia_id, detalhes) "
                      "VALUES (?, 'MOVIMENTACAO_MANUAL_CLIENTE', NULL, ?, ?)",
            {Value(agora), Value(mov_id), Value(json_dump(detalhes))});
        conn->commit();
        fechar(conn);
    } catch (...) {
        const QString e = qs(current_error_text());
        fechar(conn);
        emit operacaoConcluida(false, QStringLiteral("Erro ao salvar: ") + e);
        return;
    }
    emit operacaoConcluida(true, QStringLiteral("Movimentação registrada com sucesso!"));
    _recarregar_apos_lancamento(cliente_id);
}

void ClientesController::editar_movimentacao(
    int mov_id, int cliente_id, double novo_valor, const QString& nova_descricao, const QString& nova_data_venc)
{
    if (_is_terminal()) {
        emit operacaoConcluida(false, kMsgLedgerTerminal);
        return;
    }
    QString erro;
    const auto v = valor_monetario(novo_valor, erro);
    if (!v) {
        emit operacaoConcluida(false, erro);
        return;
    }
    // Checked for credits too, as the entry's type is known only once its row is read. An empty
    // text clears the stored due date.
    const std::optional<Value> vencimento = vencimento_digitado(nova_data_venc);
    if (!vencimento) {
        emit operacaoConcluida(false, kMsgDataInvalida);
        return;
    }
    QVariantMap usuario;
    if (!_usuario_autorizado(usuario, erro)) {
        emit operacaoConcluida(false, erro);
        return;
    }
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    long long dono = 0;
    try {
        const auto mov = conn->query_one(
            "SELECT tipo, valor, cliente_id, descricao, data_vencimento FROM historico_financeiro WHERE id = ?",
            {Value(mov_id)});
        if (!mov) {
            fechar(conn);
            emit operacaoConcluida(false, QStringLiteral("Movimentação não encontrada."));
            return;
        }
        // The balance corrected is always the entry's own customer's.
        dono = (*mov)[2].as_int();
        // A type other than exactly CREDITO is corrected as a debt.
        const bool credito = (*mov)[0].as_text() == "CREDITO";
        const double antigo = (*mov)[1].as_real();
        const auto cliente = conn->query_one("SELECT saldo FROM clientes WHERE id = ?", {Value(dono)});
        if (!cliente) {
            fechar(conn);
            emit operacaoConcluida(false, kMsgClienteNaoEncontrado);
            return;
        }
        conn->execute("UPDATE historico_financeiro SET valor = ?, descricao = ?, data_vencimento = ? WHERE id = ?",
            {Value(*v), Value(ss(nova_descricao)), *vencimento, Value(mov_id)});
        // Only the difference reaches the balance, since the old amount is already in it. From
        // 50.00 to 80.00 a credit adds 30.00 and a debt takes 30.00 away.
        const double delta = credito ? (*v - antigo) : (antigo - *v);
        if (conn->execute("UPDATE clientes SET saldo = ROUND(COALESCE(saldo, 0) + ?, 2) WHERE id = ?",
                {Value(delta), Value(dono)})
            != 1)
            throw std::runtime_error(ss(kMsgClienteNaoEncontrado));
        const Value saldo_novo = conn->scalar("SELECT saldo FROM clientes WHERE id = ?", {Value(dono)});
        Json detalhes = Json::object();
        detalhes["usuario_id"] = ss(usuario.value(QStringLiteral("id")).toString());
        detalhes["usuario_nome"] = ss(usuario.value(QStringLiteral("nome")).toString());
        detalhes["cliente_id"] = dono;
        // The audit keeps the caller's customer id only when it disagrees with the entry's owner.
        if (dono != cliente_id)
            detalhes["cliente_id_informado"] = cliente_id;
        detalhes["movimentacao_id"] = mov_id;
        detalhes["tipo"] = (*mov)[0].as_text();
        // Old values come from the row read before the update, which has already overwritten them
        // in the table.
        detalhes["valor_anterior"] = antigo;
        detalhes["valor_novo"] = *v;
        detalhes["descricao_anterior"] = (*mov)[3].as_text();
        detalhes["descricao_nova"] = ss(nova_descricao);
        detalhes["vencimento_anterior"] = (*mov)[4].is_null() ? Json() : Json((*mov)[4].as_text());
        detalhes["vencimento_novo"] = vencimento->is_null() ? Json() : Json(vencimento->as_text());
        detalhes["saldo_anterior"] = saldo_json((*cliente)[0]);
        detalhes["saldo_novo"] = saldo_json(saldo_novo);
        const std::string agora = ss(_agora().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        conn->execute("INSERT INTO log_auditoria (data_hora, acao, terminal_id, referencia_id, detalhes) "
                      "VALUES (?, 'CORRECAO_MOVIMENTACAO_CLIENTE', NULL, ?, ?)",
            {Value(agora), Value(mov_id), Value(json_dump(detalhes))});
        conn->commit();
        fechar(conn);
    } catch (...) {
        const QString e = qs(current_error_text());
        fechar(conn);
        emit operacaoConcluida(false, QStringLiteral("Erro ao editar: ") + e);
        return;
    }
    emit operacaoConcluida(true, QStringLiteral("Movimentação corrigida com sucesso!"));
    // The owner's history is loaded, who may not be the customer the caller named.
    _recarregar_apos_lancamento(static_cast<int>(dono));
}

} // namespace pdv
