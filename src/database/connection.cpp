/*
 * Wraps one SQLite connection: typed values go in as parameters and come out as rows copied from
 * the statement. Both execute and query pass through auto_begin, prepare and bind_all, then step
 * the statement to its end and reset it; query_one and scalar build on query. The first data
 * change opens a transaction that stays open until commit or rollback, and closing or destroying
 * the connection rolls it back. Statements are cached by their SQL text and reused.
 */
#include "database/connection.h"

#include "core/texto_busca.h"
#include "core/values.h"

#include <QByteArray>
#include <SQLiteCpp/SQLiteCpp.h>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sqlite3.h>
#include <stdexcept>

namespace pdv {

// Reals are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Text is read from its first
// character as far as it is a number: "12abc" gives 12, while "abc", " 12" and a number too large
// for 64 bits give the fallback. Null and blobs do too.
long long Value::as_int(long long fallback) const
{
    if (auto p = std::get_if<long long>(&v))
        return *p;
    if (auto p = std::get_if<double>(&v))
        return std::isfinite(*p) ? static_cast<long long>(*p) : fallback;
    if (auto p = std::get_if<std::string>(&v)) {
        long long out = 0;
        auto r = std::from_chars(p->data(), p->data() + p->size(), out);
        if (r.ec == std::errc())
            return out;
        return fallback;
    }
    return fallback;
}

// Text uses a point as decimal separator whatever the locale, and reading stops at the first
// character that doesn't fit: "24.90" gives 24.9 but "24,90" gives 24.
double Value::as_real(double fallback) const
{
    if (auto p = std::get_if<double>(&v))
        return *p;
    if (auto p = std::get_if<long long>(&v))
        return static_cast<double>(*p);
    if (auto p = std::get_if<std::string>(&v)) {
        double out = 0;
        auto r = std::from_chars(p->data(), p->data() + p->size(), out);
        if (r.ec == std::errc())
            return out;
        return fallback;
    }
    return fallback;
}

// The fallback is for null alone; a blob's bytes are copied unchanged, with no check that they are
// text.
std::string Value::as_text(const std::string& fallback) const
{
    if (auto p = std::get_if<std::string>(&v))
        return *p;
    if (auto p = std::get_if<long long>(&v))
        return std::to_string(*p);
    if (auto p = std::get_if<double>(&v))
        return json_real_text(*p);
    if (auto p = std::get_if<Blob>(&v))
        return std::string(p->begin(), p->end());
    return fallback;
}

const Blob& Value::as_blob() const
{
    // Static, so that a reference can be returned when the value isn't a blob.
    static const Blob empty;
    if (auto p = std::get_if<Blob>(&v))
        return *p;
    return empty;
}

// Compares names exactly, including case, and the first match wins if two columns share a name. An
// unknown name throws instead of reading as null.
const Value& Row::operator[](std::string_view column) const
{
    if (columns_)
        for (size_t i = 0; i < columns_->size(); ++i)
            if ((*columns_)[i] == column)
                return values_[i];
    throw std::out_of_range("coluna inexistente: " + std::string(column));
}

bool Row::has(std::string_view column) const
{
    if (columns_)
        for (const auto& c : *columns_)
            if (c == column)
                return true;
    return false;
}

Json to_json(const Value& v)
{
    if (auto p = std::get_if<long long>(&v.v))
        return *p;
    if (auto p = std::get_if<double>(&v.v))
        return *p;
    if (auto p = std::get_if<std::string>(&v.v))
        return *p;
    // JSON has no binary type, so blobs travel as Base64 text; value_from_json would give that
    // back as text, not as a blob.
    if (auto p = std::get_if<Blob>(&v.v)) {
        QByteArray b(reinterpret_cast<const char*>(p->data()), static_cast<qsizetype>(p->size()));
        return b.toBase64().toStdString();
    }
    return nullptr;
}

Json row_to_object(const Row& r)
{
    Json o = Json::object();
    // If two columns share a name, the later one replaces the earlier in the object.
    for (size_t i = 0; i < r.size(); ++i)
        o[r.column_name(i)] = to_json(r[i]);
    return o;
}

Value value_from_json(const Json& j)
{
    switch (j.type()) {
    case Json::value_t::null:
        return Value();
    case Json::value_t::boolean:
        return Value(j.get<bool>());
    case Json::value_t::number_integer:
        return Value(j.get<long long>());
    // The parser gives non-negative integers this type, so ordinary ids pass here. SQLite integers
    // are signed 64-bit: 9223372036854775807 is accepted and one more throws.
    case Json::value_t::number_unsigned: {
        auto u = j.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(INT64_MAX))
            throw std::invalid_argument("número fora do intervalo");
        return Value(static_cast<long long>(u));
    }
    case Json::value_t::number_float: {
        double d = j.get<double>();
        if (!std::isfinite(d))
            throw std::invalid_argument("número não finito");
        return Value(d);
    }
    case Json::value_t::string:
        return Value(j.get<std::string>());
    // Arrays and objects end here, as they have no single column value.
    default:
        throw std::invalid_argument("valor não suportado");
    }
}

