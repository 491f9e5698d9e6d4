// Database handle: schema against a golden layout, seed category, idempotent second construction,
// files that cannot be used.
#include "support/test_support.h"

#include "database/connection.h"
#include "database/database.h"
#include "support/console_capture.h"

#include <QFile>
#include <QFileInfo>
#include <SQLiteCpp/Exception.h>
#include <fcntl.h>
#include <future>
#include <thread>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace pdv;

namespace {

// One line per column: table|cid|name|type|notnull|default|pk, then the table's unique
// indexes and foreign keys; tables in creation order.
QString dump_schema(Connection& c)
{
    QStringList out;
    // The NOT EXISTS part leaves out virtual tables and the shadow tables SQLite keeps for them: a
    // virtual table x hides x itself and names such as x_data, because both match the pattern x*.
    // The golden text therefore covers ordinary tables only.
    const auto tabelas =
        c.query("SELECT name FROM sqlite_master m WHERE type='table' AND name NOT LIKE 'sqlite_%' AND NOT EXISTS "
                "(SELECT 1 FROM sqlite_master v WHERE v.sql LIKE 'CREATE VIRTUAL%' AND m.name GLOB v.name || '*') "
                "ORDER BY rowid");
    for (const Row& t : tabelas) {
        const std::string nome = t[0].as_text();
        // The default is NULL for a column declared without one and prints as "-", which keeps it
        // apart from a quoted or numeric default. The last field is the column's position in the
        // primary key, not a flag: comandos_processados has 1 for terminal_id and 2 for cmd_id.
        for (const Row& r : c.query("PRAGMA table_info(" + nome + ")"))
            out << QString::fromStdString(nome + "|" + r[0].as_text() + "|" + r[1].as_text() + "|" + r[2].as_text()
                                          + "|" + r[3].as_text() + "|" + r[4].as_text("-") + "|" + r[5].as_text());
        // Origin "u" marks an index SQLite made for a UNIQUE constraint. Primary key indexes and
        // those from CREATE INDEX have another origin and are skipped; index_names() covers the
        // latter.
        for (const Row& i : c.query("PRAGMA index_list(" + nome + ")")) {
            if (i["unique"].as_int() != 1 || i["origin"].as_text() != "u")
                continue;
            // Gives one line per indexed column, so a UNIQUE constraint over two columns would
            // print two lines.
            for (const Row& ic : c.query("PRAGMA index_info(" + i["name"].as_text() + ")"))
                out << QString::fromStdString(nome + "|unique|" + ic["name"].as_text());
        }
        for (const Row& f : c.query("PRAGMA foreign_key_list(" + nome + ")"))
            out << QString::fromStdString(
                nome + "|fk|" + f["from"].as_text() + "->" + f["table"].as_text() + "." + f["to"].as_text());
    }
    // Joining leaves no newline at the end, which is why the golden literal closes right after its
    // last line.
    return out.join('\n');
}

// Names come back sorted, so the list can be compared directly with kIndices. The sqlite_ filter
// drops the automatic indexes behind UNIQUE and composite primary keys, which dump_schema()
// reports in its own way.
QStringList index_names(Connection& c)
{
    QStringList out;
    for (const Row& r :
        c.query("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name"))
        out << QString::fromStdString(r[0].as_text());
    return out;
}

// Must be edited together with any change to a table. Defaults are compared as the SQL text of the
// declaration, so 0 and 0.0 differ: produtos.custo has 0, while clientes.saldo has 0.0. The text
// starts right after the opening parenthesis, since a line break there would become part of the
// string.
const char* const kGolden = R"(usuarios|0|id|INTEGER|0|-|1
usuarios|1|nome|TEXT|0|-|0
usuarios|2|usuario|TEXT|1|-|0
usuarios|3|senha|TEXT|1|-|0
usuarios|4|funcao|TEXT|0|'OPERADOR'|0
usuarios|5|acessos|TEXT|0|-|0
usuarios|6|ativo|INTEGER|0|1|0
usuarios|unique|usuario
categorias|0|id|INTEGER|0|-|1
categorias|1|nome|TEXT|1|-|0
categorias|unique|nome
produtos|0|id|INTEGER|0|-|1
produtos|1|nome|TEXT|1|-|0
produtos|2|codigo_barras|TEXT|0|-|0
produtos|3|preco|REAL|1|-|0
produtos|4|estoque|INTEGER|0|0|0
produtos|5|custo|REAL|0|0|0
produtos|6|estoque_minimo|INTEGER|0|5|0
produtos|7|unidade|TEXT|0|'UN'|0
produtos|8|ativo|INTEGER|0|1|0
produtos|9|tipo|TEXT|0|'PRODUTO'|0
produtos|10|categoria_id|INTEGER|0|-|0
produtos|11|fornecedor_id|INTEGER|0|-|0
produtos|12|imagem_blob|BLOB|0|-|0
produtos|13|imagem_hash|TEXT|0|-|0
produtos|unique|codigo_barras
produtos|fk|fornecedor_id->fornecedores.id
produtos|fk|categoria_id->categorias.id
log_produtos|0|id|INTEGER|0|-|1
log_produtos|1|produto_id|INTEGER|0|-|0
log_produtos|2|data_hora|TEXT|0|-|0
log_produtos|3|operador|TEXT|0|-|0
log_produtos|4|evento|TEXT|0|-|0
log_produtos|5|detalhes|TEXT|0|-|0
log_produtos|fk|produto_id->produtos.id
clientes|0|id|INTEGER|0|-|1
clientes|1|nome|TEXT|1|-|0
clientes|2|cpf|TEXT|0|-|0
clientes|3|telefone|TEXT|0|-|0
clientes|4|observacoes|TEXT|0|-|0
clientes|5|saldo|REAL|0|0.0|0
clientes|6|limite|REAL|0|0.0|0
clientes|7|porcentagem_crediario|REAL|0|-|0
clientes|8|tabela_personalizada_ativa|INTEGER|0|0|0
clientes|unique|cpf
historico_financeiro|0|id|INTEGER|0|-|1
historico_financeiro|1|cliente_id|INTEGER|0|-|0
historico_financeiro|2|data_movimentacao|TEXT|0|-|0
historico_financeiro|3|tipo|TEXT|0|-|0
historico_financeiro|4|valor|REAL|0|-|0
historico_financeiro|5|descricao|TEXT|0|-|0
historico_financeiro|6|data_vencimento|TEXT|0|-|0
historico_financeiro|7|data_registro|TEXT|0|-|0
historico_financeiro|fk|cliente_id->clientes.id
fornecedores|0|id|INTEGER|0|-|1
fornecedores|1|nome_fantasia|TEXT|1|-|0
fornecedores|2|razao_social|TEXT|0|-|0
fornecedores|3|cnpj|TEXT|0|-|0
fornecedores|4|telefone|TEXT|0|-|0
fornecedores|5|email|TEXT|0|-|0
fornecedores|6|contato_nome|TEXT|0|-|0
fornecedores|7|endereco|TEXT|0|-|0
fornecedores|8|cidade|TEXT|0|-|0
fornecedores|9|observacoes|TEXT|0|-|0
fornecedores|10|data_cadastro|TIMESTAMP|0|CURRENT_TIMESTAMP|0
vendas|0|id|INTEGER|0|-|1
vendas|1|data_venda|TIMESTAMP|0|CURRENT_TIMESTAMP|0
vendas|2|total|REAL|1|-|0
vendas|3|desconto|REAL|0|0.0|0
vendas|4|cliente_id|INTEGER|0|-|0
vendas|5|operador_id|INTEGER|0|-|0
vendas|6|status|TEXT|0|'CONCLUIDA'|0
vendas|7|cancelada|INTEGER|0|0|0
vendas|fk|operador_id->usuarios.id
vendas|fk|cliente_id->clientes.id
itens_venda|0|id|INTEGER|0|-|1
itens_venda|1|venda_id|INTEGER|0|-|0
itens_venda|2|produto_id|INTEGER|0|-|0
itens_venda|3|quantidade|INTEGER|0|-|0
itens_venda|4|preco_unitario|REAL|0|-|0
itens_venda|5|subtotal|REAL|0|-|0
itens_venda|fk|produto_id->produtos.id
itens_venda|fk|venda_id->vendas.id
pagamentos|0|id|INTEGER|0|-|1
pagamentos|1|venda_id|INTEGER|0|-|0
pagamentos|2|tipo|TEXT|0|-|0
pagamentos|3|valor|REAL|0|-|0
pagamentos|fk|venda_id->vendas.id
cupons|0|id|INTEGER|0|-|1
cupons|1|codigo|TEXT|1|-|0
cupons|2|desconto_percentual|REAL|0|-|0
cupons|3|validade|TEXT|0|-|0
cupons|4|uso_maximo|INTEGER|0|1|0
cupons|unique|codigo
cupons_uso|0|id|INTEGER|0|-|1
cupons_uso|1|cupom_id|INTEGER|0|-|0
cupons_uso|2|cliente_id|INTEGER|0|-|0
cupons_uso|3|data_uso|TIMESTAMP|0|CURRENT_TIMESTAMP|0
cupons_uso|fk|cliente_id->clientes.id
cupons_uso|fk|cupom_id->cupons.id
caixa_sessoes|0|id|INTEGER|0|-|1
caixa_sessoes|1|data_abertura|TIMESTAMP|0|CURRENT_TIMESTAMP|0
caixa_sessoes|2|data_fechamento|TIMESTAMP|0|-|0
caixa_sessoes|3|valor_inicial|REAL|0|0.0|0
caixa_sessoes|4|valor_final_informado|REAL|0|0.0|0
caixa_sessoes|5|valor_sistema_calculado|REAL|0|0.0|0
caixa_sessoes|6|status|TEXT|0|'ABERTO'|0
caixa_sessoes|7|operador_abertura_id|INTEGER|0|-|0
caixa_sessoes|8|operador_fechamento_id|INTEGER|0|-|0
caixa_sessoes|fk|operador_abertura_id->usuarios.id
caixa_movimentacoes|0|id|INTEGER|0|-|1
caixa_movimentacoes|1|sessao_id|INTEGER|0|-|0
caixa_movimentacoes|2|tipo|TEXT|0|-|0
caixa_movimentacoes|3|valor|REAL|0|-|0
caixa_movimentacoes|4|motivo|TEXT|0|-|0
caixa_movimentacoes|5|data_movimentacao|TIMESTAMP|0|CURRENT_TIMESTAMP|0
caixa_movimentacoes|6|usuario_autorizou_id|INTEGER|0|-|0
caixa_movimentacoes|fk|usuario_autorizou_id->usuarios.id
caixa_movimentacoes|fk|sessao_id->caixa_sessoes.id
log_auditoria|0|id|INTEGER|0|-|1
log_auditoria|1|data_hora|TIMESTAMP|0|CURRENT_TIMESTAMP|0
log_auditoria|2|acao|TEXT|1|-|0
log_auditoria|3|terminal_id|TEXT|0|-|0
log_auditoria|4|referencia_id|INTEGER|0|-|0
log_auditoria|5|detalhes|TEXT|0|-|0
log_operacoes_pdv|0|id|INTEGER|0|-|1
log_operacoes_pdv|1|data_hora|TIMESTAMP|0|CURRENT_TIMESTAMP|0
log_operacoes_pdv|2|tipo|TEXT|0|-|0
log_operacoes_pdv|3|descricao|TEXT|0|-|0
log_operacoes_pdv|4|valor|REAL|0|0|0
log_operacoes_pdv|5|autorizador_id|INTEGER|0|-|0
log_operacoes_pdv|6|autorizador_nome|TEXT|0|-|0
log_operacoes_pdv|7|operador_nome|TEXT|0|-|0
log_operacoes_pdv|8|sessao_id|INTEGER|0|-|0
comandos_processados|0|terminal_id|TEXT|1|-|1
comandos_processados|1|cmd_id|TEXT|1|-|2
comandos_processados|2|resposta|TEXT|1|-|0
comandos_processados|3|data_hora|TEXT|1|-|0
comandos_processados|4|acao|TEXT|0|-|0
comandos_processados|5|payload_hash|TEXT|0|-|0)";

