// The sales search of the history (the principal station's "GET_SALE_HISTORY" and a station's
// own history read the same rule): a sale matches a term when its number or its total to the
// cent contains it, when its customer's folded name contains the folded term, or when its total
// is the amount the term reads as. Served by indexes: vendas_busca, a trigram index of every
// sale's number and total kept by triggers, for terms of three characters or more; the
// customers' sales by idx_vendas_cliente_id; the total by idx_vendas_total_centavos.
#pragma once

#include "database/connection.h"

#include <string>
#include <string_view>

namespace pdv {

// LIKE pattern "%term%" with the term's own %, _ and \ taken literally (ESCAPE '\').
std::string padrao_like(std::string_view termo);

struct FiltroBusca {
    std::string sql; // one condition over the sale's alias `v`, no join needed
    Params params;
};
// The condition for a trimmed, non-empty term.
FiltroBusca filtro_busca_vendas(const std::string& termo);

// Creates the search index and its triggers where missing, filling the index from the sales
// when it is new or its triggers were missing; part of the schema's migration.
void criar_busca_vendas(Connection& conn);

} // namespace pdv
