// Migration of older layouts: each row rebuilds tables of a current file without some columns,
// fills them with older rows, and checks the console lines, the converted data, and that a
// further construction finds nothing left to do.
#include "support/test_support.h"

#include "core/password.h"
#include "database/connection.h"
#include "database/database.h"
#include "support/console_capture.h"

#include <map>
#include <set>

using namespace pdv;

namespace {

using ColumnSets = std::map<std::string, std::set<std::string>>;

// Columns go into a set because order cannot be compared: ALTER TABLE adds a column at the end, so
// a migrated table may have the same columns as a new one in another order. Types and defaults are
// not recorded.
ColumnSets column_sets(Connection& c)
{
    ColumnSets out;
    for (const Row& t : c.query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")) {
        auto& s = out[t[0].as_text()];
        for (const Row& r : c.query("PRAGMA table_info(" + t[0].as_text() + ")"))
            s.insert(r[1].as_text());
    }
    return out;
}

// Also tells make_fixture() what to drop. The automatic sqlite_ indexes must be left out there, as
// SQLite refuses to drop them, and in the final comparison, since rebuilt tables lose their UNIQUE
// constraints.
std::set<std::string> index_names(Connection& c)
{
    std::set<std::string> out;
    for (const Row& r : c.query("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"))
        out.insert(r[0].as_text());
    return out;
}

// Every row of every table, as text, in table and id order.
std::string dump_data(Connection& c)
{
    std::string out;
    for (const Row& t : c.query(pdv::test::kDataTablesSql)) {
        out += t[0].as_text() + ":";
        // Sorting by rowid makes two dumps comparable. A table with one row might read
        // "categorias:1|Geral|;".
        for (const Row& r : c.query("SELECT * FROM " + t[0].as_text() + " ORDER BY rowid")) {
            // NULL is written out as a word, so a column that turns from NULL into an empty text
            // changes the dump.
            for (const Value& v : r.values())
                out += (v.is_null() ? std::string("NULL") : v.as_text()) + "|";
            out += ";";
        }
        out += "\n";
    }
    return out;
}

// Recreates `table` without the named columns (an older layout), keeping its rows.
void rebuild_without(Connection& c, const std::string& table, const std::set<std::string>& drop)
{
    // The definition is put together from table_info, which tells nothing of UNIQUE or foreign
    // keys, so the rebuilt table has neither. Dropping only nome from usuarios gives "id INTEGER
    // PRIMARY KEY AUTOINCREMENT, usuario TEXT NOT NULL, ..." and so on.
    std::string defs, names;
    for (const Row& r : c.query("PRAGMA table_info(" + table + ")")) {
        const std::string name = r[1].as_text();
        if (drop.count(name))
            continue;
        std::string def = name + " " + r[2].as_text();
        // SQLite accepts this form for a single INTEGER key column only. A table with a composite
        // key, such as comandos_processados, cannot be rebuilt with this function.
        if (r[5].as_int())
            def += " PRIMARY KEY AUTOINCREMENT";
        if (r[3].as_int())
            def += " NOT NULL";
        if (!r[4].is_null())
            def += " DEFAULT " + r[4].as_text();
        defs += (defs.empty() ? "" : ", ") + def;
        // Uses the same columns in the same order as the definitions. The copy below names them on
        // both sides, so the values land in the right columns whatever the position of the dropped
        // ones.
        names += (names.empty() ? "" : ", ") + name;
    }
    c.execute("CREATE TABLE antiga_tmp (" + defs + ")");
    c.execute("INSERT INTO antiga_tmp (" + names + ") SELECT " + names + " FROM " + table);
    // The rows are already copied at this point, and the old table has to go before the new one
    // can take its name.
    c.execute("DROP TABLE " + table);
    c.execute("ALTER TABLE antiga_tmp RENAME TO " + table);
}

// Builds a current file, then turns it into the older layout: "tabela.coluna" removes a column,
// "tabela" removes the table; every index is dropped as well.
void make_fixture(const QString& path, const QStringList& removidas, const QStringList& dados)
{
    // The constructor creates the whole current layout, so a fixture only has to say what the
    // older file lacked.
    Database db(path);
    auto c = db.connect();
    // The names are collected in full before the first drop, so sqlite_master is not being read
    // while it changes. With no index left, the migration has to create all of them again.
    for (const std::string& i : index_names(*c))
        c->execute("DROP INDEX " + i);
    // Columns are grouped by table so that each table is rebuilt once, however many of its columns
    // are removed.
    std::map<std::string, std::set<std::string>> por_tabela;
    for (const QString& r : removidas) {
        // "produtos.custo" splits into two parts and removes a column; "log_auditoria" has one
        // part and removes the table.
        const QStringList p = r.split('.');
        if (p.size() == 1)
            c->execute("DROP TABLE " + p[0].toStdString());
        else
            por_tabela[p[0].toStdString()].insert(p[1].toStdString());
    }
    for (const auto& [tabela, cols] : por_tabela)
        rebuild_without(*c, tabela, cols);
    // Runs after the rebuild, so the inserts meet the older columns. Triggers have to be created
    // here as well, because dropping a table also drops its triggers.
    for (const QString& sql : dados)
        c->execute(sql.toStdString());
    c->commit();
    c->close();
}

// Converts the UTF-8 lines to QString, so that a failed QCOMPARE can show the accented text of the
// first differing line.
QStringList lines_of(const test::ConsoleCapture& cap)
{
    QStringList out;
    for (const std::string& l : cap.lines())
        out << QString::fromStdString(l);
    return out;
}

// Expected after the password lines. As "falha depois do commit" shows, the payment types are
// converted after this line is printed.
const QString kIndices = QStringLiteral("Verificando índices de performance...");

// The id is the one SQLite assigned, so it has to match the user's place among the inserted rows,
// starting at 1.
QString linha_senha(const char* login, int id)
{
    return QStringLiteral("[MIGRAÇÃO] Senha do usuário '%1' (id=%2) convertida para SHA-256.").arg(login).arg(id);
}

// The order here is the order in which the migration must print, because the captured lines are
// compared as a list. Each entry matches one column in kProdutosAntigos.
QStringList linhas_produtos()
{
    QStringList l;
    for (const char* c :
        {"custo", "estoque_minimo", "unidade", "ativo", "tipo", "fornecedor_id", "imagem_blob", "imagem_hash"})
        l << QStringLiteral("Migrando Produtos: Adicionando %1...").arg(c);
    return l;
}

// Ordered like linhas_produtos(), with one line for each column in kClientesAntigos.
QStringList linhas_clientes()
{
    QStringList l;
    for (const char* c : {"cpf", "observacoes", "limite", "porcentagem_crediario", "tabela_personalizada_ativa"})
        l << QStringLiteral("Migrando Clientes: Adicionando %1...").arg(c);
    return l;
}

// categoria_id is not among them, so the older product row can carry a category and the test can
// check that it survives.
const QStringList kProdutosAntigos = {"produtos.custo", "produtos.estoque_minimo", "produtos.unidade", "produtos.ativo",
    "produtos.tipo", "produtos.fornecedor_id", "produtos.imagem_blob", "produtos.imagem_hash"};
const QStringList kClientesAntigos = {"clientes.cpf", "clientes.observacoes", "clientes.limite",
    "clientes.porcentagem_crediario", "clientes.tabela_personalizada_ativa"};
// Five columns go, but only four produce an "Adicionando" line: cancelada is added back without a
// line of its own.
const QStringList kVendasAntigas = {
    "vendas.cliente_id", "vendas.operador_id", "vendas.desconto", "vendas.cancelada", "vendas.status"};
// Unlike products and customers, users get a single console line however many of these four
// columns are absent.
const QStringList kUsuariosAntigos = {"usuarios.nome", "usuarios.funcao", "usuarios.acessos", "usuarios.ativo"};
// quote() prints NULL as a bare word and text in quotes, which tells a missing value from an empty
// one. It also keeps the joined text from becoming NULL altogether, as || does when one operand is
// NULL.
const QString kSqlUsuarios = "SELECT quote(nome)||'|'||quote(funcao)||'|'||quote(acessos)||'|'||ativo||'|'||senha FROM "
                             "usuarios WHERE usuario = '%1'";

} // namespace

