// The terminals' own secrets, kept by the principal station: a terminal's first keyed connection
// under an id gets a random secret, and only a connection that presents it again proves it is that
// terminal (and may replace that terminal's live connection). Only a digest of each secret is
// stored, in the shop's database beside the terminal id. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace pdv {

class TerminalSecrets {
public:
    explicit TerminalSecrets(std::string db_path);

    struct Proof {
        bool proven = false; // the connection is the terminal that holds this id's secret
        std::string new_secret; // set when the id had none: to be given to the terminal now
    };
    // Throws on a database failure.
    Proof check(const std::string& terminal_id, const std::string& presented);

private:
    std::string db_path_;
    std::mutex mutex_;
    std::map<std::string, std::string> digests_; // terminal id -> digest, as stored
};

} // namespace pdv
