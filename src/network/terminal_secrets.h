// The terminals' own secrets, kept by the principal station: a terminal's first keyed connection
// under an id gets a random secret, and only a connection that presents it again proves it is that
// terminal (and may replace that terminal's live connection). Only a digest of each secret is
// stored, in the shop's database beside the terminal id. Made-up ids cannot fill the database: an
// id is short, only a few new ids are taken per address and per hour, and an id not seen for a
// long time is forgotten (its terminal, should it come back, simply gets a new secret). Thread-safe.
#pragma once

#include <QDateTime>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace pdv {

class Connection;

class TerminalSecrets {
public:
    // Longest terminal id taken, in bytes (the ids terminals make are far shorter).
    static constexpr std::size_t kMaxIdLength = 128;

    struct Options {
        std::size_t new_per_address_hour = 8; // new ids taken from one address within an hour
        std::size_t new_per_hour = 64; // and from all addresses (a datagram's source may be forged)
        std::chrono::hours forget_after{24 * 180}; // an id not seen for this long is forgotten
        std::function<QDateTime()> now; // injectable clock (local time)
    };

    explicit TerminalSecrets(std::string db_path);
    TerminalSecrets(std::string db_path, Options options);

    struct Proof {
        bool proven = false; // the connection is the terminal that holds this id's secret
        std::string new_secret; // set when the id had none: to be given to the terminal now
        bool refused = false; // an id too long, or a new id past the bounds: not taken at all
    };
    // `address`: where the handshake came from (counts the new ids). Throws on a database failure.
    Proof check(const std::string& terminal_id, const std::string& presented, const std::string& address = {});

    static constexpr const char* kMsgTooLong = "Identificador de terminal longo demais.";
    static constexpr const char* kMsgTooManyNew = "Muitos terminais novos em pouco tempo. Tente novamente mais tarde.";

private:
    struct Known {
        std::string digest;
        QDateTime seen; // last time written to the database as seen
    };
    QDateTime now() const;
    void ensure_schema(Connection& conn);
    // Forgets the ids not seen for forget_after (at most once a day).
    void forget_quiet(Connection& conn, const QDateTime& t);
    bool new_id_allowed(const std::string& address, const QDateTime& t);

    std::string db_path_;
    Options options_;
    std::mutex mutex_;
    std::map<std::string, Known> known_; // terminal id -> digest, as stored
    bool schema_ready_ = false;
    std::optional<QDateTime> last_forget_;
    std::deque<QDateTime> new_ids_; // when new ids were taken within the last hour
    std::map<std::string, std::deque<QDateTime>> new_ids_by_address_;
};

} // namespace pdv