// Judges by the first keyword after blanks and comments, in either case: "-- x", a new line and
// "insert into t" gives true, while SELECT, CREATE and SAVEPOINT give false. auto_begin relies on
// it to decide when to open a transaction.
bool is_data_change(std::string_view sql)
{
    size_t i = 0;
    for (;;) {
        while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
            ++i;
        if (sql.substr(i, 2) == "--") {
            while (i < sql.size() && sql[i] != '\n')
                ++i;
            continue;
        }
        if (sql.substr(i, 2) == "/*") {
            auto e = sql.find("*/", i + 2);
            i = e == std::string_view::npos ? sql.size() : e + 2;
            continue;
        }
        break;
    }
    size_t j = i;
    while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j])))
        ++j;
    std::string word;
    for (size_t k = i; k < j; ++k)
        word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[k]))));
    return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}

namespace {

// dobra(x) and cpf_chave(x) over text (core/texto_busca.h); null stays null.
template <std::string (*F)(std::string_view)> void funcao_texto(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The text must be fetched before its length, since this call may convert the value to UTF-8
    // and change the byte count.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    try {
        const std::string out = F(std::string_view(p ? p : "", static_cast<size_t>(n)));
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because out is destroyed
        // on return.
        sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
    } catch (...) {
        // A C++ exception must not pass through SQLite's C code, so it becomes an SQL error.
        sqlite3_result_error_nomem(ctx);
    }
}

// arred2(x): a real amount to the cent by the counter's rule (round2: half-to-even on the exact
// binary value), so a sum of sale lines in SQL adds what each sale charged. Other values stay.
void funcao_arred2(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // Text that reads as a real, such as '2.50', counts as one here and is rounded as well.
    if (sqlite3_value_numeric_type(argv[0]) == SQLITE_FLOAT)
        sqlite3_result_double(ctx, round2(sqlite3_value_double(argv[0])));
    else
        sqlite3_result_value(ctx, argv[0]);
}

void registrar_funcoes(sqlite3* db)
{
    // SQLite accepts functions in an index only if they are declared deterministic. An index built
    // on one of these must be rebuilt if the function's result for a text changes.
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    if (sqlite3_create_function_v2(
            db, "dobra", 1, kFlags, nullptr, funcao_texto<dobrar_utf8>, nullptr, nullptr, nullptr)
            != SQLITE_OK
        || sqlite3_create_function_v2(
               db, "cpf_chave", 1, kFlags, nullptr, funcao_texto<cpf_chave_utf8>, nullptr, nullptr, nullptr)
               != SQLITE_OK
        || sqlite3_create_function_v2(db, "arred2", 1, kFlags, nullptr, funcao_arred2, nullptr, nullptr, nullptr)
               != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

} // namespace

Connection::Connection(const std::string& path)
    : path_(path)
    , db_(std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000))
{
    // SQL functions belong to the connection, not to the file, so they are registered at each
    // opening, before any statement can use them.
    registrar_funcoes(db_->getHandle());
}

Connection::~Connection()
{
    try {
        close();
    } catch (...) {
    }
}

sqlite3* Connection::handle() const
{
    if (!db_)
        throw std::runtime_error("conexão fechada");
    return db_->getHandle();
}

// The reference is good until the cache is cleared, by a later prepare or by close, so callers
// finish with the statement before running another.
SQLite::Statement& Connection::prepare(std::string_view sql)
{
    if (!db_)
        throw std::runtime_error("conexão fechada");
    std::string key(sql);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        // Clearing the old bindings makes a parameter that isn't bound this time null instead of
        // keeping its last value.
        it->second->reset();
        it->second->clearBindings();
        return *it->second;
    }
    // Tested before adding, so up to 65 statements are held; the next new text empties the whole
    // cache and starts again at one.
    if (cache_.size() > 64)
        cache_.clear();
    auto st = std::make_unique<SQLite::Statement>(*db_, key);
    auto& ref = *st;
    cache_.emplace(std::move(key), std::move(st));
    return ref;
}

// Does nothing inside an open transaction, so successive changes share one. An open SAVEPOINT
// counts as well, which lets criar_busca_vendas run its inserts without a nested BEGIN.
void Connection::auto_begin(std::string_view sql)
{
    // The write lock up front, waited for with the busy time-out. A deferred transaction would take
    // it only inside the statement, after any read the statement makes first (a trigger's search
    // index reads its settings when the connection first uses it), and SQLite refuses a lock asked
    // for while a read is held at once instead of waiting for the other writer.
    if (is_data_change(sql) && sqlite3_get_autocommit(handle()))
        db_->exec("BEGIN IMMEDIATE");
}

