// Windows firewall rules for the station ports (TCP tcp_port, UDP tcp_port+1, UDP udp_port):
// each rule deleted and added again through netsh, one process per command with an argument
// list and a time-out. The command list and the result handling run on every system (tests
// inject the runner); configure_firewall only runs commands under Q_OS_WIN.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

namespace pdv {

struct FirewallCommand {
    QString description; // logged after "[FIREWALL] "
    QString program; // "netsh"
    QStringList arguments;
};

struct CommandOutcome {
    bool started = true; // false: the program could not be started (or did not finish in time)
    int exit_code = 0;
    QString standard_output;
    QString standard_error;
    QString error; // why it did not start / finish, when it did not
};

using CommandRunner = std::function<CommandOutcome(const QString& program, const QStringList& arguments)>;

// The twelve commands, in order: six deletions, then six additions.
std::vector<FirewallCommand> firewall_commands(int tcp_port, int udp_port);

// Runs a program with QProcess (no command shell), waiting at most `timeout`.
CommandOutcome run_process(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout);

// Logs and runs every command through `runner`, counts failures and logs the closing line.
// Returns the failure count.
int apply_firewall_rules(int tcp_port, int udp_port, const CommandRunner& runner);

// Start-up's call: on Windows apply_firewall_rules with run_process (30 s per command);
// elsewhere only the line saying the rules were not applied. Never throws.
void configure_firewall(int tcp_port = 5005, int udp_port = 37020) noexcept;

} // namespace pdv