class TestMigration : public QObject {
    Q_OBJECT

private slots:
    // Each row gives what to remove, the SQL to run on the older file, the exact console lines,
    // the checks, and whether the migration is expected to finish.
    void older_layouts_data()
    {
        QTest::addColumn<QStringList>("removidas");
        QTest::addColumn<QStringList>("dados");
        QTest::addColumn<QStringList>("linhas");
        QTest::addColumn<QStringList>("verificacoes"); // "SELECT ... => expected text"
        QTest::addColumn<bool>("completo"); // run ends with the current layout

        // older_layouts() splits each check at this separator, so neither the query nor the
        // expected text may contain it.
        const QString h = " => ";
        // Only the login admin gets a name, the ADMIN role and access "*"; joao is left with the
        // OPERADOR default and NULLs. The password ' 1234 ' must give the same hash as "1234", so
        // surrounding spaces do not count.
        QTest::newRow("usuarios sem controle de acesso")
            << kUsuariosAntigos
            << QStringList{"INSERT INTO usuarios (usuario, senha) VALUES ('admin', 'admin123'), ('joao', ' 1234 ')"}
            << QStringList{"Migrando Usuários: Adicionando controle de acesso...", linha_senha("admin", 1),
                   linha_senha("joao", 2), "[MIGRAÇÃO] 2 senha(s) convertida(s) para SHA-256.", kIndices}
            << QStringList{kSqlUsuarios.arg("admin") + h + "'Administrador'|'ADMIN'|'*'|1|" + hash_senha("admin123"),
                   kSqlUsuarios.arg("joao") + h + "NULL|'OPERADOR'|NULL|1|" + hash_senha("1234")}
            << true;
        // The stored password is already a hash, so no conversion line is expected. The GERENTE
        // role is kept, and a user other than admin gets no access list.
        QTest::newRow("usuarios com funcao, sem acessos e ativo")
            << QStringList{"usuarios.acessos", "usuarios.ativo"}
            << QStringList{"INSERT INTO usuarios (nome, usuario, senha, funcao) VALUES ('Maria', 'maria', '"
                           + hash_senha("x") + "', 'GERENTE')"}
            << QStringList{"Migrando Usuários: Adicionando controle de acesso...", kIndices}
            << QStringList{kSqlUsuarios.arg("maria") + h + "'Maria'|'GERENTE'|NULL|1|" + hash_senha("x")} << true;
        // When the role column is added, admin is raised to full access even though a narrower
        // list, 'PDV', was stored, and the empty name is filled in.
        QTest::newRow("usuarios com acessos, sem funcao")
            << QStringList{"usuarios.funcao"}
            << QStringList{"INSERT INTO usuarios (nome, usuario, senha, acessos) VALUES ('', 'admin', '"
                           + hash_senha("x") + "', 'PDV')"}
            << QStringList{"Migrando Usuários: Adicionando controle de acesso...", kIndices}
            << QStringList{kSqlUsuarios.arg("admin") + h + "'Administrador'|'ADMIN'|'*'|1|" + hash_senha("x")} << true;
        // Only the name is missing here: it is filled in for admin, while the stored role and
        // access stay as they were.
        QTest::newRow("usuarios com funcao, sem nome")
            << QStringList{"usuarios.nome"}
            << QStringList{"INSERT INTO usuarios (usuario, senha, funcao, acessos) VALUES ('admin', '" + hash_senha("x")
                           + "', 'ADMIN', '*')"}
            << QStringList{"Migrando Usuários: Adicionando controle de acesso...", kIndices}
            << QStringList{kSqlUsuarios.arg("admin") + h + "'Administrador'|'ADMIN'|'*'|1|" + hash_senha("x")} << true;
        const QString hex = hash_senha("ja convertida");
        // Four of six are converted. The inactive user b keeps the plain text, and c already holds
        // a lowercase hash. In d the same digits in uppercase count as a plain password and are
        // hashed again, e shows that an empty password is hashed too, and f loses its outer spaces
        // and tab first.
        QTest::newRow("senhas")
            << QStringList{}
            << QStringList{"INSERT INTO usuarios (usuario, senha) VALUES ('a', 'abc')",
                   "INSERT INTO usuarios (usuario, senha, ativo) VALUES ('b', 'xyz', 0)",
                   "INSERT INTO usuarios (usuario, senha) VALUES ('c', '" + hex + "')",
                   "INSERT INTO usuarios (usuario, senha) VALUES ('d', '" + hex.toUpper() + "')",
                   "INSERT INTO usuarios (usuario, senha) VALUES ('e', '')",
                   "INSERT INTO usuarios (usuario, senha) VALUES ('f', '  pw\t ')"}
            << QStringList{linha_senha("a", 1), linha_senha("d", 4), linha_senha("e", 5), linha_senha("f", 6),
                   "[MIGRAÇÃO] 4 senha(s) convertida(s) para SHA-256.", kIndices}
            << QStringList{"SELECT group_concat(senha, ',') FROM (SELECT senha FROM usuarios ORDER BY id)" + h
                           + QStringList{hash_senha("abc"), "xyz", hex, hash_senha(hex.toUpper()), hash_senha(""),
                               hash_senha("pw")}
                                 .join(',')}
            << true;
        // The stock of 2.5 sits in an INTEGER column and must stay 2.5, since SQLite converts a
        // number there only when nothing is lost. The added custo reads 0.0 because its column is
        // REAL, although the default is written as 0.
        QTest::newRow("produtos antigos") << kProdutosAntigos
                                          << QStringList{"INSERT INTO produtos (nome, codigo_barras, preco, estoque, "
                                                         "categoria_id) VALUES ('Café', '789', 9.5, 2.5, 1)"}
                                          << (linhas_produtos() << kIndices)
                                          << QStringList{"SELECT "
                                                         "nome||'|'||codigo_barras||'|'||preco||'|'||estoque||'|'||"
                                                         "custo||'|'||estoque_minimo||'|'||unidade"
                                                         "||'|'||ativo||'|'||tipo||'|'||categoria_id||'|'||quote("
                                                         "fornecedor_id)||'|'||quote(imagem_blob)"
                                                         "||'|'||quote(imagem_hash) FROM produtos"
                                                         + h + "Café|789|9.5|2.5|0.0|5|UN|1|PRODUTO|1|NULL|NULL|NULL"}
                                          << true;
        // The negative balance must pass through unchanged. Of the new columns, limite and
        // tabela_personalizada_ativa start at zero and the others are NULL.
        QTest::newRow("clientes antigos")
            << kClientesAntigos
            << QStringList{"INSERT INTO clientes (nome, telefone, saldo) VALUES ('Zé', '119', -12.5)"}
            << (linhas_clientes() << kIndices)
            << QStringList{"SELECT "
                           "nome||'|'||telefone||'|'||saldo||'|'||quote(cpf)||'|'||quote(observacoes)||'|'||limite"
                           "||'|'||quote(porcentagem_crediario)||'|'||tabela_personalizada_ativa FROM clientes"
                           + h + "Zé|119|-12.5|NULL|NULL|0.0|NULL|0"}
            << true;
        // The new status is derived from cancelada: 1 becomes CANCELADA, while 0 and NULL both
        // give CONCLUIDA. So sales 20 and 30 are cancelled, and 10 and 40 are completed.
        QTest::newRow("vendas sem status")
            << QStringList{"vendas.status"}
            << QStringList{"INSERT INTO vendas (total, cancelada) VALUES (10, 0), (20, 1), (30, 1), (40, NULL)"}
            << QStringList{"Migrando Vendas: Adicionando coluna status...",
                   "Migrando Vendas: status sincronizado com cancelada.", kIndices}
            << QStringList{"SELECT group_concat(total||'='||status, ',') FROM (SELECT * FROM vendas ORDER BY id)" + h
                           + "10.0=CONCLUIDA,20.0=CANCELADA,30.0=CANCELADA,40.0=CONCLUIDA"}
            << true;
        // With cancelada gone as well, the sale gets 0 for it and therefore CONCLUIDA. The line
        // about the two being in step is printed all the same.
        QTest::newRow("vendas antigas")
            << kVendasAntigas
            << QStringList{"INSERT INTO vendas (data_venda, total) VALUES ('2023-01-02 10:00:00', 15)"}
            << QStringList{"Migrando Vendas: Adicionando cliente_id...", "Migrando Vendas: Adicionando operador_id...",
                   "Migrando Vendas: Adicionando coluna desconto...", "Migrando Vendas: Adicionando coluna status...",
                   "Migrando Vendas: status sincronizado com cancelada.", kIndices}
            << QStringList{"SELECT "
                           "data_venda||'|'||total||'|'||desconto||'|'||cancelada||'|'||status||'|'||quote(cliente_id)"
                           "||'|'||quote(operador_id) FROM vendas"
                           + h + "2023-01-02 10:00:00|15.0|0.0|0|CONCLUIDA|NULL|NULL"}
            << true;
        // The movement names customer 3, who does not exist. The rebuilt table has no foreign key,
        // so the row can be inserted, and the migration must keep it.
        QTest::newRow("historico sem vencimento")
            << QStringList{"historico_financeiro.data_vencimento"}
            << QStringList{"INSERT INTO historico_financeiro (cliente_id, tipo, valor, descricao) VALUES (3, 'DEBITO', "
                           "7.25, 'fiado')"}
            << QStringList{"Migrando Histórico Financeiro: Adicionando data_vencimento...", kIndices}
            << QStringList{"SELECT cliente_id||'|'||tipo||'|'||valor||'|'||descricao||'|'||quote(data_vencimento) FROM "
                           "historico_financeiro"
                           + h + "3|DEBITO|7.25|fiado|NULL"}
            << true;
        // A missing table is created without a line of its own, so only the index line is
        // expected.
        QTest::newRow("sem log_auditoria") << QStringList{"log_auditoria"} << QStringList{} << QStringList{kIndices}
                                           << QStringList{"SELECT count(*) FROM log_auditoria" + h + "0"} << true;
        // Only the exact old text is converted: the first and last payments change, while the
        // lowercase one and the one with a trailing space stay as they are. No console line
        // reports this step.
        QTest::newRow("tipo de pagamento antigo")
            << QStringList{}
            << QStringList{"INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (1, 'Fiado / A Prazo', 1), (1, "
                           "'fiado / a prazo', 2),"
                           " (2, 'Fiado / A Prazo ', 3), (2, 'Dinheiro', 4), (3, 'Fiado / A Prazo', 5)"}
            << QStringList{kIndices}
            << QStringList{"SELECT group_concat(tipo, ',') FROM (SELECT tipo FROM pagamentos ORDER BY id)" + h
                           + "Crediário / A Prazo,fiado / a prazo,Fiado / A Prazo ,Dinheiro,Crediário / A Prazo"}
            << true;
        // Fixes the order of the steps across tables: users, products, customers, sales and
        // financial history first, then the passwords, then the indexes. cancelada is kept here,
        // so its value 1 has to reach the new status.
        QTest::newRow("todas as camadas antigas")
            << (QStringList() << kUsuariosAntigos << kProdutosAntigos << kClientesAntigos << "vendas.cliente_id"
                              << "vendas.operador_id"
                              << "vendas.desconto"
                              << "vendas.status"
                              << "historico_financeiro.data_vencimento"
                              << "log_auditoria")
            << QStringList{"INSERT INTO usuarios (usuario, senha) VALUES ('admin', 'admin')",
                   "INSERT INTO vendas (total, cancelada) VALUES (3, 1)"}
            << (QStringList{"Migrando Usuários: Adicionando controle de acesso..."}
                   << linhas_produtos() << linhas_clientes() << "Migrando Vendas: Adicionando cliente_id..."
                   << "Migrando Vendas: Adicionando operador_id..."
                   << "Migrando Vendas: Adicionando coluna desconto..."
                   << "Migrando Vendas: Adicionando coluna status..."
                   << "Migrando Vendas: status sincronizado com cancelada."
                   << "Migrando Histórico Financeiro: Adicionando data_vencimento..." << linha_senha("admin", 1)
                   << "[MIGRAÇÃO] 1 senha(s) convertida(s) para SHA-256." << kIndices)
            << QStringList{kSqlUsuarios.arg("admin") + h + "'Administrador'|'ADMIN'|'*'|1|" + hash_senha("admin"),
                   "SELECT status||'|'||cancelada FROM vendas" + h + "CANCELADA|1"}
            << true;

        // A failing step: the critical-error line, the rest skipped, the open transaction discarded.
        QTest::newRow("falha antes do commit")
            << QStringList{"produtos.custo"}
            << QStringList{"INSERT INTO usuarios (usuario, senha) VALUES ('ana', 'plain')",
                   "CREATE TRIGGER bloqueia BEFORE UPDATE OF senha ON usuarios BEGIN SELECT RAISE(ABORT, 'senha "
                   "bloqueada'); END"}
            << QStringList{"Migrando Produtos: Adicionando custo...",
                   "Erro crítico na migração do banco: senha bloqueada"}
            << QStringList{"SELECT count(*) FROM pragma_table_info('produtos') WHERE name = 'custo'" + h + "0",
                   "SELECT senha FROM usuarios" + h + "plain",
                   "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'" + h + "0"}
            << false;
        // Here the trigger stops the payment conversion, which comes after a commit. The added
        // column, the hashed password and all 23 indexes therefore stay, and only the payment type
        // keeps its old text. The count has to change when an index is added to the schema.
        QTest::newRow("falha depois do commit")
            << QStringList{"produtos.custo"}
            << QStringList{"INSERT INTO usuarios (usuario, senha) VALUES ('ana', 'plain')",
                   "INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (1, 'Fiado / A Prazo', 1)",
                   "CREATE TRIGGER bloqueia BEFORE UPDATE ON pagamentos BEGIN SELECT RAISE(ABORT, 'pagamento "
                   "bloqueado'); END"}
            << QStringList{"Migrando Produtos: Adicionando custo...", linha_senha("ana", 1),
                   "[MIGRAÇÃO] 1 senha(s) convertida(s) para SHA-256.", kIndices,
                   "Erro crítico na migração do banco: pagamento bloqueado"}
            << QStringList{"SELECT count(*) FROM pragma_table_info('produtos') WHERE name = 'custo'" + h + "1",
                   "SELECT senha FROM usuarios" + h + hash_senha("plain"),
                   "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'" + h + "23",
                   "SELECT tipo FROM pagamentos" + h + "Fiado / A Prazo"}
            << false;
    }