// Keep these sorted by name: the comparison is between ordered lists, and the query sorts. A new
// index goes in its alphabetical place, not at the end.
const QStringList kIndices = {
    "idx_caixa_mov_sessao_id",
    "idx_caixa_sessoes_status",
    "idx_clientes_saldo",
    "idx_comandos_processados_cmd",
    "idx_comandos_processados_data",
    "idx_historico_fin_cliente",
    "idx_historico_fin_cliente_tipo_venc",
    "idx_itens_venda_produto_id",
    "idx_itens_venda_venda_cobertura",
    "idx_itens_venda_venda_id",
    "idx_log_auditoria_acao",
    "idx_log_auditoria_data",
    "idx_log_operacoes_pdv_data",
    "idx_log_produtos_produto_id",
    "idx_pagamentos_venda_cobertura",
    "idx_pagamentos_venda_id",
    "idx_produtos_ativos",
    "idx_produtos_imagem",
    "idx_vendas_cliente_id",
    "idx_vendas_data",
    "idx_vendas_data_cobertura",
    "idx_vendas_status",
    "idx_vendas_total_centavos",
};

// A file that cannot be opened gives an empty array, the same as an empty file, so callers use
// this on files they have already created.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Makes a file immutable, so even root cannot open it for writing. False when unsupported.
bool set_immutable(const QString& path, bool on)
{
    // Read-only access is enough for the flag calls and is the one mode that works here: the file
    // has lost its write permission by now, and once immutable it refuses to be opened for
    // writing, even to clear the flag.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Reads the current flags first and changes a single bit, so that other attributes of the file
    // survive. Setting the flag needs a privilege and a file system that supports it; either one
    // lacking shows up as a failed call and a false result.
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

// Qt Test runs the private slots as tests, in declaration order. A slot whose name ends in _data
// is not a test itself: it fills the table of rows for the slot of the same name.
class TestDatabase : public QObject {
    Q_OBJECT

private slots:
    void new_file_matches_golden_schema()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("novo.db");
        // The capture has to exist before the handle, because the migration runs and prints inside
        // the Database constructor.
        test::ConsoleCapture cap;
        Database db(path);
        // A new file gets its tables in the current layout, so no "Adicionando" line may appear,
        // just the one for the indexes.
        QCOMPARE(cap.lines(), std::vector<std::string>{"Verificando índices de performance..."});

        auto c = db.connect();
        QCOMPARE(dump_schema(*c), QString::fromUtf8(kGolden));
        QCOMPARE(index_names(*c), kIndices);
        // The seed is exactly one row with id 1. The id matters as much as the name, as
        // seed_category_only_when_missing() shows.
        const auto cats = c->query("SELECT id, nome FROM categorias");
        QCOMPARE(cats.size(), size_t(1));
        QCOMPARE(cats[0][0].as_int(), 1LL);
        QCOMPARE(cats[0][1].as_text(), std::string("Geral"));
        c->close();
    }

    void second_construction_changes_nothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("pdv.db");
        {
            Database db(path);
            auto c = db.connect();
            // These rows go in after the constructor has migrated the file, so the plain password
            // and the old payment type stay unconverted until the next construction.
            c->execute("INSERT INTO usuarios (nome, usuario, senha, funcao, acessos) VALUES ('Ana', 'ana', 'segredo', "
                       "'ADMIN', '*')");
            c->execute("INSERT INTO pagamentos (venda_id, tipo, valor) VALUES (1, 'Fiado / A Prazo', 5.0)");
            c->commit();
            c->close();
        }
        Database first(path); // converts the password and the payment type
        auto c = first.connect();
        const QString schema = dump_schema(*c);
        // Holds the SQL of every object that has any, including the explicit indexes that
        // dump_schema() leaves out. group_concat skips the NULL sql of automatic indexes.
        const std::string sql = c->scalar("SELECT group_concat(sql, ';') FROM sqlite_master").as_text();
        // Packs three facts into one text: passwords, payment types and the number of categories.
        // With this data it reads as the hash, then "Crediário / A Prazo", then 1, with "|"
        // between them.
        const std::string dados =
            c->scalar("SELECT group_concat(senha) || '|' || (SELECT group_concat(tipo) FROM pagamentos)"
                      " || '|' || (SELECT count(*) FROM categorias) FROM usuarios")
                .as_text();
        c->close();
        // Part 1 of the split text is the payment type. Checking it proves that the first
        // reopening really converted something, so the comparisons below start from a migrated
        // file.
        QCOMPARE(QByteArray::fromStdString(dados).split('|').at(1), QByteArray("Crediário / A Prazo"));

        // Taken after the connection is closed, so the bytes are the settled state of the file.
        // Comparing them also catches an update that writes back equal values, which the queries
        // further down could not see.
        const QByteArray bytes = read_all(path);
        test::ConsoleCapture cap;
        Database second(path);
        QCOMPARE(cap.lines(), std::vector<std::string>{}); // the index line was written once in this run
        QCOMPARE(read_all(path), bytes); // not a page written
        c = second.connect();
        QCOMPARE(dump_schema(*c), schema);
        QCOMPARE(c->scalar("SELECT group_concat(sql, ';') FROM sqlite_master").as_text(), sql);
        QCOMPARE(c->scalar("SELECT group_concat(senha) || '|' || (SELECT group_concat(tipo) FROM pagamentos)"
                           " || '|' || (SELECT count(*) FROM categorias) FROM usuarios")
                     .as_text(),
            dados);
        c->close();
    }

    // The same file is opened four times. Seeding is decided by whether id 1 exists, and the name
    // matters only when another row already holds "Geral".
    void seed_category_only_when_missing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("pdv.db");
        {
            Database db(path);
            auto c = db.connect();
            // Row 1 keeps its id under another name. If seeding looked for the name, the next
            // construction would try to add "Geral" again.
            c->execute("UPDATE categorias SET nome = 'Bebidas' WHERE id = 1");
            c->execute("INSERT INTO categorias (nome) VALUES ('Limpeza')");
            c->commit();
            c->close();
        }
        {
            Database db(path);
            auto c = db.connect();
            QCOMPARE(c->scalar("SELECT group_concat(id || '=' || nome, ',') FROM categorias ORDER BY id").as_text(),
                std::string("1=Bebidas,2=Limpeza"));
            // With id 1 gone and no other "Geral", the next construction has to put the seed back
            // under id 1 and leave row 2 alone.
            c->execute("DELETE FROM categorias WHERE id = 1");
            c->commit();
            c->close();
        }
        Database db(path);
        auto c = db.connect();
        // The inner query sorts the rows before they are joined, since the order of group_concat
        // follows the rows it is fed.
        QCOMPARE(c->scalar("SELECT group_concat(id || '=' || nome, ',') FROM (SELECT * FROM categorias ORDER BY id)")
                     .as_text(),
            std::string("1=Geral,2=Limpeza"));
        // Category 1 gone while another is named "Geral": the file still opens, seeded with nothing.
        c->execute("DELETE FROM categorias WHERE id = 1");
        // The deletion has to come first: nome is UNIQUE, so row 2 could not take the name "Geral"
        // while row 1 still held it.
        c->execute("UPDATE categorias SET nome = 'Geral' WHERE id = 2");
        c->commit();
        c->close();
        // Starts just before the last construction, so the message checked below can only come
        // from that one.
        test::ConsoleCapture out;
        Database again(path);
        auto c2 = again.connect();
        QCOMPARE(c2->scalar("SELECT group_concat(id || '=' || nome, ',') FROM categorias").as_text(),
            std::string("2=Geral"));
        QVERIFY(out.contains("[DB] Categoria padrão não criada: já existe 'Geral' com id 2."));
        c2->close();
    }

    void default_location_and_close()
    {
        // Built here from Qt's own location, not read from the handle, so the test would notice a
        // change of folder or file name.
        const QString expected =
            QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).absoluteFilePath("zelvorin_pdv.db");
        // Removes the folder with everything in it. The file found further down was therefore made
        // by the constructors, along with its folder.
        QDir(QFileInfo(expected).absolutePath()).removeRecursively();
        // Two handles on the same default file: the second must open it normally while the first
        // still exists.
        Database a;
        Database b;
        QCOMPARE(a.get_db_path(), expected);
        QCOMPARE(b.get_db_path(), expected);
        QVERIFY(QFileInfo(expected).isAbsolute());
        QVERIFY(QFileInfo::exists(expected));
        // The handle holds only the migration's connection, already closed.
        a.close();
        // Closing again with nothing open must be harmless, and connect() must still work
        // afterwards.
        a.close();
        auto c = a.connect();
        QVERIFY(c->is_open());
        // close() reaches the connection last opened on the calling thread. The test holds the
        // same object, so it sees it closed too.
        a.close();
        QVERIFY(!c->is_open());

        // The last connection opened on a worker stays that worker's: close() elsewhere leaves it.
        std::shared_ptr<Connection> worker;
        // The two promises fix the order: the worker opens, this thread closes and checks, then
        // the worker closes. Without them the check could run before the connection exists or
        // after the worker has closed it.
        std::promise<void> opened, closed_elsewhere;
        std::thread t([&] {
            // Assigned before the promise is set, so this write is visible to the main thread once
            // its wait returns.
            worker = a.connect();
            opened.set_value();
            closed_elsewhere.get_future().wait();
            a.close();
        });
        opened.get_future().wait();
        a.close();
        QVERIFY(worker->is_open());
        closed_elsewhere.set_value();
        // Joining first ensures that the worker's own close() has finished before its effect is
        // checked.
        t.join();
        QVERIFY(!worker->is_open());
    }

    void unusable_file_fails_untouched_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        // Both error texts are SQLite's own messages, compared in full, so the exception must
        // arrive without added words.
        QTest::newRow("not sqlite") << "garbage"
                                    << "file is not a database";
        QTest::newRow("read-only") << "readonly"
                                   << "attempt to write a readonly database";
    }
    void unusable_file_fails_untouched()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath("pdv.db");
        bool immutable = false;
        // Writes 4096 letters running from A to Z and starting over: index 25 gives Z and index 26
        // gives A again. The file lacks the header SQLite looks for. It is closed when f goes out
        // of scope, before it is read below.
        if (kind == "garbage") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray bytes;
            for (int i = 0; i < 4096; ++i)
                bytes.append(char('A' + i % 26));
            f.write(bytes);
        } else {
            {
                // The valid file is prepared while it can still be written; the right to write is
                // taken away afterwards.
                Database db(path);
                auto c = db.connect();
                c->execute("UPDATE categorias SET nome = 'Inicial' WHERE id = 1");
                c->commit();
                c->close();
            }
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
            // Root may write in spite of the permission bits, so access() still succeeds for it.
            // The immutable flag then takes over, and where that cannot be set the row is skipped,
            // since the failure could not be produced.
            if (::access(QFile::encodeName(path).constData(), W_OK) == 0) {
                immutable = set_immutable(path, true);
                if (!immutable)
                    QSKIP("cannot make a file read-only for this user");
            }
        }
        // Both snapshots are taken once the file is in its final state, right before the failing
        // construction. The file list would show a journal left behind.
        const QByteArray before = read_all(path);
        const QStringList files_before = QDir(dir.path()).entryList(QDir::Files);
        // Stays empty if nothing is thrown, and the comparison with the expected text then fails.
        QString what;
        {
            test::ConsoleCapture cap;
            try {
                Database db(path);
            } catch (const SQLite::Exception& e) {
                what = QString::fromUtf8(e.what());
            }
        }
        // Has to happen before the comparisons, because a failed QCOMPARE leaves the slot at once
        // and the temporary folder could not delete a file that is still immutable.
        if (immutable)
            set_immutable(path, false);
        QCOMPARE(what, error);
        QCOMPARE(read_all(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), files_before);
    }

    // SQLite does not create parent folders. With an explicit path the constructor must not do so
    // either, unlike the default location, whose folder is made on demand.
    void missing_folder_fails_with_sqlite_text()
    {
        QTemporaryDir dir;
        QString what;
        try {
            Database db(dir.filePath("nao/existe/pdv.db"));
        } catch (const SQLite::Exception& e) {
            what = QString::fromUtf8(e.what());
        }
        QCOMPARE(what, QString("unable to open database file"));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after it for
// its meta-object code to be built.
PDV_TEST_MAIN(TestDatabase)
#include "test_database.moc"
