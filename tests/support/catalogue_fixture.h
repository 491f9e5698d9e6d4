// A shop's catalogue of many products, as a grocery keeps it: names of 25 to 45 characters with
// accents, 13-digit barcodes, prices, costs, stock, a unit and a category, and a picture for every
// third product. Shared by the catalogue tests and the catalogue benchmark.
#pragma once

#include "database/connection.h"

#include <string>

namespace pdv::test {

// Adds `count` active products to the shop database at `path` (one transaction).
inline void add_catalogue(const std::string& path, int count)
{
    static const char* const kWords[] = {"Arroz", "Feijão", "Açúcar", "Café", "Leite", "Sabão", "Óleo", "Macarrão",
        "Biscoito", "Farinha", "Detergente", "Molho", "Sardinha", "Refrigerante", "Chocolate", "Pão"};
    static const char* const kKinds[] = {"tipo 1", "integral", "refinado", "torrado e moído", "desnatado", "em pó",
        "de soja", "espaguete", "recheado", "de mandioca", "neutro", "de tomate"};
    static const char* const kUnits[] = {"UN", "KG", "CX", "PCT"};
    Connection c(path);
    c.execute("INSERT OR IGNORE INTO categorias (nome) VALUES ('Mercearia')");
    const long long categoria = c.scalar("SELECT id FROM categorias WHERE nome = 'Mercearia'").as_int();
    for (int i = 0; i < count; ++i) {
        const std::string nome = std::string(kWords[i % 16]) + " " + kKinds[(i / 16) % 12] + " marca "
                                 + std::to_string(i % 997) + " " + std::to_string(100 + i % 900) + " g";
        std::string hash;
        if (i % 3 == 0) {
            hash = std::to_string(1000000007LL * (i + 1));
            hash.resize(64, 'f');
        }
        c.execute("INSERT INTO produtos (nome, codigo_barras, preco, estoque, custo, estoque_minimo, unidade, "
                  "categoria_id, imagem_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {nome, std::to_string(7890000000000LL + i), 1.99 + (i % 500) * 0.37, i % 240, 1.2 + (i % 400) * 0.21, 5,
                std::string(kUnits[i % 4]), categoria, hash.empty() ? Value() : Value(hash)});
    }
    c.commit();
}

} // namespace pdv::test