    void older_layouts()
    {
        QFETCH(QStringList, removidas);
        QFETCH(QStringList, dados);
        QFETCH(QStringList, linhas);
        QFETCH(QStringList, verificacoes);
        QFETCH(bool, completo);

        QTemporaryDir dir;
        const QString path = dir.filePath("antigo.db");
        // The reference layout comes from a new file made by the same code, so these rows need no
        // edit when a table gains a column that new files also get.
        ColumnSets atuais;
        std::set<std::string> indices;
        {
            Database novo(dir.filePath("novo.db"));
            auto c = novo.connect();
            atuais = column_sets(*c);
            indices = index_names(*c);
        }
        make_fixture(path, removidas, dados);

        // Held by pointer so that the handle outlives the inner block. The capture ends there, and
        // the queries below run outside it.
        std::unique_ptr<Database> db;
        {
            test::ConsoleCapture cap;
            // No exception is expected even in the failing rows: the migration reports the error
            // on the console and the handle can still open connections.
            db = std::make_unique<Database>(path);
            QCOMPARE(lines_of(cap), linhas);
        }
        auto c = db->connect();
        // Each check must yield a single value. A NULL result is read as the text "NULL", which
        // keeps it apart from an empty one.
        for (const QString& v : verificacoes) {
            const QStringList p = v.split(" => ");
            QCOMPARE(QString::fromStdString(c->scalar(p[0].toStdString()).as_text("NULL")), p.value(1));
        }
        // A migration that was stopped has not reached the current layout, so the comparisons
        // below do not apply to it.
        if (!completo)
            return;
        // Compares names only. A rebuilt table does not get back its UNIQUE and foreign key
        // constraints, and that difference is not checked here.
        QVERIFY(column_sets(*c) == atuais);
        QVERIFY(index_names(*c) == indices);
        // Taken after the migration and before reopening, so it holds the converted values. A
        // password hashed a second time, for example, would change this text.
        const std::string antes = dump_data(*c);
        c->close();

        test::ConsoleCapture cap;
        // A third construction on the same path, after the one in make_fixture() and the one under
        // test. It must print nothing and leave every dumped row as it was.
        Database again(path);
        QCOMPARE(lines_of(cap), QStringList{}); // the index line was written once in this run
        c = again.connect();
        QCOMPARE(dump_data(*c), antes);
    }
};

// The moc output is included below because the Q_OBJECT class lives in this .cpp and not in a
// header.
PDV_TEST_MAIN(TestMigration)
#include "test_migration.moc"
