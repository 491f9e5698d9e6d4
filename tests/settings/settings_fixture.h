// A settings controller on a temporary database and settings file, with a recording stand-in for
// the principal station's server.
#pragma once

#include "support/test_support.h"

#include "core/json.h"
#include "core/main_settings.h"
#include "core/password.h"
#include "database/connection.h"
#include "database/database.h"
#include "settings/settings_controller.h"

#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pdv::test {

// Records every call the controller makes on the station server, in order.
struct FakeEstacao {
    struct Chamada {
        std::string tipo; // "update", "broadcast", "push"
        std::string nome; // key, event or action
        Json valor;
    };
    // Guards chamadas alone. It is mutable so that the const todas() can lock it too.
    mutable std::mutex m;
    std::vector<Chamada> chamadas;
    // Runs inside update_settings (to look at the store at that moment).
    std::function<void(const std::string&)> ao_atualizar;

    // The callbacks capture this, so the fake must outlive each EstacaoPrincipal it hands out, and
    // any controller holding one.
    EstacaoPrincipal estacao()
    {
        EstacaoPrincipal e;
        e.update_settings = [this](const std::string& k, const Json& v) {
            // Runs before the lock is taken and before the call is recorded. The hook may
            // therefore call todas() without deadlocking on m, and the update in progress is not
            // yet in that list.
            if (ao_atualizar)
                ao_atualizar(k);
            std::lock_guard<std::mutex> l(m);
            chamadas.push_back({"update", k, v});
        };
        e.broadcast = [this](const std::string& ev, const Json& p) {
            std::lock_guard<std::mutex> l(m);
            chamadas.push_back({"broadcast", ev, p});
        };
        e.push_local = [this](const std::string& a, const Json& p) {
            std::lock_guard<std::mutex> l(m);
            chamadas.push_back({"push", a, p});
            // Every push gets the same id, so calls can be told apart only by their recorded
            // action and payload.
            return std::string("id-1");
        };
        return e;
    }
    // Returns a copy made under the lock, so a test can walk it while further calls are being
    // recorded.
    std::vector<Chamada> todas() const
    {
        std::lock_guard<std::mutex> l(m);
        return chamadas;
    }
    void limpar()
    {
        std::lock_guard<std::mutex> l(m);
        chamadas.clear();
    }
};

class SettingsFixture {
public:
    SettingsFixture()
        : dir_(QDir::tempPath() + "/pdv-settings-XXXXXX")
    {
        db_path = dir_.path() + "/loja.db";
        ini_path = dir_.path() + "/main.ini";
        // Built only for its effect on the file and closed at the end of the constructor. The
        // helpers below use a plain Connection and expect usuarios and caixa_sessoes to exist
        // already.
        Database db(db_path);
    }
    QString path(const QString& name) const { return dir_.path() + "/" + name; }

    std::unique_ptr<QSettings> store() const { return std::make_unique<QSettings>(ini_path, QSettings::IniFormat); }

    std::unique_ptr<SettingsController> controller(SettingsOptions o = {})
    {
        // db_path and settings are always replaced by the fixture's own, while a pasta_dados set
        // by the caller is kept.
        o.db_path = db_path;
        if (o.pasta_dados.isEmpty())
            o.pasta_dados = dir_.path() + "/dados";
        o.settings = std::make_unique<MainSettings>(store());
        return std::make_unique<SettingsController>(std::move(o));
    }

    // Takes the plain password and stores its hash_senha result. Returns the id of the new row,
    // read from the same connection that inserted it.
    long long add_user(const QString& login, const QString& senha, const QString& funcao, int ativo = 1,
        const Value& nome = Value("Fulano"), const QString& acessos = "*")
    {
        Connection c(db_path.toStdString());
        c.execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo) VALUES (?, ?, ?, ?, ?, ?)",
            {nome, login.toStdString(), hash_senha(senha).toStdString(), funcao.toStdString(), acessos.toStdString(),
                ativo});
        // Each helper opens its own connection, so the row must be committed before the others can
        // see it.
        c.commit();
        return c.last_insert_id();
    }
    std::optional<Row> user(const QString& login)
    {
        Connection c(db_path.toStdString());
        return c.query_one("SELECT id, nome, usuario, senha, funcao, acessos, ativo FROM usuarios WHERE usuario = ?",
            {login.toStdString()});
    }
    std::optional<Row> user(long long id)
    {
        Connection c(db_path.toStdString());
        return c.query_one("SELECT id, nome, usuario, senha, funcao, acessos, ativo FROM usuarios WHERE id = ?", {id});
    }
    // Every row of usuarios as text, to show that nothing changed.
    std::string users_dump()
    {
        // The fixed order by id makes two dumps comparable as plain strings. An empty table gives
        // an empty string.
        Connection c(db_path.toStdString());
        std::string out;
        for (const Row& r : c.query("SELECT * FROM usuarios ORDER BY id"))
            out += json_dump(row_to_object(r)) + "\n";
        return out;
    }
    void open_cash_session()
    {
        Connection c(db_path.toStdString());
        c.execute("INSERT INTO caixa_sessoes (valor_inicial, status) VALUES (100, 'ABERTO')");
        c.commit();
    }

    QString db_path;
    QString ini_path;

private:
    // Deletes the directory when destroyed, so controllers should go before the fixture. Being
    // declared last, it is initialized after the two paths, which is why they are assigned in the
    // constructor body.
    QTemporaryDir dir_;
};

} // namespace pdv::test
