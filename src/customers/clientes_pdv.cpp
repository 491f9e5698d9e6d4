// The counter's customer lookup.
#include "customers/clientes_controller.h"

#include "customers/clientes_support.h"

#include "core/console.h"
#include "core/guard.h"
#include "database/connection.h"

#include <QRegularExpression>

#include <optional>

namespace pdv {

using namespace clientes;

void ClientesController::buscar_cliente_pdv(const QString& termo)
{
    // A blank term names nobody; wildcards are plain characters; a name is taken only when
    // exactly one customer has it.
    const QString t = termo.trimmed();
    if (t.isEmpty()) {
        emit clienteEncontrado(QVariantMap());
        return;
    }
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        const std::string base = std::string("SELECT ") + kColunasPdv + " FROM clientes WHERE ";
        std::optional<Row> achado;
        int quantos = 0;
        auto unico = [&](const std::string& condicao, const Value& parametro) {
            const auto rows = conn->query(base + condicao + " LIMIT 2", {parametro});
            quantos = static_cast<int>(rows.size());
            if (rows.size() == 1)
                achado = rows.front();
        };
        // A CPF by its digits, however either was typed; names folded for case and accents.
        if (t.contains(QRegularExpression(QStringLiteral("\\d"))))
            unico("cpf_chave(cpf) = cpf_chave(?)", Value(ss(t)));
        if (!achado)
            unico("dobra(TRIM(nome)) LIKE dobra(?) ESCAPE '\\'", Value(literal_like(t)));
        if (!achado)
            unico("dobra(nome) LIKE dobra(?) ESCAPE '\\'", Value(contem_like(t)));
        fechar(conn);
        emit clientesCandidatos(quantos);
        emit clienteEncontrado(achado ? registro_pdv(*achado) : QVariantMap());
    } catch (...) {
        guarded("", [] { console_out("Erro na busca de cliente do PDV: " + current_error_text()); });
        fechar(conn);
    }
}

} // namespace pdv
