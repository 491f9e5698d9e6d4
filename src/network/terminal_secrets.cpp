/*
 * Decides whether a terminal id's secret is proven, with an in-memory cache in front of the
 * terminais_segredos table. check takes the mutex and reads the clock once; the private helpers
 * work under that lock and with that one time. The database is opened for an id missing from the
 * cache, for the daily removal of quiet ids, or to write a new seen time. An id without a row is
 * enrolled if the hourly limits allow it, while a known id is judged by comparing digests.
 */
#include "network/terminal_secrets.h"

#include "database/connection.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

namespace pdv {

namespace {

// Gives 64 lowercase hex characters. Stored and presented secrets both pass through here, so
// another hash or encoding would stop every digest already in the table from matching.
std::string digest_of(const std::string& secret)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(secret), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string random_secret()
{
    // Eight 32-bit words from the operating system's generator make 256 random bits, sent as 64
    // hex characters.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), int(words.size() * sizeof(quint32)))
        .toHex()
        .toStdString();
}

constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS terminais_segredos ("
                                "terminal_id TEXT PRIMARY KEY, segredo_hash TEXT NOT NULL, criado_em TEXT NOT NULL, "
                                "visto_em TEXT)";

// The fields run from year to second with leading zeros, so SQL's plain text comparison in
// forget_quiet is also a comparison in time.
constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";

std::string time_text(const QDateTime& t)
{
    return t.toString(kTimeFormat).toStdString();
}

constexpr qint64 kDay = 24 * 60 * 60;
constexpr qint64 kHour = 60 * 60;

// Drops the times older than an hour.
void keep_last_hour(std::deque<QDateTime>& times, const QDateTime& t)
{
    // Times are appended in order, so the oldest is in front and the loop can stop at the first
    // one younger than 3600 seconds.
    while (!times.empty() && times.front().secsTo(t) >= kHour)
        times.pop_front();
}

} // namespace

TerminalSecrets::TerminalSecrets(std::string db_path)
    : TerminalSecrets(std::move(db_path), Options{})
{
}

TerminalSecrets::TerminalSecrets(std::string db_path, Options options)
    : db_path_(std::move(db_path))
    , options_(std::move(options))
{
}

QDateTime TerminalSecrets::now() const
{
    return options_.now ? options_.now() : QDateTime::currentDateTime();
}

void TerminalSecrets::ensure_schema(Connection& conn)
{
    if (schema_ready_)
        return;
    // A table that already exists is left as it is by this statement, hence the separate check for
    // the visto_em column below.
    conn.execute(kSchema);
    bool has_seen = false;
    for (const Row& col : conn.query("PRAGMA table_info(terminais_segredos)"))
        has_seen = has_seen || col[1].as_text() == "visto_em";
    // Rows from before the column hold NULL in it, which is why the queries fall back to criado_em
    // through COALESCE.
    if (!has_seen)
        conn.execute("ALTER TABLE terminais_segredos ADD COLUMN visto_em TEXT");
    conn.commit();
    // Set only after the commit, so a failure above makes the next call try again.
    schema_ready_ = true;
}

void TerminalSecrets::forget_quiet(Connection& conn, const QDateTime& t)
{
    if (last_forget_ && last_forget_->secsTo(t) < kDay)
        return;
    last_forget_ = t;
    const QDateTime cutoff =
        t.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(options_.forget_after).count());
    // Only the secrets go: sales and the audit keep the terminal's name as they wrote it.
    const int gone =
        conn.execute("DELETE FROM terminais_segredos WHERE COALESCE(visto_em, criado_em) < ?", {time_text(cutoff)});
    conn.commit();
    // The delete does not say which ids went, so the whole cache is dropped and the surviving ids
    // are read again on demand. This invalidates iterators into known_, so check must look the id
    // up again afterwards.
    if (gone > 0)
        known_.clear();
}

bool TerminalSecrets::new_id_allowed(const std::string& address, const QDateTime& t)
{
    keep_last_hour(new_ids_, t);
    // Every address is pruned, not just the caller's, so addresses that went silent do not pile up
    // in the map.
    for (auto it = new_ids_by_address_.begin(); it != new_ids_by_address_.end();) {
        keep_last_hour(it->second, t);
        it = it->second.empty() ? new_ids_by_address_.erase(it) : std::next(it);
    }
    std::deque<QDateTime>& mine = new_ids_by_address_[address];
    // With the default limits, a ninth new id from one address within an hour is refused, and so
    // is a 65th from all addresses together. Refused attempts are not counted.
    if (new_ids_.size() >= options_.new_per_hour || mine.size() >= options_.new_per_address_hour) {
        // The lookup above created an empty entry for an unseen address; a refusal must not leave
        // it behind.
        if (mine.empty())
            new_ids_by_address_.erase(address);
        return false;
    }
    new_ids_.push_back(t);
    mine.push_back(t);
    return true;
}

TerminalSecrets::Proof TerminalSecrets::check(
    const std::string& terminal_id, const std::string& presented, const std::string& address)
{
    Proof p;
    if (terminal_id.size() > kMaxIdLength) {
        p.refused = true;
        return p;
    }
    std::lock_guard<std::mutex> g(mutex_);
    const QDateTime t = now();
    auto it = known_.find(terminal_id);
    // A cached id still goes through here once a day, so that quiet ids are forgotten even when no
    // new terminal appears.
    if (it == known_.end() || !last_forget_ || last_forget_->secsTo(t) >= kDay) {
        Connection conn(db_path_);
        ensure_schema(conn);
        forget_quiet(conn, t);
        it = known_.find(terminal_id);
        if (it == known_.end()) {
            if (auto row = conn.query_one(
                    "SELECT segredo_hash, COALESCE(visto_em, criado_em) FROM terminais_segredos WHERE terminal_id = ?",
                    {terminal_id})) {
                const QDateTime seen = QDateTime::fromString(QString::fromStdString((*row)[1].as_text()), kTimeFormat);
                it = known_.emplace(terminal_id, Known{(*row)[0].as_text(), seen}).first;
            } else {
                if (!new_id_allowed(address, t)) {
                    p.refused = true;
                    return p;
                }
                p.proven = true; // the id's first keyed connection
                p.new_secret = random_secret();
                const std::string digest = digest_of(p.new_secret);
                conn.execute("INSERT INTO terminais_segredos (terminal_id, segredo_hash, criado_em, visto_em) "
                             "VALUES (?, ?, ?, ?)",
                    {terminal_id, digest, time_text(t), time_text(t)});
                conn.commit();
                conn.close();
                // Cached only after the commit: if the insert throws, the id stays unknown and can
                // be enrolled on a later attempt.
                known_.emplace(terminal_id, Known{digest, t});
                return p;
            }
        }
        conn.close();
    }
    if (!presented.empty()) {
        const std::string digest = digest_of(presented);
        const std::string& stored = it->second.digest;
        // Differences are gathered over the whole digest without an early exit, so the time taken
        // does not show where the first mismatch lies.
        unsigned char diff = digest.size() == stored.size() ? 0 : 1;
        for (std::size_t i = 0; i < digest.size() && i < stored.size(); ++i)
            diff |= static_cast<unsigned char>(digest[i] ^ stored[i]);
        p.proven = diff == 0;
    }
    // The terminal came back: it is not quiet (written at most once a day).
    if (p.proven && (!it->second.seen.isValid() || it->second.seen.secsTo(t) >= kDay)) {
        // The table is sure to exist here, since an id enters known_ only after ensure_schema has
        // run.
        Connection conn(db_path_);
        conn.execute("UPDATE terminais_segredos SET visto_em = ? WHERE terminal_id = ?", {time_text(t), terminal_id});
        conn.commit();
        conn.close();
        it->second.seen = t;
    }
    return p;
}

} // namespace pdv
