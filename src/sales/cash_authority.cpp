/*
 * Lists the users who may authorise counter operations, checks a password digest against usuarios,
 * and keeps the resulting authorisations in memory. The two query functions hold no state and work
 * on the caller's connection. The class records a grant with conceder after a successful check,
 * and the operation later spends it with consumir. Its map is shared state, so each access takes
 * the mutex.
 */
#include "sales/cash_authority.h"

#include <QVariantMap>

namespace pdv::caixa {

void listar_autorizadores(Connection& conn, bool qualquer_caixa, long long excluir, QVariantList& lista)
{
    const char* sql = qualquer_caixa ? "SELECT id, nome, funcao FROM usuarios WHERE UPPER(funcao) IN ('ADMIN', "
                                       "'GERENTE') AND ativo = 1 ORDER BY funcao, nome"
                                     : "SELECT id, nome, funcao FROM usuarios WHERE funcao IN ('ADMIN', 'GERENTE') "
                                       "AND ativo = 1 ORDER BY funcao, nome";
    for (const Row& r : conn.query(sql)) {
        const long long id = r[0].as_int();
        if (id == excluir)
            continue;
        const QString nome = QString::fromStdString(r[1].as_text());
        const QString funcao = QString::fromStdString(r[2].as_text());
        lista.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("nome"), nome},
            {QStringLiteral("funcao"), funcao}, {QStringLiteral("display"), nome + " (" + funcao + ")"}});
    }
}

std::optional<QString> conferir_senha(
    Connection& conn, long long id, const QString& digest, bool qualquer_caixa, bool qualquer_funcao)
{
    // qualquer_funcao takes precedence over qualquer_caixa, and it waives the role alone: the
    // digest and ativo = 1 are required in all three forms.
    const char* sql = qualquer_funcao  ? "SELECT nome FROM usuarios WHERE id = ? AND senha = ? AND ativo = 1"
                      : qualquer_caixa ? "SELECT nome FROM usuarios WHERE id = ? AND senha = ? AND ativo = 1 "
                                         "AND UPPER(funcao) IN ('ADMIN', 'GERENTE')"
                                       : "SELECT nome FROM usuarios WHERE id = ? AND senha = ? AND ativo = 1 "
                                         "AND funcao IN ('ADMIN', 'GERENTE')";
    auto row = conn.query_one(sql, {id, digest.toStdString()});
    if (!row)
        return std::nullopt;
    return QString::fromStdString((*row)[0].as_text());
}

void Autorizacoes::conceder(long long id, const QString& nome, Clock::time_point agora)
{
    std::lock_guard<std::mutex> l(_lock);
    // A second grant for the same id replaces the first and restarts its five minutes, so grants
    // do not add up.
    _concessoes[id] = Concessao{nome, agora};
}

std::optional<QString> Autorizacoes::consumir(long long id, Clock::time_point agora)
{
    std::lock_guard<std::mutex> l(_lock);
    auto it = _concessoes.find(id);
    if (it == _concessoes.end())
        return std::nullopt;
    Concessao c = it->second;
    _concessoes.erase(it);
    // The entry is already erased here, so an expired grant is gone as well. Exactly five minutes
    // still passes, a moment more does not, and a grant stamped later than agora is refused.
    if (agora < c.quando || agora - c.quando > kValidade)
        return std::nullopt;
    return c.nome;
}

void Autorizacoes::limpar()
{
    std::lock_guard<std::mutex> l(_lock);
    _concessoes.clear();
}

} // namespace pdv::caixa
