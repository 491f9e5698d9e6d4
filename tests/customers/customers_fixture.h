// A customers database in the test's own folder, with helpers to seed and read it directly.
#pragma once

#include "customers/clientes_controller.h"
#include "database/connection.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

namespace pdv::test {

struct CustomersFixture {
    QTemporaryDir dir;
    QString db_path;
    std::unique_ptr<ClientesController> con;
    QStringList abertos; // files the opener was asked to open

    CustomersFixture()
    {
        db_path = dir.filePath("loja.db");
        con = std::make_unique<ClientesController>(db_path);
        con->set_pasta_documentos(dir.filePath("Documentos"));
        con->set_abridor([this](const QString& p) { abertos << p; });
        con->set_modo_terminal([] { return false; });
        con->set_usuario_atual([] {
            return QVariantMap{{"id", "7"}, {"nome", "Gerente Ana"}, {"acessos", "PDV,CLIENTES"}};
        });
    }

    Connection conn() const { return Connection(db_path.toStdString()); }

    long long cliente(const QString& nome, const Value& cpf = Value(), double saldo = 0.0)
    {
        Connection c = conn();
        c.execute("INSERT INTO clientes (nome, cpf, saldo) VALUES (?, ?, ?)", {nome.toStdString(), cpf, saldo});
        c.commit();
        return c.last_insert_id();
    }

    double saldo(long long id) const
    {
        return conn().scalar("SELECT saldo FROM clientes WHERE id = ?", {id}).as_real();
    }
    long long count(const char* sql) const { return conn().scalar(sql).as_int(); }
};

// Waits for the next operacaoConcluida and returns (ok, message).
inline std::pair<bool, QString> last_result(QSignalSpy& spy)
{
    if (spy.isEmpty())
        return {false, QStringLiteral("<sem sinal>")};
    const auto args = spy.takeLast();
    return {args.at(0).toBool(), args.at(1).toString()};
}

} // namespace pdv::test
