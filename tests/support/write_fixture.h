// Fixture for the request processor's write handlers: a fresh shop database built by the real
// schema code, a processor whose commands are dispatched synchronously on the test thread, the
// events it emits locally, and a snapshot of every table to prove that a refusal wrote nothing.
#pragma once

#include "core/json.h"
#include "database/connection.h"
#include "database/database.h"
#include "processor/command_processor.h"
#include "processor/command_queue.h"
#include "processor/event_broadcaster.h"
#include "processor/principal_event_bus.h"
#include "support/test_support.h"

#include <QDir>
#include <QObject>
#include <QString>
#include <QUuid>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pdv::test {

struct EmittedEvent {
    std::string name;
    Json payload;
};

class WriteFixture {
public:
    // Users: 1 admin "Ana Admin" (ADMIN), 2 "Gil Gerente" (GERENTE), 3 "Olga Operadora" (OPERADOR,
    // rights of the counter, stock and customers: the terminal's signed-in user by default).
    // Products: 1 "Arroz" PRODUTO stock 10 price 5, 2 "Corte" SERVICO stock 0 price 30,
    // 3 "Velho" PRODUTO inactive stock 4, 4 "Feijao" PRODUTO stock 7.5 price 8.
    // Customers: 1 "Maria Souza" cpf "111.222.333-44" saldo 100, 2 "João Lima" cpf "999" saldo 0.
    WriteFixture()
    {
        static int n = 0;
        path_ = QDir::temp().absoluteFilePath(
            QStringLiteral("pdv-write-%1-%2.db").arg(QUuid::createUuid().toString(QUuid::Id128)).arg(++n));
        Database db(path_);
        Connection c(path_.toStdString());
        c.execute_script(
            "INSERT INTO usuarios (id, nome, usuario, senha, funcao, acessos, ativo) VALUES "
            " (1, 'Ana Admin', 'ana', 'x', 'ADMIN', '*', 1),"
            " (2, 'Gil Gerente', 'gil', 'x', 'GERENTE', '*', 1),"
            " (3, 'Olga Operadora', 'olga', 'x', 'OPERADOR', 'PDV,ESTOQUE,CLIENTES', 1);"
            "INSERT INTO produtos (id, nome, codigo_barras, preco, estoque, tipo, ativo, categoria_id) VALUES "
            " (1, 'Arroz', '789', 5.0, 10, 'PRODUTO', 1, 1),"
            " (2, 'Corte', NULL, 30.0, 0, 'SERVICO', 1, 1),"
            " (3, 'Velho', NULL, 2.0, 4, 'PRODUTO', 0, 1),"
            " (4, 'Feijao', NULL, 8.0, 7.5, 'PRODUTO', 1, 1);"
            "INSERT INTO clientes (id, nome, cpf, saldo) VALUES "
            " (1, 'Maria Souza', '111.222.333-44', 100.0),"
            " (2, 'João Lima', '999', 0.0);");
        c.commit();
        c.close();
        processor_ = std::make_unique<CommandProcessor>(path_.toStdString(), queue_, broadcaster_, nullptr, &bus_);
        QObject::connect(&bus_, &PrincipalEventBus::eventoLocal, [this](const QString& e, const QString& p) {
            events_.push_back({e.toStdString(), json_parse(p.toStdString())});
        });
    }
    ~WriteFixture()
    {
        processor_.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path_ + suffix);
    }

    static SignedInUser user(
        long long id, std::string nome, std::string funcao = "OPERADOR", std::string acessos = "PDV,ESTOQUE,CLIENTES")
    {
        SignedInUser u;
        u.id = id;
        u.nome = std::move(nome);
        u.usuario = "u" + std::to_string(id);
        u.funcao = std::move(funcao);
        u.acessos = std::move(acessos);
        return u;
    }

    // Dispatches one command synchronously and returns its reply.
    // `connection`: the station server's identity of the sender's connection (none: the
    // terminal id stands for it).
    Json run(const std::string& action, const Json& payload, const std::string& terminal = "CAIXA-02",
        std::optional<SignedInUser> operador = user(3, "Olga Operadora"), const std::string& connection = {})
    {
        Json reply;
        Command cmd;
        cmd.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        cmd.action = action;
        cmd.payload = payload;
        cmd.terminal_id = terminal;
        cmd.reply_fn = [&reply](const Json& r) { reply = r; };
        cmd.operador = std::move(operador);
        cmd.connection = connection;
        processor_->_dispatch(std::move(cmd));
        return reply;
    }
    // From the principal station's own screens.
    Json run_local(const std::string& action, const Json& payload)
    {
        return run(action, payload, "PRINCIPAL_UI", std::nullopt);
    }

    Connection conn() const { return Connection(path_.toStdString()); }
    Value scalar(const std::string& sql, const Params& params = {}) const
    {
        Connection c(path_.toStdString());
        return c.scalar(sql, params);
    }
    std::vector<Row> rows(const std::string& sql, const Params& params = {}) const
    {
        Connection c(path_.toStdString());
        return c.query(sql, params);
    }
    void exec(const std::string& sql, const Params& params = {}) const
    {
        Connection c(path_.toStdString());
        c.execute(sql, params);
        c.commit();
    }

    // Every row of every table, as text: equal snapshots mean nothing was written.
    std::string snapshot() const
    {
        Connection c(path_.toStdString());
        std::string out;
        for (const Row& t : c.query(kDataTablesSql)) {
            out += "#" + t[0].as_text() + "\n";
            for (const Row& r : c.query("SELECT * FROM \"" + t[0].as_text() + "\" ORDER BY rowid")) {
                out += json_dump(row_to_object(r));
                out += "\n";
            }
        }
        return out;
    }

    std::vector<EmittedEvent>& events() { return events_; }
    const QString& path() const { return path_; }
    CommandProcessor& processor() { return *processor_; }
    PrincipalEventBus& bus() { return bus_; }

private:
    QString path_;
    CommandQueue queue_;
    EventBroadcaster broadcaster_;
    PrincipalEventBus bus_;
    std::unique_ptr<CommandProcessor> processor_;
    std::vector<EmittedEvent> events_;
};

} // namespace pdv::test
