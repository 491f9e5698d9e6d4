// A connection to the shop database, with the behaviour every caller relies on:
// a deferred transaction opens before the first INSERT/UPDATE/DELETE/REPLACE, commit() is a
// no-op without one, closing (or destroying) discards an open transaction, a locked file is
// waited on for up to 5 s, foreign keys stay off unless turned on. SQLite's own error text is
// the error text (SQLite::Exception, a std::runtime_error). One thread only: never share it.
// Every connection has the SQL functions dobra(x) (a name folded for case and accents, for
// searches and sorts) and cpf_chave(x) (what CPFs are compared by), core/texto_busca.h.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace pdv {

using Blob = std::vector<std::uint8_t>;

// One SQLite value, keeping its storage class.
struct Value {
    std::variant<std::monostate, long long, double, std::string, Blob> v;

    Value() = default;
    Value(std::nullptr_t) { }
    Value(int x)
        : v(static_cast<long long>(x))
    {
    }
    Value(long x)
        : v(static_cast<long long>(x))
    {
    }
    Value(long long x)
        : v(x)
    {
    }
    Value(unsigned x)
        : v(static_cast<long long>(x))
    {
    }
    Value(bool x)
        : v(static_cast<long long>(x ? 1 : 0))
    {
    }
    Value(double x)
        : v(x)
    {
    }
    Value(const char* s)
        : v(std::string(s))
    {
    }
    Value(std::string s)
        : v(std::move(s))
    {
    }
    Value(std::string_view s)
        : v(std::string(s))
    {
    }
    Value(Blob b)
        : v(std::move(b))
    {
    }
    template <class T> Value(const std::optional<T>& o)
    {
        if (o)
            *this = Value(*o);
    }

    bool is_null() const { return std::holds_alternative<std::monostate>(v); }
    bool is_int() const { return std::holds_alternative<long long>(v); }
    bool is_real() const { return std::holds_alternative<double>(v); }
    bool is_text() const { return std::holds_alternative<std::string>(v); }
    bool is_blob() const { return std::holds_alternative<Blob>(v); }

    // Numeric reads convert like SQLite does (text parsed, null gives the fallback).
    long long as_int(long long fallback = 0) const;
    double as_real(double fallback = 0.0) const;
    // Text of the value: integers and reals as decimal text, null as `fallback`.
    std::string as_text(const std::string& fallback = std::string()) const;
    const Blob& as_blob() const;

    bool operator==(const Value& o) const { return v == o.v; }
};

using Params = std::vector<Value>;

// A result row: values in column order, addressable by column name.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
        : columns_(std::move(columns))
        , values_(std::move(values))
    {
    }

    size_t size() const { return values_.size(); }
    const Value& operator[](size_t i) const { return values_.at(i); }
    // Throws std::out_of_range when the row has no such column.
    const Value& operator[](std::string_view column) const;
    bool has(std::string_view column) const;
    const std::string& column_name(size_t i) const { return columns_->at(i); }
    const std::vector<Value>& values() const { return values_; }

private:
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Value> values_;
};

// Column value as JSON: integer, real, text, null (a blob as Base64 text).
Json to_json(const Value& v);
// Row as an object keyed by column name (or alias), in column order.
Json row_to_object(const Row& r);
// A payload value as a bound parameter; throws std::invalid_argument for NaN, infinity,
// arrays and objects.
Value value_from_json(const Json& j);

class Connection {
public:
    // Opens (creating the file when missing) with SQLite's defaults and a 5 s busy time-out.
    explicit Connection(const std::string& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement; returns the number of rows it changed.
    int execute(std::string_view sql, const Params& params = {});
    // Runs several statements without parameters (schema set-up); data changes open a transaction.
    void execute_script(std::string_view sql);
    std::vector<Row> query(std::string_view sql, const Params& params = {});
    std::optional<Row> query_one(std::string_view sql, const Params& params = {});
    // First column of the first row, or null.
    Value scalar(std::string_view sql, const Params& params = {});

    long long last_insert_id() const;
    int changes() const;

    // Opens a transaction explicitly ("BEGIN" or e.g. "BEGIN IMMEDIATE").
    void begin(std::string_view how = "BEGIN");
    void commit(); // no-op when no transaction is open
    void rollback(); // no-op when no transaction is open
    bool in_transaction() const;

    void close(); // discards an open transaction; closing twice does nothing
    bool is_open() const { return db_ != nullptr; }

    void set_foreign_keys(bool on);
    void set_wal();
    sqlite3* handle() const;
    const std::string& path() const { return path_; }

private:
    SQLite::Statement& prepare(std::string_view sql);
    // A data change outside a transaction opens one (BEGIN IMMEDIATE), left for commit().
    void auto_begin(std::string_view sql);

    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> cache_;
};

// True when the statement's first keyword is INSERT, UPDATE, DELETE or REPLACE.
bool is_data_change(std::string_view sql);

} // namespace pdv
