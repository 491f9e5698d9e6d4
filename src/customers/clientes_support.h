// Internal to the customers and suppliers controllers: helpers their files share (not for other modules).
#pragma once

#include "core/json.h"
#include "database/connection.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>

namespace pdv::clientes {

inline constexpr const char* kColunasLista = "id, nome, cpf, telefone, saldo, observacoes, limite, "
                                             "porcentagem_crediario, tabela_personalizada_ativa";
inline constexpr const char* kColunasPdv =
    "id, nome, saldo, cpf, limite, porcentagem_crediario, tabela_personalizada_ativa";

QString qs(const std::string& s);
std::string ss(const QString& s);
// A stored value as QML gets it (null stays an invalid QVariant).
QVariant var(const Value& v);
QString texto_ou_vazio(const Value& v);
double real_ou_zero(const Value& v);
bool verdadeiro(const Value& v);

// A LIKE operand that matches `texto` literally (used with ESCAPE '\'), and one that finds it
// anywhere.
std::string literal_like(const QString& texto);
std::string contem_like(const QString& texto);

// The customers list's record and the counter's record of one row (kColunasLista, kColunasPdv).
QVariantMap registro_lista(const Row& r);
QVariantMap registro_pdv(const Row& r);

// A typed due date, "d/m/yyyy", as "yyyy-MM-dd"; null when left empty; std::nullopt when it is no
// date.
std::optional<Value> vencimento_digitado(const QString& texto);

extern const QString kMsgValorPositivo;
extern const QString kMsgValorInvalido;
extern const QString kMsgDataInvalida;
extern const QString kMsgClienteNaoEncontrado;
extern const QString kMsgLedgerTerminal;
extern const QString kMsgCpfDuplicado;

// A CPF as typed, when it is only digits and CPF punctuation: its digits; else empty.
QString digitos_de_busca(const QString& termo);
// Amount rounded to cents, or the refusal message.
std::optional<double> valor_monetario(double valor, QString& erro);
// Period condition of the ledger queries, with its parameters appended.
std::string condicao_periodo(const QString& filtro, int ano, int mes, Params& params);
// Closes quietly.
void fechar(const std::shared_ptr<Connection>& conn);
Json saldo_json(const Value& v);

} // namespace pdv::clientes
