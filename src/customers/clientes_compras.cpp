// A customer's purchase history: the sales and the items of one sale.
#include "customers/clientes_controller.h"

#include "customers/clientes_support.h"

#include "core/console.h"
#include "core/guard.h"
#include "database/connection.h"

namespace pdv {

using namespace clientes;

// Both lookups follow one path: open a connection, run one query with the id bound to it, copy
// each row into a map with fixed text keys, and emit the whole list in a signal. An id with no
// rows still emits, with an empty list, so the screen clears. If the connection or the query
// fails, the method returns without emitting, and the screen keeps what it showed before. The two
// methods share no state beyond the database.
void ClientesController::buscar_historico_vendas(int cliente_id)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        // Sorting uses the stored column, not the formatted text, in which "05/03/2024" would come
        // before "28/02/2024". A sale with a null status counts as CONCLUIDA.
        const auto rows = conn->query("SELECT id, total, strftime('%d/%m/%Y %H:%M', data_venda), "
                                      "COALESCE(status, 'CONCLUIDA') FROM vendas WHERE cliente_id = ? "
                                      "ORDER BY data_venda DESC",
            {Value(cliente_id)});
        QVariantList lista;
        for (const Row& r : rows) {
            QVariantMap m;
            m.insert(QStringLiteral("id"), var(r[0]));
            m.insert(QStringLiteral("total"), var(r[1]));
            m.insert(QStringLiteral("data"), var(r[2]));
            m.insert(QStringLiteral("status"), var(r[3]));
            lista.append(m);
        }
        // Closed before the signal, so slots that run directly from it do not hold this connection
        // open.
        fechar(conn);
        emit historicoVendasAtualizado(lista);
    } catch (...) {
        guarded("", [] { console_out("Erro ao buscar compras do cliente: " + current_error_text()); });
        fechar(conn);
    }
}

void ClientesController::buscar_itens_venda(int venda_id)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        // The inner join drops an item whose product row is gone: three items with one product
        // deleted give two rows. The name is the product's present one, while the prices are those
        // stored with the item.
        const auto rows = conn->query("SELECT p.nome, i.quantidade, i.preco_unitario, i.subtotal FROM itens_venda i "
                                      "JOIN produtos p ON i.produto_id = p.id WHERE i.venda_id = ? ORDER BY i.id",
            {Value(venda_id)});
        QVariantList lista;
        for (const Row& r : rows) {
            QVariantMap m;
            m.insert(QStringLiteral("produto"), var(r[0]));
            m.insert(QStringLiteral("qtd"), var(r[1]));
            m.insert(QStringLiteral("unitario"), var(r[2]));
            m.insert(QStringLiteral("subtotal"), var(r[3]));
            lista.append(m);
        }
        fechar(conn);
        emit itensVendaEncontrados(lista);
    } catch (...) {
        guarded("", [] { console_out("Erro ao buscar itens da venda: " + current_error_text()); });
        fechar(conn);
    }
}

} // namespace pdv
