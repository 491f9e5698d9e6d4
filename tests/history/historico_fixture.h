// A shop database for the history tests, built by the real schema code, with helpers that
// record sales, cash sessions and counter operations as the counter and the request processor
// store them.
#pragma once

#include "core/password.h"
#include "database/connection.h"
#include "database/database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace pdv::test {

// Quantity, price and subtotal are Value, so a test can store NULL in them; the broken-row test
// passes Value() as the quantity.
struct ItemFixture {
    long long produto_id;
    Value quantidade;
    Value preco;
    Value subtotal;
};

struct PagamentoFixture {
    std::string tipo;
    Value valor;
};

// The object keeps just the path. Each helper opens its own Connection and drops it on return, so
// rows are committed before a controller on the same path reads them.
class HistoricoDb {
public:
    explicit HistoricoDb(const QString& dir, const QString& nome = QStringLiteral("historico.db"))
        : path_(QDir(dir).filePath(nome))
    {
        // SQLite would read a leftover -wal beside a new file of the same name as part of it, so
        // the side files go together with the main one.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path_ + suffix);
        // Built for its effect on the file: the schema exists once this temporary goes out of
        // scope, and the helpers can insert straight away.
        Database db(path_);
    }
    QString qpath() const { return path_; }
    std::string path() const { return path_.toStdString(); }

    // The returned id means something after an INSERT; callers that run DELETE, UPDATE or DROP
    // ignore it.
    long long exec(const std::string& sql, const Params& p = {})
    {
        Connection c(path());
        c.execute(sql, p);
        c.commit();
        return c.last_insert_id();
    }
    Value scalar(const std::string& sql, const Params& p = {}) const
    {
        Connection c(path());
        return c.scalar(sql, p);
    }

    long long usuario(const std::string& nome, const std::string& usuario, const std::string& senha = "senha-teste",
        const std::string& funcao = "ADMIN")
    {
        return exec("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?, ?, ?, ?, '*', 1)",
            {nome, usuario, hash_senha(QString::fromStdString(senha)).toStdString(), funcao});
    }
    long long cliente(const std::string& nome, const Value& cpf = Value())
    {
        return exec("INSERT INTO clientes (nome, cpf) VALUES (?, ?)", {nome, cpf});
    }
    long long produto(const std::string& nome, double preco)
    {
        return exec("INSERT INTO produtos (nome, preco, estoque) VALUES (?, ?, 100)", {nome, preco});
    }
    long long venda(const std::string& data, double total, double desconto, const Value& cliente_id,
        const Value& operador_id, const std::vector<ItemFixture>& itens = {},
        const std::vector<PagamentoFixture>& pagamentos = {}, const std::string& status = "CONCLUIDA")
    {
        // Sale, items and payments share one connection and one commit, so a failing insert leaves
        // no half-stored sale.
        Connection c(path());
        c.execute("INSERT INTO vendas (data_venda, total, desconto, cliente_id, operador_id, status) "
                  "VALUES (?, ?, ?, ?, ?, ?)",
            {data, total, desconto, cliente_id, operador_id, status});
        // Read before the item inserts, since each of those would replace the connection's last
        // id.
        const long long id = c.last_insert_id();
        for (const auto& i : itens)
            c.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) "
                      "VALUES (?, ?, ?, ?, ?)",
                {id, i.produto_id, i.quantidade, i.preco, i.subtotal});
        for (const auto& p : pagamentos)
            c.execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (?, ?, ?)", {id, p.tipo, p.valor});
        c.commit();
        return id;
    }

    // Digest of the file, to show that nothing was written.
    QByteArray digest() const
    {
        QFile f(path_);
        // An unreadable file gives an empty array, not the hash of empty content.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

private:
    QString path_;
};

} // namespace pdv::test
