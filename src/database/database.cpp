/*
 * Prepares the shop's SQLite file for use: picks its path, restricts access to its owner, creates
 * the tables and brings an older schema up to the present one. Both constructors end in the same
 * sequence, protect, create, migrate, and each later step relies on the one before. Creation and
 * migration each open a connection through connect(), which also records the latest one and its
 * thread for close(). A failure while creating tables leaves the constructor as an exception,
 * while a failure while migrating is only written to the console. Every step can be repeated,
 * since it runs at each construction.
 */
#include "database/database.h"

#include "database/busca_vendas.h"

#include "core/console.h"
#include "core/password.h"
#include "core/settings.h"
#include "database/connection.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdv {
namespace {

// Joined to the application data folder by default_db_path(). Changing it makes the program open
// another file, which would be created empty, and leave the existing data behind under the old
// name.
constexpr const char* kNomeArquivo = "zelvorin_pdv.db";

// Tables in creation order. A table that exists is left as it is.
const char* const kTabelas[] = {
    R"(CREATE TABLE IF NOT EXISTS usuarios (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        nome TEXT,
        usuario TEXT UNIQUE NOT NULL,
        senha TEXT NOT NULL,
        funcao TEXT DEFAULT 'OPERADOR',
        acessos TEXT,
        ativo INTEGER DEFAULT 1
    ))",
    R"(CREATE TABLE IF NOT EXISTS categorias (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        nome TEXT UNIQUE NOT NULL
    ))",
    R"(CREATE TABLE IF NOT EXISTS produtos (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        nome TEXT NOT NULL,
        codigo_barras TEXT UNIQUE,
        preco REAL NOT NULL,
        estoque INTEGER DEFAULT 0,
        custo REAL DEFAULT 0,
        estoque_minimo INTEGER DEFAULT 5,
        unidade TEXT DEFAULT 'UN',
        ativo INTEGER DEFAULT 1,
        tipo TEXT DEFAULT 'PRODUTO',
        categoria_id INTEGER,
        fornecedor_id INTEGER,
        imagem_blob BLOB,
        imagem_hash TEXT,
        FOREIGN KEY (categoria_id) REFERENCES categorias(id),
        FOREIGN KEY (fornecedor_id) REFERENCES fornecedores(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS log_produtos (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        produto_id INTEGER,
        data_hora TEXT,
        operador TEXT,
        evento TEXT,
        detalhes TEXT,
        FOREIGN KEY (produto_id) REFERENCES produtos(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS clientes (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        nome TEXT NOT NULL,
        cpf TEXT UNIQUE,
        telefone TEXT,
        observacoes TEXT,
        saldo REAL DEFAULT 0.0,
        limite REAL DEFAULT 0.0,
        porcentagem_crediario REAL,
        tabela_personalizada_ativa INTEGER DEFAULT 0
    ))",
    R"(CREATE TABLE IF NOT EXISTS historico_financeiro (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        cliente_id INTEGER,
        data_movimentacao TEXT,
        tipo TEXT,
        valor REAL,
        descricao TEXT,
        data_vencimento TEXT,
        data_registro TEXT,
        FOREIGN KEY (cliente_id) REFERENCES clientes(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS fornecedores (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        nome_fantasia TEXT NOT NULL,
        razao_social TEXT,
        cnpj TEXT,
        telefone TEXT,
        email TEXT,
        contato_nome TEXT,
        endereco TEXT,
        cidade TEXT,
        observacoes TEXT,
        data_cadastro TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    ))",
    R"(CREATE TABLE IF NOT EXISTS vendas (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        data_venda TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        total REAL NOT NULL,
        desconto REAL DEFAULT 0.0,
        cliente_id INTEGER,
        operador_id INTEGER,
        status TEXT DEFAULT 'CONCLUIDA',
        cancelada INTEGER DEFAULT 0,
        FOREIGN KEY (cliente_id) REFERENCES clientes(id),
        FOREIGN KEY (operador_id) REFERENCES usuarios(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS itens_venda (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        venda_id INTEGER,
        produto_id INTEGER,
        quantidade INTEGER,
        preco_unitario REAL,
        subtotal REAL,
        FOREIGN KEY (venda_id) REFERENCES vendas(id),
        FOREIGN KEY (produto_id) REFERENCES produtos(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS pagamentos (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        venda_id INTEGER,
        tipo TEXT,
        valor REAL,
        FOREIGN KEY (venda_id) REFERENCES vendas(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS cupons (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        codigo TEXT UNIQUE NOT NULL,
        desconto_percentual REAL,
        validade TEXT,
        uso_maximo INTEGER DEFAULT 1
    ))",
    R"(CREATE TABLE IF NOT EXISTS cupons_uso (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        cupom_id INTEGER,
        cliente_id INTEGER,
        data_uso TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        FOREIGN KEY (cupom_id) REFERENCES cupons(id),
        FOREIGN KEY (cliente_id) REFERENCES clientes(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS caixa_sessoes (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        data_abertura TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        data_fechamento TIMESTAMP,
        valor_inicial REAL DEFAULT 0.0,
        valor_final_informado REAL DEFAULT 0.0,
        valor_sistema_calculado REAL DEFAULT 0.0,
        status TEXT DEFAULT 'ABERTO',
        operador_abertura_id INTEGER,
        operador_fechamento_id INTEGER,
        FOREIGN KEY (operador_abertura_id) REFERENCES usuarios(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS caixa_movimentacoes (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        sessao_id INTEGER,
        tipo TEXT,
        valor REAL,
        motivo TEXT,
        data_movimentacao TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        usuario_autorizou_id INTEGER,
        FOREIGN KEY (sessao_id) REFERENCES caixa_sessoes(id),
        FOREIGN KEY (usuario_autorizou_id) REFERENCES usuarios(id)
    ))",
    nullptr, // log_auditoria: kLogAuditoria below, shared with the migration
    R"(CREATE TABLE IF NOT EXISTS log_operacoes_pdv (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        data_hora TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        tipo TEXT,
        descricao TEXT,
        valor REAL DEFAULT 0,
        autorizador_id INTEGER,
        autorizador_nome TEXT,
        operador_nome TEXT,
        sessao_id INTEGER
    ))",
};

// Kept apart from kTabelas because two places run it: init_db(), where the null entry stands for
// it, and check_and_migrate(). IF NOT EXISTS makes the second run harmless.
constexpr const char* kLogAuditoria = R"(CREATE TABLE IF NOT EXISTS log_auditoria (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        data_hora TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        acao TEXT NOT NULL,
        terminal_id TEXT,
        referencia_id INTEGER,
        detalhes TEXT
    ))";

// A column that ALTER TABLE may have to add. Both texts are pasted into the SQL as they are, so
// they must be literals from this code and never user input.
struct Coluna {
    const char* nome;
    const char* declaracao;
};

// Type and default repeat those in the CREATE TABLE above, so that new and upgraded files behave
// alike; change both together. Rows already stored take the default: a product from before
// estoque_minimo existed reads 5, and one from before fornecedor_id reads null. Entries are added
// in this order, which puts imagem_hash after imagem_blob.
const Coluna kColunasProdutos[] = {
    {"custo", "REAL DEFAULT 0"},
    {"estoque_minimo", "INTEGER DEFAULT 5"},
    {"unidade", "TEXT DEFAULT 'UN'"},
    {"ativo", "INTEGER DEFAULT 1"},
    {"tipo", "TEXT DEFAULT 'PRODUTO'"},
    {"fornecedor_id", "INTEGER REFERENCES fornecedores(id)"},
    {"imagem_blob", "BLOB"},
    {"imagem_hash", "TEXT"},
};

// SQLite refuses ADD COLUMN with a UNIQUE constraint, so cpf is plain TEXT here although a new
// table declares it UNIQUE. Code that runs on upgraded files can't count on that constraint.
const Coluna kColunasClientes[] = {
    {"cpf", "TEXT"},
    {"observacoes", "TEXT"},
    {"limite", "REAL DEFAULT 0.0"},
    {"porcentagem_crediario", "REAL"},
    {"tabela_personalizada_ativa", "INTEGER DEFAULT 0"},
};

// An index on a single column; the three names go unquoted into the CREATE INDEX text.
struct Indice {
    const char* nome;
    const char* tabela;
    const char* coluna;
};

// These are created without looking for the column first, so a missing one throws and ends the
// migration. List an index here only if its column is in every version of the table or is added
// earlier in check_and_migrate(), as vendas.status is; otherwise it belongs in kIndicesExtras.
const Indice kIndices[] = {
    {"idx_vendas_data", "vendas", "data_venda"},
    {"idx_vendas_status", "vendas", "status"},
    {"idx_itens_venda_venda_id", "itens_venda", "venda_id"},
    {"idx_itens_venda_produto_id", "itens_venda", "produto_id"},
    {"idx_clientes_saldo", "clientes", "saldo"},
    {"idx_historico_fin_cliente", "historico_financeiro", "cliente_id"},
    {"idx_log_auditoria_acao", "log_auditoria", "acao"},
    {"idx_log_auditoria_data", "log_auditoria", "data_hora"},
};

// Indexes for the lookups that grow with sales; created only where the column exists, so an
// older table without it never blocks the migration.
const Indice kIndicesExtras[] = {
    {"idx_pagamentos_venda_id", "pagamentos", "venda_id"},
    {"idx_vendas_cliente_id", "vendas", "cliente_id"},
    {"idx_caixa_mov_sessao_id", "caixa_movimentacoes", "sessao_id"},
    {"idx_caixa_sessoes_status", "caixa_sessoes", "status"},
    {"idx_log_operacoes_pdv_data", "log_operacoes_pdv", "data_hora"},
    {"idx_log_produtos_produto_id", "log_produtos", "produto_id"},
};

// Reports dashboard: covering indexes, so the period figures read the index alone.
struct IndiceComposto {
    const char* nome;
    const char* tabela;
    // No space after a comma: the text is split at commas and each piece compared exactly, so in
    // "venda_id, tipo" the second name would be " tipo", match no column, and the index would be
    // skipped without a message.
    const char* colunas; // comma-separated, all required
};
// The order of the columns matters: the leading one is what rows are searched by, and the rest are
// there to be read. With data_venda first, a period is one contiguous stretch of the index, and
// its totals come from the same entries without a visit to the table.
const IndiceComposto kIndicesRelatorios[] = {
    {"idx_vendas_data_cobertura", "vendas", "data_venda,status,total,cliente_id,operador_id"},
    {"idx_pagamentos_venda_cobertura", "pagamentos", "venda_id,tipo,valor"},
    {"idx_itens_venda_venda_cobertura", "itens_venda", "venda_id,produto_id,subtotal,quantidade"},
    {"idx_historico_fin_cliente_tipo_venc", "historico_financeiro", "cliente_id,tipo,data_vencimento"},
};
// End of the reports dashboard indexes.

std::vector<std::string> colunas_de(Connection& conn, const std::string& tabela)
{
    std::vector<std::string> nomes;
    for (const Row& r : conn.query("PRAGMA table_info(" + tabela + ")"))
        nomes.push_back(r[1].as_text());
    return nomes;
}

// The comparison is exact, case included, while SQLite ignores case in column names. Names in the
// lists above must therefore be spelt as the table spells them, or a column that exists would look
// absent.
bool contem(const std::vector<std::string>& colunas, const char* nome)
{
    for (const auto& c : colunas)
        if (c == nome)
            return true;
    return false;
}

// SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a duplicate, so callers check with
// contem() first. The new column goes last in the table. Identifiers can't be bound as parameters,
// which is why the statement is built as text.
void adicionar_coluna(Connection& conn, const std::string& tabela, const char* nome, const char* declaracao)
{
    conn.execute("ALTER TABLE " + tabela + " ADD COLUMN " + nome + " " + declaracao);
}

void criar_indice(Connection& conn, const Indice& i)
{
    // IF NOT EXISTS looks at the name alone. Changing the column of an index already present in
    // shops' files has no effect under the same name; it needs a new name or a DROP INDEX first.
    conn.execute(std::string("CREATE INDEX IF NOT EXISTS ") + i.nome + " ON " + i.tabela + "(" + i.coluna + ")");
}

} // namespace

// Uses the per-user default location. The folder must exist before the file is made, so failing to
// create it throws; failing to restrict access to it only prints a warning, and the database still
// opens.
Database::Database()
    : db_path(default_db_path())
{
    const QString pasta = QFileInfo(db_path).absolutePath();
    if (!QFileInfo::exists(pasta) && !QDir().mkpath(pasta))
        throw std::runtime_error("não foi possível criar a pasta " + pasta.toStdString());
    if (!restrict_to_owner(pasta))
        console_out(QStringLiteral("[DB] ⚠️ Não foi possível restringir ao dono o acesso à pasta ")
                    + QDir::toNativeSeparators(pasta));
    construir();
}

// Opens the database at a given path. The path is made absolute at once, so a later change of
// working directory can't lead connect() to a different file. The folder is not created here and
// must already exist.
Database::Database(const QString& path)
    : db_path(QFileInfo(path).absoluteFilePath())
{
    construir();
}

QString Database::default_db_path()
{
    // Qt builds this location from the organization and application names, so those must be set on
    // the application before the first call; otherwise the folder differs.
    const QString pasta = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(pasta).absoluteFilePath(QString::fromLatin1(kNomeArquivo));
}

void Database::construir()
{
    // Comes before any connection, because SQLite would otherwise create the file itself with
    // default permissions. Tables come next, since the migration queries usuarios and others
    // straight away. On a new file init_db() already gives them their present columns, and the
    // migration finds little to add.
    proteger_arquivo();
    connection.reset();
    init_db();
    check_and_migrate();
}

void Database::proteger_arquivo()
{
    // Created here with the owner's mode when absent; SQLite gives its journal, -wal and -shm
    // files the mode of the database file. Files left by an older version are fixed too.
    bool ok = create_owner_only_file(db_path);
    // The empty suffix stands for the database file itself. restrict_to_owner() is on the left of
    // && so that it still runs for the remaining files after one has failed; the other way round,
    // the first failure would skip them all.
    for (const char* sufixo : {"", "-wal", "-shm", "-journal"}) {
        const QString f = db_path + QLatin1String(sufixo);
        if (QFileInfo::exists(f))
            ok = restrict_to_owner(f) && ok;
    }
    if (!ok)
        console_out(QStringLiteral("[DB] ⚠️ Não foi possível restringir ao dono o acesso a ")
                    + QDir::toNativeSeparators(db_path));
}

// The caller owns the connection; the object keeps just a weak reference, so dropping the last
// shared_ptr closes it. Each call opens a new one and replaces the reference, which means close()
// reaches the latest connection only. Opening happens before the lock is taken, so a slow open
// doesn't hold up other threads.
std::shared_ptr<Connection> Database::connect()
{
    auto conn = std::make_shared<Connection>(db_path.toStdString());
    std::lock_guard<std::mutex> lock(connection_mutex);
    connection = conn;
    connection_thread = std::this_thread::get_id();
    return conn;
}

void Database::close()
{
    // Declared outside the locked block so that the connection stays alive after the mutex is
    // released and is closed without holding it. It stays null, and nothing happens, when the
    // connection is already gone or belongs to another thread.
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> lock(connection_mutex);
        // A connection belongs to the thread that opened it; one still in use on another
        // thread is left to that thread.
        if (connection_thread == std::this_thread::get_id())
            conn = connection.lock();
    }
    if (conn)
        conn->close();
}

QString Database::get_db_path() const
{
    return db_path;
}

// Creates missing tables and the default category. Nothing is caught here: an error reaches
// whoever constructs the object, and the connection's destructor discards an open transaction.
void Database::init_db()
{
    auto conn = connect();
    // A file SQLite could only open for reading fails here, before anything is attempted on it.
    if (sqlite3_db_readonly(conn->handle(), "main") == 1)
        throw SQLite::Exception(sqlite3_errstr(SQLITE_READONLY), SQLITE_READONLY);
    // The null entry becomes kLogAuditoria. Creation order need not follow the foreign keys:
    // SQLite accepts a reference to a table that doesn't exist yet, as produtos does with
    // fornecedores.
    for (const char* sql : kTabelas)
        conn->execute(sql ? sql : kLogAuditoria);
    // Runs at every start, so a deleted category 1 comes back. If id 1 is absent but 'Geral'
    // exists as, say, id 7, an INSERT would break the UNIQUE rule and throw out of the
    // constructor; that case is reported instead and id 1 stays absent.
    if (!conn->query_one("SELECT id FROM categorias WHERE id = 1")) {
        // The name is unique: a shop that renamed another category "Geral" keeps it as it is.
        if (auto geral = conn->query_one("SELECT id FROM categorias WHERE nome = 'Geral'"))
            console_out("[DB] Categoria padrão não criada: já existe 'Geral' com id "
                        + QString::number((*geral)[0].as_int()) + ".");
        else
            conn->execute("INSERT INTO categorias (id, nome) VALUES (1, 'Geral')");
    }
    // Only the INSERT opens a transaction. The CREATE TABLE statements before it run outside one
    // and are stored as they complete, so when category 1 was already there this commit does
    // nothing.
    conn->commit();
    conn->close();
}

// Brings a file from any earlier schema up to date by checking what is there, not by a stored
// version number. The first UPDATE opens a transaction, and the schema changes after it join that
// transaction until the first commit, so they are stored together or not at all.
void Database::check_and_migrate()
{
    auto conn = connect();
    try {
        // Users' access control. Every column is tested on its own, so a partly migrated
        // table is completed instead of failing on a column it already has.
        const auto cols_usuarios = colunas_de(*conn, "usuarios");
        // Remembered before anything is added, because it decides further down whether the admin
        // user needs a role.
        const bool sem_funcao = !contem(cols_usuarios, "funcao");
        const bool falta_algo = sem_funcao || !contem(cols_usuarios, "nome") || !contem(cols_usuarios, "acessos")
                                || !contem(cols_usuarios, "ativo");
        if (falta_algo) {
            console_out("Migrando Usuários: Adicionando controle de acesso...");
            const Coluna colunas[] = {{"nome", "TEXT"}, {"funcao", "TEXT DEFAULT 'OPERADOR'"}, {"acessos", "TEXT"},
                {"ativo", "INTEGER DEFAULT 1"}};
            // These additions come before the first UPDATE, so each is stored as soon as it
            // completes. If the run stops halfway, the next one adds just the columns still
            // absent.
            for (const Coluna& c : colunas)
                if (!contem(cols_usuarios, c.nome))
                    adicionar_coluna(*conn, "usuarios", c.nome, c.declaracao);
            // A newly added funcao reads 'OPERADOR' for every existing user, which would leave
            // nobody as administrator, so 'admin' is raised to ADMIN with '*'. Doing this only
            // when the column was absent keeps later starts from overwriting a role changed since.
            if (sem_funcao)
                conn->execute("UPDATE usuarios SET funcao = 'ADMIN', acessos = '*' WHERE usuario = 'admin'");
        }

        // Administrator's name.
        conn->execute(
            "UPDATE usuarios SET nome = 'Administrador' WHERE usuario = 'admin' AND (nome IS NULL OR nome = '')");

        // Products.
        const auto cols_produtos = colunas_de(*conn, "produtos");
        for (const Coluna& c : kColunasProdutos) {
            if (!contem(cols_produtos, c.nome)) {
                console_out(std::string("Migrando Produtos: Adicionando ") + c.nome + "...");
                adicionar_coluna(*conn, "produtos", c.nome, c.declaracao);
            }
        }

        // Customers.
        const auto cols_clientes = colunas_de(*conn, "clientes");
        for (const Coluna& c : kColunasClientes) {
            if (!contem(cols_clientes, c.nome)) {
                console_out(std::string("Migrando Clientes: Adicionando ") + c.nome + "...");
                adicionar_coluna(*conn, "clientes", c.nome, c.declaracao);
            }
        }

        // Sales.
        const auto cols_vendas = colunas_de(*conn, "vendas");
        if (!contem(cols_vendas, "cliente_id")) {
            console_out("Migrando Vendas: Adicionando cliente_id...");
            adicionar_coluna(*conn, "vendas", "cliente_id", "INTEGER REFERENCES clientes(id)");
        }
        if (!contem(cols_vendas, "operador_id")) {
            console_out("Migrando Vendas: Adicionando operador_id...");
            adicionar_coluna(*conn, "vendas", "operador_id", "INTEGER REFERENCES usuarios(id)");
        }
        if (!contem(cols_vendas, "desconto")) {
            console_out("Migrando Vendas: Adicionando coluna desconto...");
            adicionar_coluna(*conn, "vendas", "desconto", "REAL DEFAULT 0.0");
        }
        // Must come before the status step, whose UPDATE reads cancelada and would fail without
        // the column.
        if (!contem(cols_vendas, "cancelada"))
            adicionar_coluna(*conn, "vendas", "cancelada", "INTEGER DEFAULT 0");
        if (!contem(cols_vendas, "status")) {
            console_out("Migrando Vendas: Adicionando coluna status...");
            adicionar_coluna(*conn, "vendas", "status", "TEXT DEFAULT 'CONCLUIDA'");
            // The new column reads 'CONCLUIDA' on every existing sale. A sale with cancelada = 1
            // would then count as completed, so its status is corrected to 'CANCELADA'; sales with
            // 0 keep the default.
            conn->execute("UPDATE vendas SET status = 'CANCELADA' WHERE cancelada = 1");
            console_out("Migrando Vendas: status sincronizado com cancelada.");
        }

        // Store-credit ledger.
        if (!contem(colunas_de(*conn, "historico_financeiro"), "data_vencimento")) {
            console_out("Migrando Histórico Financeiro: Adicionando data_vencimento...");
            adicionar_coluna(*conn, "historico_financeiro", "data_vencimento", "TEXT");
        }

        // Audit table.
        conn->execute(kLogAuditoria);

        // Plain-text passwords of active users become digests of their trimmed text, the form
        //    every sign-in compares.
        const auto usuarios =
            conn->query("SELECT id, usuario, senha FROM usuarios WHERE ativo = 1 AND senha IS NOT NULL");
        int convertidas = 0;
        // query() has already copied the rows into a vector, so updating usuarios inside the loop
        // doesn't disturb the reading.
        for (const Row& r : usuarios) {
            const QString senha = QString::fromStdString(r[2].as_text());
            // What makes the step repeatable: without this test the next start would digest the
            // digest, and the user's password would no longer match at sign-in.
            if (is_hash_senha(senha))
                continue;
            const std::string digest = hash_senha(normalizar_senha(senha)).toStdString();
            conn->execute("UPDATE usuarios SET senha = ? WHERE id = ?", {digest, r[0]});
            ++convertidas;
            console_out("[MIGRAÇÃO] Senha do usuário '" + r[1].as_text() + "' (id=" + r[0].as_text()
                        + ") convertida para SHA-256.");
        }
        if (convertidas > 0)
            console_out("[MIGRAÇÃO] " + std::to_string(convertidas) + " senha(s) convertida(s) para SHA-256.");

        // Indexes.
        // Every controller opens the database at start: the line is written once per file and run,
        // and again only when indexes are missing (a file replaced or rebuilt meanwhile).
        {
            // Decides only whether the console line is printed; the indexes are requested below in
            // any case. Once one of kIndices is found missing, the || skips the remaining queries.
            bool falta = false;
            for (const Indice& i : kIndices)
                falta =
                    falta
                    || conn->scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?", {i.nome})
                               .as_int()
                           == 0;
            // Static, so shared by every Database object in the process; the mutex guards the set
            // when several are constructed on different threads.
            static std::mutex mutex;
            static std::set<QString> ja_verificados;
            std::lock_guard<std::mutex> lock(mutex);
            // The insert stands first so that the path is recorded even when falta is already
            // true. First construction for a file: insert succeeds, line printed. Second, with the
            // indexes in place: both false, silent. After the file is replaced by one without
            // indexes: falta is true, printed again.
            if (ja_verificados.insert(db_path).second || falta)
                console_out("Verificando índices de performance...");
        }
        for (const Indice& i : kIndices)
            criar_indice(*conn, i);
        for (const Indice& i : kIndicesExtras)
            if (contem(colunas_de(*conn, i.tabela), i.coluna))
                criar_indice(*conn, i);
        // Reports dashboard indexes (see kIndicesRelatorios).
        for (const IndiceComposto& i : kIndicesRelatorios) {
            const auto cols = colunas_de(*conn, i.tabela);
            // Starts true and drops to false at the first absent column, so "venda_id,tipo,valor"
            // is indexed only if all three exist.
            bool todas = true;
            for (const auto& c : QString::fromLatin1(i.colunas).split(QLatin1Char(',')))
                todas = todas && contem(cols, c.toLatin1().constData());
            if (todas)
                conn->execute(
                    std::string("CREATE INDEX IF NOT EXISTS ") + i.nome + " ON " + i.tabela + "(" + i.colunas + ")");
        }
        // End of the reports dashboard indexes.
        // Stock: the product lists read imagem_hash, stored after imagem_blob, from indexes, so
        // they never walk the picture blobs: the active catalogue ("GET_PRODUCTS") from a partial
        // covering index, the stock screen's digests from a narrow one.
        try {
            // SQLite uses a partial index only for queries whose own condition implies ativo = 1.
            // An error in either statement is caught just below and printed, so these two indexes
            // can't stop the rest of the migration.
            conn->execute("CREATE INDEX IF NOT EXISTS idx_produtos_ativos ON produtos(nome, id, codigo_barras, preco, "
                          "estoque, custo, estoque_minimo, unidade, tipo, categoria_id, fornecedor_id, imagem_hash) "
                          "WHERE ativo = 1");
            conn->execute("CREATE INDEX IF NOT EXISTS idx_produtos_imagem ON produtos(id, imagem_hash)");
        } catch (const std::exception& e) {
            console_out(std::string("Erro ao criar índice da lista de produtos: ") + e.what());
        }

        // History: the sales search's trigram index and the total to the cent (see busca_vendas.h).
        try {
            criar_busca_vendas(*conn);
            // An index on an expression serves only queries that write the same expression,
            // ROUND(total, 2). Rounding absorbs floating-point residue: a total stored as
            // 19.900000000000002 is indexed, and found, as 19.9. It isn't attempted if
            // criar_busca_vendas() throws.
            conn->execute("CREATE INDEX IF NOT EXISTS idx_vendas_total_centavos ON vendas(ROUND(total, 2))");
        } catch (const std::exception& e) {
            console_out(std::string("Erro ao criar o índice da busca de vendas: ") + e.what());
        }

        // Request processor: every committed write, by sending terminal and request id, with the
        // reply it got, so that a resend (also after a restart) is answered and not booked again.
        conn->execute("CREATE TABLE IF NOT EXISTS comandos_processados (terminal_id TEXT NOT NULL, cmd_id TEXT NOT "
                      "NULL, resposta TEXT NOT NULL, data_hora TEXT NOT NULL, PRIMARY KEY (terminal_id, cmd_id))");
        conn->execute("CREATE INDEX IF NOT EXISTS idx_comandos_processados_data ON comandos_processados(data_hora)");
        // Its action (a sale's id is kept for good) and a digest of its payload (a resend under
        // another terminal id gets the stored reply only with the same payload); older rows have
        // neither.
        {
            // Read after the CREATE TABLE, which lists neither column, so a new file gets them
            // here too. Rows from before hold null in both.
            const auto colunas = colunas_de(*conn, "comandos_processados");
            if (!contem(colunas, "acao"))
                adicionar_coluna(*conn, "comandos_processados", "acao", "TEXT");
            if (!contem(colunas, "payload_hash"))
                adicionar_coluna(*conn, "comandos_processados", "payload_hash", "TEXT");
        }
        conn->execute("CREATE INDEX IF NOT EXISTS idx_comandos_processados_cmd ON comandos_processados(cmd_id)");

        // Schema changes and indexes in one transaction.
        conn->commit();

        // Old name of the credit payment type.
        conn->execute("UPDATE pagamentos SET tipo = 'Crediário / A Prazo' WHERE tipo = 'Fiado / A Prazo'");
        // The UPDATE opened a transaction of its own after the commit above. If the renaming
        // fails, the schema work is already stored, and the next start tries the renaming again.
        conn->commit();
    } catch (const std::exception& e) {
        // Not thrown again: the object is constructed and the program goes on with the schema as
        // far as it was committed. Whatever was still uncommitted is discarded by the close below.
        console_out(std::string("Erro crítico na migração do banco: ") + e.what());
    } catch (...) {
        console_out("Erro crítico na migração do banco: erro desconhecido");
    }
    // Closing discards an open transaction and may itself fail; the guard keeps such an error from
    // leaving the constructor.
    try {
        conn->close();
    } catch (...) {
    }
}

} // namespace pdv
