// Who may authorise counter operations: the lists, the password checks, and the memory of the
// authorisations granted (each valid for 5 minutes and for one operation).
#pragma once

#include "database/connection.h"

#include <QString>
#include <QVariantList>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace pdv::caixa {

inline const QString kNomeAdminMestre = QStringLiteral("Admin Mestre");

// Entries {id, nome, funcao, display} of the active users whose role is ADMIN or GERENTE
// (exactly; any case when `qualquer_caixa`), by role then name, appended to `lista`.
// `excluir` is left out. Throws on a database failure (the entries so far stay).
void listar_autorizadores(Connection& conn, bool qualquer_caixa, long long excluir, QVariantList& lista);

// Name of the active user `id` with this password digest, whose role is ADMIN or GERENTE
// (exactly, or in any case when `qualquer_caixa`); any role when `qualquer_funcao`.
std::optional<QString> conferir_senha(
    Connection& conn, long long id, const QString& digest, bool qualquer_caixa, bool qualquer_funcao);

// Authorisations granted by a password check: one per authoriser id, used once, within 5 minutes.
class Autorizacoes {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kValidade{5};

    void conceder(long long id, const QString& nome, Clock::time_point agora = Clock::now());
    // The stored name of a valid authorisation of `id`, which is used up; none otherwise.
    std::optional<QString> consumir(long long id, Clock::time_point agora = Clock::now());
    void limpar();

private:
    struct Concessao {
        QString nome;
        Clock::time_point quando;
    };
    std::mutex _lock;
    std::map<long long, Concessao> _concessoes;
};

} // namespace pdv::caixa
