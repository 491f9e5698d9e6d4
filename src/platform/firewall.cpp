/*
 * Turns the two station ports into a fixed list of netsh deletions and additions, runs them one
 * after another and logs the outcome. firewall_commands only builds the list; apply_firewall_rules
 * walks it through a runner given by the caller, and configure_firewall passes run_process as that
 * runner on Windows. Results come back as CommandOutcome values, so a failed command is counted
 * and the remaining ones still run. The deletions must come first, because netsh adds a second
 * rule under an existing name instead of replacing it.
 */
#include "platform/firewall.h"

#include "core/console.h"
#include "core/guard.h"

#include <QProcess>

namespace pdv {

namespace {

constexpr std::chrono::milliseconds kCommandTimeout{30000};

FirewallCommand delete_rule(const QString& name, const QString& description)
{
    // netsh deletes all rules that carry this name, so duplicates go in one command.
    return {description, "netsh", {"advfirewall", "firewall", "delete", "rule", "name=" + name}};
}

FirewallCommand add_rule(
    const QString& name, bool inbound, const QString& protocol, int port, const QString& description)
{
    // An inbound rule matches the port on this machine, an outbound rule the port on the other
    // side: 5005 gives localport=5005 or remoteport=5005.
    const QString port_arg = (inbound ? "localport=" : "remoteport=") + QString::number(port);
    return {description, "netsh",
        {"advfirewall", "firewall", "add", "rule", "name=" + name, inbound ? "dir=in" : "dir=out", "action=allow",
            "protocol=" + protocol, port_arg, "profile=any"}};
}

bool says_no_rules(const QString& output)
{
    // netsh answers in the system's language, so the Portuguese and the English wording are both
    // looked for.
    const QString lower = output.toLower();
    return lower.contains("nenhuma regra") || lower.contains("no rules");
}

} // namespace

std::vector<FirewallCommand> firewall_commands(int tcp_port, int udp_port)
{
    // With ports 5005 and 37020 the names are PDV_TCP_5005, PDV_UDP_5006 and PDV_UDP_37020, plus
    // the same three with _OUT.
    const int fallback = tcp_port + 1;
    const QString tcp = "PDV_TCP_" + QString::number(tcp_port);
    const QString udp_fb = "PDV_UDP_" + QString::number(fallback);
    const QString udp = "PDV_UDP_" + QString::number(udp_port);
    return {
        delete_rule(tcp, "Removendo regra antiga " + tcp + " (entrada)..."),
        delete_rule(tcp + "_OUT", "Removendo regra antiga " + tcp + "_OUT (saída)..."),
        delete_rule(udp_fb, "Removendo regra antiga " + udp_fb + " (entrada)..."),
        delete_rule(udp_fb + "_OUT", "Removendo regra antiga " + udp_fb + "_OUT (saída)..."),
        delete_rule(udp, "Removendo regra antiga " + udp + " (entrada)..."),
        delete_rule(udp + "_OUT", "Removendo regra antiga " + udp + "_OUT (saída)..."),
        add_rule(tcp, true, "TCP", tcp_port, "Criando " + tcp + " dir=IN  (receber conexões dos Terminais)..."),
        add_rule(
            tcp + "_OUT", false, "TCP", tcp_port, "Criando " + tcp + "_OUT dir=OUT (Terminal alcançar o Principal)..."),
        add_rule(udp_fb, true, "UDP", fallback, "Criando " + udp_fb + " dir=IN  (fallback UDP — AP Isolation)..."),
        add_rule(udp_fb + "_OUT", false, "UDP", fallback,
            "Criando " + udp_fb + "_OUT dir=OUT (fallback UDP — AP Isolation)..."),
        add_rule(udp, true, "UDP", udp_port, "Criando " + udp + " dir=IN  (receber broadcast de descoberta)..."),
        add_rule(udp + "_OUT", false, "UDP", udp_port,
            "Criando " + udp + "_OUT dir=OUT (enviar broadcast de descoberta)..."),
    };
}

CommandOutcome run_process(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout)
{
    CommandOutcome out;
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, arguments, QIODevice::ReadOnly);
    // The limit is counted separately for starting and for finishing.
    if (!p.waitForStarted(static_cast<int>(timeout.count()))) {
        out.started = false;
        out.exit_code = -1;
        out.error = p.errorString();
        return out;
    }
    if (!p.waitForFinished(static_cast<int>(timeout.count()))) {
        p.kill();
        p.waitForFinished(2000);
        // A time-out is reported like a failed start, with both output texts left empty, so the
        // caller falls back to the text in error.
        out.started = false;
        out.exit_code = -1;
        out.error = "tempo esgotado após " + QString::number(timeout.count() / 1000) + " s";
        return out;
    }
    out.standard_output = QString::fromLocal8Bit(p.readAllStandardOutput());
    out.standard_error = QString::fromLocal8Bit(p.readAllStandardError());
    // A crashed process has no meaningful exit code; -1 makes the caller count it as a failure.
    out.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return out;
}

int apply_firewall_rules(int tcp_port, int udp_port, const CommandRunner& runner)
{
    console_out("[FIREWALL] Aplicando regras para TCP:" + QString::number(tcp_port) + ", UDP:"
                + QString::number(tcp_port + 1) + " (fallback), UDP:" + QString::number(udp_port) + " (discovery)...");
    int failures = 0;
    for (const FirewallCommand& cmd : firewall_commands(tcp_port, udp_port)) {
        console_out("[FIREWALL] " + cmd.description);
        CommandOutcome result;
        // An exception from the runner becomes a failed outcome, so one command cannot stop those
        // after it.
        try {
            result = runner(cmd.program, cmd.arguments);
        } catch (...) {
            result.started = false;
            result.exit_code = -1;
            result.error = QString::fromStdString(current_error_text());
        }
        QString output = result.standard_output.trimmed();
        if (output.isEmpty())
            output = result.standard_error.trimmed();
        if (!result.started && output.isEmpty())
            output = result.error;
        // A command that did not start must not pass as a success: code 0 with started false
        // becomes -1, while a non-zero code is kept.
        const int code = result.started ? result.exit_code : (result.exit_code != 0 ? result.exit_code : -1);
        // Deleting a rule that does not exist makes netsh return an error, which is normal on a
        // first run, so that answer is neither counted nor logged.
        if (code != 0 && !says_no_rules(output)) {
            console_out_lines("[FIREWALL] ❌ Falha (código " + QString::number(code) + "): " + output);
            ++failures;
        } else if (!output.isEmpty() && !says_no_rules(output)) {
            console_out_lines("[FIREWALL] " + output);
        }
    }
    if (failures == 0)
        console_out("[FIREWALL] ✅ Todas as regras aplicadas com sucesso.");
    else
        console_out("[FIREWALL] ⚠️ " + QString::number(failures)
                    + " regra(s) falharam. Verifique se o programa está rodando como Administrador.");
    return failures;
}

void configure_firewall(int tcp_port, int udp_port) noexcept
{
    guarded("[FIREWALL] Erro: ", [&] {
#ifdef Q_OS_WIN
        apply_firewall_rules(tcp_port, udp_port, [](const QString& program, const QStringList& arguments) {
            return run_process(program, arguments, kCommandTimeout);
        });
#else
        (void)tcp_port;
        (void)udp_port;
        (void)kCommandTimeout;
        console_out("[FIREWALL] Sistema não é Windows — regras de firewall não aplicadas.");
#endif
    });
}

} // namespace pdv
