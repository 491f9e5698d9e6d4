// Shared by the cash tests: a shop database with users of every role, a controller on it with
// a fixed clock, and a recorder of the controller's cash signals in emission order.
#pragma once

#include "support/test_support.h"

#include "core/password.h"
#include "core/settings.h"
#include "database/connection.h"
#include "database/database.h"
#include "sales/pdv_controller.h"

#include <QUuid>

namespace pdv::test {

// Gives each test a throwaway database file with six seeded users and a PdvController opened on
// it. Signals the controller emits are flattened to strings such as "sangria:0:message" and
// appended to `ordem`, so one list comparison checks which signals came, in what order and with
// what text. The query and insert helpers open their own short-lived connection to the file
// instead of going through the controller. The signal lambdas capture `this`, so a fixture has to
// stay where it was built.
struct CashFixture {
    QString path;
    std::unique_ptr<PdvController> pdv;
    QStringList ordem;
    QVariantMap fechamento;
    QString comprovante;

    CashFixture()
    {
        // The UUID gives each fixture its own file, so rows from one test or data row cannot reach
        // the next.
        path = sandbox_root() + "/caixa-" + QUuid::createUuid().toString(QUuid::Id128) + ".db";
        {
            // The block destroys the Database before the connection below opens the file; the
            // inserts need the usuarios table to exist by then.
            Database db(path);
        }
        Connection c(path.toStdString());
        auto user = [&](int id, const char* nome, const char* login, const char* senha, const char* funcao, int ativo) {
            c.execute("INSERT INTO usuarios (id, nome, usuario, senha, funcao, ativo) VALUES (?, ?, ?, ?, ?, ?)",
                {id, nome, login, hash_senha(QString::fromUtf8(senha)).toStdString(), funcao, ativo});
        };
        user(1, "Ana Admin", "ana", "a1", "ADMIN", 1);
        user(2, "Gil Gerente", "gil", "g2", "GERENTE", 1);
        user(3, "Olga Operadora", "olga", "o3", "OPERADOR", 1);
        // Correct role and password but inactive, so a refusal of this user can only come from
        // `ativo`.
        user(4, "Ivo Inativo", "ivo", "i4", "GERENTE", 0);
        user(5, "lia minúscula", "lia", "l5", "gerente", 1);
        user(6, "Bruno Admin", "bruno", "b6", "ADMIN", 1);
        c.commit();
        c.close();
        pdv = std::make_unique<PdvController>(path);
        // The tests compare timestamps as literal text, which needs a clock that stands still.
        pdv->relogio = [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 0, 0)); };
        auto* p = pdv.get();
        // arg() writes the bool as 1 or 0. The message goes in last, so a percent sign inside it
        // is not replaced again.
        QObject::connect(p, &PdvController::caixaStatusAlterado,
            [this](bool a, const QString& m) { ordem << QString("status:%1:%2").arg(a).arg(m); });
        QObject::connect(p, &PdvController::caixaFechadoDados, [this](const QVariantMap& d) {
            ordem << "fechado";
            fechamento = d;
        });
        QObject::connect(p, &PdvController::comprovanteOperacaoGerado, [this](const QString& t) {
            ordem << "comprovante";
            comprovante = t;
        });
        QObject::connect(p, &PdvController::operacaoRegistrada,
            [this](bool ok, const QString& m) { ordem << QString("log:%1:%2").arg(ok).arg(m); });
        QObject::connect(p, &PdvController::sangriaRealizada,
            [this](bool ok, const QString& m) { ordem << QString("sangria:%1:%2").arg(ok).arg(m); });
        QObject::connect(p, &PdvController::suprimentoRealizado,
            [this](bool ok, const QString& m) { ordem << QString("suprimento:%1:%2").arg(ok).arg(m); });
        QObject::connect(p, &PdvController::autorizadorValidado,
            [this](bool ok, const QString& m) { ordem << QString("autorizador:%1:%2").arg(ok).arg(m); });
        QObject::connect(p, &PdvController::recuperacaoCaixaConcluida,
            [this](bool ok, const QString& m) { ordem << QString("recuperacao:%1:%2").arg(ok).arg(m); });
    }
    ~CashFixture()
    {
        // The controller goes before its file is removed, and while `ordem` still exists: in the
        // default reverse order `ordem` would be destroyed first, under lambdas that write to it.
        pdv.reset();
        QFile::remove(path);
    }
    Value scalar(const std::string& sql, const Params& params = {}) const
    {
        Connection c(path.toStdString());
        return c.scalar(sql, params);
    }
    void exec(const std::string& sql, const Params& params = {}) const
    {
        Connection c(path.toStdString());
        c.execute(sql, params);
        c.commit();
    }
    long long count(const std::string& table) const { return scalar("SELECT COUNT(*) FROM " + table).as_int(); }
    // A sale dated `data` with one payment per (tipo, valor).
    void venda(
        const char* data, std::vector<std::pair<const char*, double>> pagamentos, const char* status = "CONCLUIDA")
    {
        Connection c(path.toStdString());
        // The total is 1 whatever the payments add up to, so tests that expect a cash figure must
        // get it from pagamentos.
        c.execute("INSERT INTO vendas (total, data_venda, status) VALUES (1, ?, ?)", {data, status});
        // Read before the payments are inserted, because those inserts would change the last id.
        const long long id = c.last_insert_id();
        for (auto& [tipo, valor] : pagamentos)
            c.execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (?, ?, ?)", {id, tipo, valor});
        c.commit();
    }
};

} // namespace pdv::test
