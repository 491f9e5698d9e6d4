// A change of a product saved from a form that loaded it: only the fields the user changed are
// written, and a field that someone else changed since the form loaded it refuses the save
// (with both values), whether the stock screen saves it locally or the request processor for a
// terminal.
#pragma once

#include "database/connection.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace pdv {

// One field of the change: its `produtos` column, the value to save and, when the form sent it,
// the value the form loaded. Without a loaded value the field is written as given.
struct CampoProduto {
    std::string coluna;
    Value novo;
    std::optional<Value> carregado;
};

// A field changed here and elsewhere: what is stored now and what this user saves.
struct ConflitoProduto {
    std::string coluna;
    Value salvo;
    Value novo;
};

struct AlteracaoProduto {
    std::vector<CampoProduto> gravar; // the fields to write, in the order given
    std::vector<ConflitoProduto> conflitos;
};

// Whether two values of `coluna` are the same for the user: prices to the cent, texts trimmed,
// an empty barcode as none, no category or supplier as 0.
bool mesmo_valor_produto(const std::string& coluna, const Value& a, const Value& b);

// The stored values of `campos`' columns for product `id` (nullopt: no such product). Only the
// columns a product form saves are read; any other name throws std::invalid_argument.
std::optional<Row> ler_campos_produto(Connection& conn, long long id, const std::vector<CampoProduto>& campos);

// Splits `campos` against the stored row: a field whose new value is the loaded one is left as
// stored; a field changed here whose stored value is neither the loaded one nor the new one is a
// conflict.
AlteracaoProduto planejar_alteracao_produto(const Row& salvo, const std::vector<CampoProduto>& campos);

// The refusal of a save with conflicts, naming each field with the stored and this user's value
// (category and supplier names read on `conn`).
QString mensagem_conflito_produto(Connection& conn, const std::vector<ConflitoProduto>& conflitos);

} // namespace pdv