namespace {

void bind_all(SQLite::Statement& st, const Params& params)
{
    int i = 1;
    for (const auto& p : params) {
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::monostate>)
                    st.bind(i);
                else if constexpr (std::is_same_v<T, long long>)
                    st.bind(i, static_cast<int64_t>(x));
                else if constexpr (std::is_same_v<T, double>) {
                    // SQLite would store NaN as null, so non-finite numbers are refused. The throw
                    // comes after auto_begin, so the transaction may be left open for the caller
                    // to roll back or close.
                    if (!std::isfinite(x))
                        throw std::invalid_argument("número não finito");
                    st.bind(i, x);
                } else if constexpr (std::is_same_v<T, std::string>)
                    st.bind(i, x);
                else
                    st.bind(i, static_cast<const void*>(x.data()), static_cast<int>(x.size()));
            },
            p.v);
        ++i;
    }
}

Value column_value(const SQLite::Column& c)
{
    switch (c.getType()) {
    case SQLITE_INTEGER:
        return Value(static_cast<long long>(c.getInt64()));
    case SQLITE_FLOAT:
        return Value(c.getDouble());
    case SQLITE_TEXT:
        return Value(c.getString());
    case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(c.getBlob());
        return Value(Blob(p, p + c.getBytes()));
    }
    default:
        return Value();
    }
}

} // namespace

int Connection::execute(std::string_view sql, const Params& params)
{
    auto_begin(sql);
    auto& st = prepare(sql);
    bind_all(st, params);
    try {
        while (st.executeStep()) { }
    } catch (...) {
        // Without the reset, the failed statement would stay active in the cache. The transaction
        // itself is not undone here.
        st.reset();
        throw;
    }
    st.reset();
    // This counts rows of the latest INSERT, UPDATE or DELETE, without those changed by triggers.
    // After other statements, such as CREATE, it still holds the earlier count.
    return sqlite3_changes(handle());
}

void Connection::execute_script(std::string_view sql)
{
    // Just the first statement of the script decides whether a transaction is opened.
    auto_begin(sql);
    db_->exec(std::string(sql));
}

std::vector<Row> Connection::query(std::string_view sql, const Params& params)
{
    // Needed here too, because a change with RETURNING can be run as a query.
    auto_begin(sql);
    auto& st = prepare(sql);
    bind_all(st, params);
    std::vector<Row> rows;
    try {
        const int n = st.getColumnCount();
        std::shared_ptr<std::vector<std::string>> cols;
        while (st.executeStep()) {
            // The names are built once, at the first row, and shared by all rows of the result.
            if (!cols) {
                cols = std::make_shared<std::vector<std::string>>();
                cols->reserve(n);
                for (int i = 0; i < n; ++i)
                    cols->push_back(st.getColumnName(i));
            }
            std::vector<Value> vals;
            vals.reserve(n);
            for (int i = 0; i < n; ++i)
                vals.push_back(column_value(st.getColumn(i)));
            rows.emplace_back(cols, std::move(vals));
        }
    } catch (...) {
        st.reset();
        throw;
    }
    st.reset();
    return rows;
}

std::optional<Row> Connection::query_one(std::string_view sql, const Params& params)
{
    // Reads the whole result before taking the first row, so a broad query should carry its own
    // LIMIT.
    auto rows = query(sql, params);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// Null can mean that no row came back or that the column itself was null; the caller can't tell
// which.
Value Connection::scalar(std::string_view sql, const Params& params)
{
    auto r = query_one(sql, params);
    if (!r || r->size() == 0)
        return Value();
    return (*r)[0];
}

long long Connection::last_insert_id() const
{
    return sqlite3_last_insert_rowid(handle());
}

int Connection::changes() const
{
    return sqlite3_changes(handle());
}

void Connection::begin(std::string_view how)
{
    db_->exec(std::string(how));
}

bool Connection::in_transaction() const
{
    // A closed connection reports false, which makes commit and rollback harmless after close.
    return db_ && !sqlite3_get_autocommit(db_->getHandle());
}

void Connection::commit()
{
    if (in_transaction())
        db_->exec("COMMIT");
}

void Connection::rollback()
{
    if (in_transaction())
        db_->exec("ROLLBACK");
}

void Connection::close()
{
    if (!db_)
        return;
    // Statements must be finalized before the database they belong to is closed. A second close
    // returns above.
    cache_.clear();
    if (in_transaction()) {
        try {
            db_->exec("ROLLBACK");
        } catch (...) {
        }
    }
    db_.reset();
}

void Connection::set_foreign_keys(bool on)
{
    db_->exec(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

void Connection::set_wal()
{
    SQLite::Statement st(*db_, "PRAGMA journal_mode = WAL");
    while (st.executeStep()) { }
}

} // namespace pdv
