// The customers controller: construction, the ledger-table check, the station mode, the clock
// and the rights of the signed-in user.
#include "customers/clientes_controller.h"

#include "customers/clientes_support.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/main_settings.h"
#include "database/connection.h"

#include <QStandardPaths>

namespace pdv {

using namespace clientes;

// Both constructors open the database object and bring the ledger table up to date before any slot
// can run, so later queries can count on the due-date column. The remaining methods answer
// questions for the other slots: station mode, current time, export folder and user rights. For
// mode, time and folder, a value or function set from outside wins over the default taken from the
// system or the settings.
ClientesController::ClientesController(QObject* parent)
    : QObject(parent)
    , db(std::make_unique<Database>())
{
    _verificar_tabelas_financeiras();
}

ClientesController::ClientesController(const QString& db_path, QObject* parent)
    : QObject(parent)
    , db(std::make_unique<Database>(db_path))
{
    _verificar_tabelas_financeiras();
}

ClientesController::~ClientesController()
{
    // An export job holds a raw pointer to the database, a member destroyed after this body, so
    // the job must end first. Destroying a std::thread that is still joinable would also terminate
    // the program.
    if (exportacao_.joinable())
        exportacao_.join();
}

void ClientesController::_verificar_tabelas_financeiras()
{
    // Outside the try: a connection that cannot be opened makes the constructor throw, while an
    // SQL error below is only printed.
    auto conn = db->connect();
    try {
        conn->execute("CREATE TABLE IF NOT EXISTS historico_financeiro (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                      "cliente_id INTEGER, data_movimentacao TEXT, tipo TEXT, valor REAL, descricao TEXT, "
                      "data_vencimento TEXT, FOREIGN KEY(cliente_id) REFERENCES clientes(id))");
        // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so one without the
        // due-date column needs the ALTER. SQLite rejects adding a column twice, hence the look at
        // the column names (field 1 of table_info) first.
        bool tem_vencimento = false;
        for (const Row& r : conn->query("PRAGMA table_info(historico_financeiro)"))
            if (r[1].as_text() == "data_vencimento")
                tem_vencimento = true;
        if (!tem_vencimento)
            conn->execute("ALTER TABLE historico_financeiro ADD COLUMN data_vencimento TEXT");
        conn->commit();
    } catch (...) {
        guarded("", [] { console_out("Erro ao verificar tabelas financeiras: " + current_error_text()); });
    }
    fechar(conn);
}

bool ClientesController::_is_terminal() const
{
    if (modo_terminal_)
        return modo_terminal_();
    MainSettings s;
    return s.read_text(QString::fromLatin1(MainSettings::kModoOperacao)) == QStringLiteral("TERMINAL");
}

QDateTime ClientesController::_agora() const
{
    return relogio_ ? relogio_() : QDateTime::currentDateTime();
}

QString ClientesController::_pasta_documentos() const
{
    if (!pasta_documentos_.isEmpty())
        return pasta_documentos_;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

bool ClientesController::_usuario_autorizado(QVariantMap& usuario, QString& erro) const
{
    // With no user function set, the map stays empty and access is refused.
    usuario = usuario_atual_ ? usuario_atual_() : QVariantMap();
    if (usuario.isEmpty() || usuario.value(QStringLiteral("id")).toString().isEmpty()) {
        erro =
            QStringLiteral("Entre com um usuário que tenha acesso a Clientes para lançar ou corrigir movimentações.");
        return false;
    }
    // Whole entries are compared after trimming and upper-casing: "vendas, clientes" grants access
    // through its second entry, "CLIENTES2" does not.
    const QStringList itens = usuario.value(QStringLiteral("acessos")).toString().split(QLatin1Char(','));
    for (const QString& item : itens) {
        const QString chave = item.trimmed().toUpper();
        if (chave == QStringLiteral("*") || chave == QStringLiteral("CLIENTES"))
            return true;
    }
    erro = QStringLiteral("Acesso negado: o usuário ") + usuario.value(QStringLiteral("nome")).toString()
           + QStringLiteral(" não tem acesso a Clientes.");
    return false;
}

} // namespace pdv
