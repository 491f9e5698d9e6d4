// Catalogue writes: stock adjustment, product creation, change and deactivation, and the
// product picture (decoded and normalised again before it is stored).
#include "processor/write_handlers.h"

#include "core/console.h"
#include "core/values.h"
#include "database/connection.h"
#include "database/product_log.h"
#include "database/product_update.h"
#include "processor/payload.h"
#include "processor/write_support.h"
#include "stock/image_helper.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSize>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pdv {
namespace {

namespace ws = write_support;

[[noreturn]] void refuse_not_found(long long id)
{
    throw Refusal("Produto " + std::to_string(id) + " não encontrado.");
}

long long required_product_id(const Json& p)
{
    const long long id = payload::int_or(p, "produto_id", 0);
    if (id == 0)
        throw Refusal("produto_id é obrigatório.");
    return id;
}

// The operator a change-log row names: the signed-in user of the sender.
QString operator_name(const HandlerContext& ctx)
{
    if (ctx.operador && !ctx.operador->nome.empty())
        return QString::fromStdString(ctx.operador->nome);
    if (ctx.operador)
        return QString::fromStdString(ctx.operador->usuario);
    return QString::fromStdString(ctx.terminal_id);
}

bool product_exists(Connection& conn, long long id)
{
    return conn.query_one("SELECT id FROM produtos WHERE id = ?", {id}).has_value();
}

// Stock as stored for a real quantity: rounded to 4 decimals, as the stock screen stores it.
double stock_value(double v)
{
    return round_to(v, 4);
}

// One product column converted the same way for a new product and for a change.
Value product_column(const Json& p, const std::string& key)
{
    const Json& v = *payload::find(p, key);
    if (key == "nome")
        return ws::trimmed(ws::text_value(v, key, ""));
    if (key == "preco" || key == "custo")
        return payload::real_value(v, key);
    if (key == "estoque")
        return stock_value(payload::real_value(v, key));
    if (key == "estoque_minimo")
        return payload::int_value(v, key);
    if (key == "unidade" || key == "tipo") {
        if (v.is_null())
            throw Refusal("Valor inválido para " + key + ": null");
        return ws::text_value(v, key);
    }
    if (key == "fornecedor_id")
        return is_set(v) ? ws::as_sent(v, key) : Value();
    if (key == "ativo")
        return Value(static_cast<long long>(payload::int_value(v, key) != 0 ? 1 : 0));
    return ws::as_sent(v, key); // categoria_id, codigo_barras
}

// A barcode another product already holds is refused before the write, with the stock screen's
// message rather than the database's constraint text.
void check_barcode_free(Connection& conn, const Value& codigo, long long own_id)
{
    if (codigo.is_null())
        return;
    if (conn.query_one("SELECT id FROM produtos WHERE codigo_barras = ? AND id <> ?", {codigo, own_id}))
        throw Refusal("Já existe um item com este código de barras.");
}

// The checks of a converted name and price, after every value has been converted.
void check_product_column(const std::string& key, const Value& v)
{
    if (key == "nome" && v.as_text().empty())
        throw Refusal("Nome do produto é obrigatório.");
    if (key == "preco" && v.as_real() < 0.0)
        throw Refusal("Preço não pode ser negativo.");
}

HandlerResult adjust_stock(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    const long long id = required_product_id(ctx.payload);
    const double quantidade = payload::real_or(ctx.payload, "quantidade", 0.0);

    auto row = conn.query_one("SELECT nome, estoque FROM produtos WHERE id = ? AND ativo = 1", {id});
    if (!row)
        refuse_not_found(id);
    const std::string nome = (*row)[0].as_text();
    if ((*row)[1].is_null())
        throw Refusal("O produto '" + nome + "' não tem estoque registrado.");
    const double anterior = (*row)[1].as_real();
    const double novo = stock_value(anterior + quantidade);
    if (novo < 0.0)
        throw Refusal("Ajuste resultaria em estoque negativo para '" + nome + "' (atual: " + ws::number_text(anterior)
                      + ", ajuste: " + ws::number_text(quantidade) + ").");
    conn.execute("UPDATE produtos SET estoque = ? WHERE id = ?", {novo, id});

    HandlerResult r;
    r.message =
        "Estoque de '" + nome + "' ajustado: " + ws::number_text(anterior) + " → " + ws::number_text(novo) + ".";
    r.data["produto_id"] = id;
    r.data["estoque_anterior"] = ws::number_json(anterior);
    r.data["estoque_novo"] = ws::number_json(novo);
    return r;
}

HandlerResult add_product(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    Json p = ctx.payload.is_object() ? ctx.payload : Json::object();
    // Defaults apply only to absent keys.
    const std::pair<const char*, Json> defaults[] = {
        {"nome", ""},
        {"preco", 0},
        {"estoque", 0},
        {"custo", 0},
        {"unidade", "UN"},
        {"tipo", "PRODUTO"},
        {"categoria_id", 1},
        {"codigo_barras", nullptr},
        {"estoque_minimo", 5},
        {"fornecedor_id", nullptr},
        {"ativo", 1},
    };
    for (const auto& [key, fallback] : defaults) {
        if (!p.contains(key))
            p[key] = fallback;
    }
    // Every value is converted, in the order of the columns, before the name and price checks.
    Params values;
    for (const auto& [key, fallback] : defaults)
        values.push_back(product_column(p, key));
    for (std::size_t i = 0; i < values.size(); ++i)
        check_product_column(defaults[i].first, values[i]);
    check_barcode_free(conn, values[7], 0);
    conn.execute("INSERT INTO produtos (nome, preco, estoque, custo, unidade, tipo, categoria_id, "
                 "codigo_barras, estoque_minimo, fornecedor_id, ativo) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        values);
    const long long novo = conn.last_insert_id();
    gravar_log_produto(
        conn, novo, operator_name(ctx), "CRIADO", detalhes_produto_criado(values[1].as_real(), values[3].as_real()));

    HandlerResult r;
    r.message = "Produto '" + values[0].as_text() + "' cadastrado.";
    r.data["produto_id"] = novo;
    return r;
}

HandlerResult update_product(HandlerContext& ctx)
{
    static const char* kColumns[] = {"nome", "preco", "custo", "estoque", "estoque_minimo", "unidade", "tipo",
        "categoria_id", "codigo_barras", "fornecedor_id", "ativo"};
    Connection& conn = ctx.conn;
    const Json& p = ctx.payload;
    const long long id = required_product_id(p);
    const auto antigo = conn.query_one("SELECT preco, custo, fornecedor_id FROM produtos WHERE id = ?", {id});
    if (!antigo)
        refuse_not_found(id);

    // A form that sends the count it loaded (`estoque_carregado`) changes the stock by the user's
    // difference, so the sales booked meanwhile stay counted.
    const bool stock_by_difference = payload::has(p, "estoque") && payload::has(p, "estoque_carregado");
    // A form that sends the other fields as it loaded them (`carregado`, optional: older
    // terminals send none) writes only those the user changed.
    const Json* loaded = payload::find(p, "carregado");
    if (loaded && !loaded->is_object())
        loaded = nullptr;
    // Every value is converted, in the order of the columns, before the checks.
    std::vector<std::pair<const char*, Value>> sent;
    for (const char* col : kColumns) {
        if (payload::has(p, col))
            sent.emplace_back(col, product_column(p, col));
    }
    for (const auto& [col, v] : sent)
        check_product_column(col, v);
    std::vector<CampoProduto> fields;
    std::optional<double> stock;
    for (auto& [col, v] : sent) {
        if (std::string_view(col) == "estoque") {
            stock = stock_by_difference
                        ? stock_value(v.as_real() - stock_value(payload::real_or(p, "estoque_carregado", 0.0)))
                        : v.as_real();
            continue;
        }
        CampoProduto f{col, std::move(v), std::nullopt};
        if (loaded && payload::has(*loaded, col)) {
            try {
                f.carregado = product_column(*loaded, col);
            } catch (const Refusal&) {
                // A loaded value that cannot be read: the field is written as sent.
            }
        }
        fields.push_back(std::move(f));
    }
    if (fields.empty() && !stock)
        throw Refusal("Nenhum campo para atualizar.");
    const auto stored = ler_campos_produto(conn, id, fields);
    const AlteracaoProduto change = planejar_alteracao_produto(*stored, fields);
    if (!change.conflitos.empty())
        throw Refusal(mensagem_conflito_produto(conn, change.conflitos).toStdString());

    std::string sets;
    Params values;
    for (const CampoProduto& f : change.gravar) {
        if (f.coluna == "codigo_barras")
            check_barcode_free(conn, f.novo, id);
        sets += (sets.empty() ? "" : ", ") + f.coluna + " = ?";
        values.push_back(f.novo);
    }
    if (stock && !(stock_by_difference && *stock == 0.0)) {
        sets += std::string(sets.empty() ? "" : ", ")
                + (stock_by_difference ? "estoque = ROUND(COALESCE(estoque, 0) + ?, 4)" : "estoque = ?");
        values.emplace_back(*stock);
    }

    HandlerResult r;
    r.message = "Produto " + std::to_string(id) + " atualizado.";
    r.data["produto_id"] = id;
    // A save that changes nothing writes nothing, and no change-log row.
    if (sets.empty())
        return r;
    values.emplace_back(id);
    conn.execute("UPDATE produtos SET " + sets + " WHERE id = ?", values);
    // The change log as the stock screen writes it, from the row as it is now.
    const auto novo = conn.query_one("SELECT preco, custo, fornecedor_id FROM produtos WHERE id = ?", {id});
    const long long fornecedor = (*novo)[2].is_null() ? 0 : (*novo)[2].as_int();
    gravar_log_produto(conn, id, operator_name(ctx), "ATUALIZADO",
        detalhes_produto_atualizado(conn, (*antigo)[0].as_real(), (*antigo)[1].as_real(), (*antigo)[2],
            (*novo)[0].as_real(), (*novo)[1].as_real(), fornecedor));
    return r;
}

HandlerResult delete_product(HandlerContext& ctx)
{
    const long long id = required_product_id(ctx.payload);
    if (ctx.conn.execute("UPDATE produtos SET ativo = 0 WHERE id = ?", {id}) == 0)
        refuse_not_found(id);

    HandlerResult r;
    r.message = "Produto " + std::to_string(id) + " desativado.";
    r.data["produto_id"] = id;
    return r;
}

// Picture actions name the product by `produto_id`; absent, null and 0 are refused.
long long picture_product_id(const Json& p, std::string& shown)
{
    const Json* v = payload::find(p, "produto_id");
    if (!v || !is_set(*v))
        throw Refusal("produto_id é obrigatório.");
    shown = value_text(*v);
    const long long id = payload::int_value(*v, "produto_id");
    if (id == 0)
        throw Refusal("produto_id é obrigatório.");
    return id;
}

// Standard Base64: characters outside the alphabet are skipped; bad padding or length refused.
QByteArray decode_base64(const Json& v)
{
    if (!v.is_string())
        throw Refusal("image_b64 inválido: o valor não é texto.");
    const std::string& text = v.get_ref<const std::string&>();
    QByteArray clean;
    clean.reserve(static_cast<qsizetype>(text.size()));
    for (unsigned char c : text) {
        if (c >= 0x80)
            throw Refusal("image_b64 inválido: o texto não é ASCII.");
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
            || c == '=')
            clean.append(static_cast<char>(c));
    }
    const qsizetype pad = clean.indexOf('=');
    if (pad >= 0) {
        for (qsizetype i = pad; i < clean.size(); ++i) {
            if (clean[i] != '=')
                throw Refusal("image_b64 inválido: preenchimento incorreto.");
        }
        if (clean.size() - pad > 2)
            throw Refusal("image_b64 inválido: preenchimento incorreto.");
    }
    if (clean.size() % 4 != 0)
        throw Refusal("image_b64 inválido: comprimento incorreto.");
    auto decoded = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Refusal("image_b64 inválido: conteúdo não decodificável.");
    return *decoded;
}

// Largest picture a terminal may send; its screen sends pictures already cut to 600 x 600.
constexpr qint64 kMaxPicturePixels = 4000000;

HandlerResult set_product_image(HandlerContext& ctx)
{
    Connection& conn = ctx.conn;
    const Json& p = ctx.payload;
    std::string shown;
    const long long id = picture_product_id(p, shown);
    const Json* b64 = payload::find(p, "image_b64");
    if (!b64 || b64->is_null() || (b64->is_string() && b64->get_ref<const std::string&>().empty()))
        throw Refusal("image_b64 é obrigatório.");
    const QByteArray received = decode_base64(*b64);

    const Json* sent_hash = payload::find(p, "image_hash");
    const std::string client_hash = sent_hash && sent_hash->is_string() ? sent_hash->get<std::string>() : std::string();
    const std::string received_hash = hash_bytes(received).toStdString();
    if (!client_hash.empty() && client_hash != received_hash)
        console_out("[PROCESSOR] Hash divergente (cliente: " + client_hash.substr(0, 8)
                    + ", calculado: " + received_hash.substr(0, 8) + ") — usando calculado.");

    if (!product_exists(conn, id))
        refuse_not_found(id);
    // The size is read from the header first: a small file may declare a huge picture whose
    // decoding alone would hold the processor.
    {
        QBuffer buffer;
        buffer.setData(received);
        buffer.open(QIODevice::ReadOnly);
        const QSize size = QImageReader(&buffer).size();
        if (size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels)
            throw Refusal("image_b64 inválido: a imagem é grande demais (máximo "
                          + std::to_string(kMaxPicturePixels / 1000000) + " megapixels).");
    }
    // Pictures from the network are decoded and normalised here before they are stored.
    auto image = process_image_bytes(received);
    if (!image)
        throw Refusal("image_b64 inválido: a imagem recebida não pôde ser lida.");
    const std::string digest = image->hash.toStdString();
    conn.execute("UPDATE produtos SET imagem_blob = ?, imagem_hash = ? WHERE id = ?",
        {Blob(image->bytes.begin(), image->bytes.end()), digest, id});

    HandlerResult r;
    r.message = "Imagem do produto " + shown + " atualizada.";
    r.data["produto_id"] = id;
    r.data["image_hash"] = digest;
    return r;
}

HandlerResult remove_product_image(HandlerContext& ctx)
{
    std::string shown;
    const long long id = picture_product_id(ctx.payload, shown);
    if (!product_exists(ctx.conn, id))
        refuse_not_found(id);
    ctx.conn.execute("UPDATE produtos SET imagem_blob = NULL, imagem_hash = NULL WHERE id = ?", {id});

    HandlerResult r;
    r.message = "Imagem do produto " + shown + " removida.";
    r.data["produto_id"] = id;
    r.data["image_hash"] = "";
    return r;
}

} // namespace

void register_catalog_writes(HandlerTable& table)
{
    table.add_write("ADJUST_STOCK", adjust_stock, /*principal_ui_only=*/true);
    table.add_write("ADD_PRODUCT", add_product);
    table.add_write("UPDATE_PRODUCT", update_product);
    table.add_write("DELETE_PRODUCT", delete_product);
    table.add_write("SET_PRODUCT_IMAGE", set_product_image);
    table.add_write("REMOVE_PRODUCT_IMAGE", remove_product_image);
}

} // namespace pdv
