#include "network/terminal_secrets.h"

#include "database/connection.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

namespace pdv {

namespace {

std::string digest_of(const std::string& secret)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(secret), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string random_secret()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), int(words.size() * sizeof(quint32)))
        .toHex()
        .toStdString();
}

constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS terminais_segredos ("
                                "terminal_id TEXT PRIMARY KEY, segredo_hash TEXT NOT NULL, criado_em TEXT NOT NULL)";

} // namespace

TerminalSecrets::TerminalSecrets(std::string db_path)
    : db_path_(std::move(db_path))
{
}

TerminalSecrets::Proof TerminalSecrets::check(const std::string& terminal_id, const std::string& presented)
{
    std::lock_guard<std::mutex> g(mutex_);
    auto it = digests_.find(terminal_id);
    if (it == digests_.end()) {
        Connection conn(db_path_);
        conn.execute(kSchema);
        conn.commit();
        if (auto row =
                conn.query_one("SELECT segredo_hash FROM terminais_segredos WHERE terminal_id = ?", {terminal_id})) {
            it = digests_.emplace(terminal_id, (*row)[0].as_text()).first;
        } else {
            Proof p;
            p.proven = true; // the id's first keyed connection
            p.new_secret = random_secret();
            const std::string digest = digest_of(p.new_secret);
            conn.execute("INSERT INTO terminais_segredos (terminal_id, segredo_hash, criado_em) "
                         "VALUES (?, ?, datetime('now', 'localtime'))",
                {terminal_id, digest});
            conn.commit();
            conn.close();
            digests_.emplace(terminal_id, digest);
            return p;
        }
        conn.close();
    }
    Proof p;
    if (!presented.empty()) {
        const std::string digest = digest_of(presented);
        unsigned char diff = digest.size() == it->second.size() ? 0 : 1;
        for (std::size_t i = 0; i < digest.size() && i < it->second.size(); ++i)
            diff |= static_cast<unsigned char>(digest[i] ^ it->second[i]);
        p.proven = diff == 0;
    }
    return p;
}

} // namespace pdv
