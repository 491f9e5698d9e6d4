// How names, CPFs and amounts typed in a search are compared: the C++ helpers and the SQL
// functions every connection has.
#include "support/test_support.h"

#include "core/texto_busca.h"
#include "database/connection.h"

#include <QTemporaryDir>

using namespace pdv;

class TestTextoBusca : public QObject {
    Q_OBJECT

private slots:
    void folding_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("dobrado");
        QTest::newRow("cedilha e agudo") << "Açúcar"
                                         << "acucar";
        QTest::newRow("maiúscula acentuada") << "ÚNICO"
                                             << "unico";
        QTest::newRow("til") << "João"
                             << "joao";
        QTest::newRow("crase e circunflexo") << "àÊô"
                                             << "aeo";
        QTest::newRow("ordinal") << "1ª"
                                 << "1a";
        QTest::newRow("curingas intactos") << "50%_\\X"
                                           << "50%_\\x";
        QTest::newRow("ascii") << "Maria"
                               << "maria";
    }
    void folding()
    {
        QFETCH(QString, texto);
        QFETCH(QString, dobrado);
        QCOMPARE(dobrar_texto(texto), dobrado);
        QCOMPARE(QString::fromStdString(dobrar_utf8(texto.toStdString())), dobrado);
    }

    void cpf_and_amounts()
    {
        QCOMPARE(cpf_chave("123.456.789-09"), QString("12345678909"));
        QCOMPARE(cpf_chave(" 12345678909 "), QString("12345678909"));
        QCOMPARE(cpf_chave(" isento "), QString("isento"));
        QCOMPARE(cpf_chave("   "), QString());
        QCOMPARE(valor_de_busca("24,90"), std::optional<double>(24.9));
        QCOMPARE(valor_de_busca("24.90"), std::optional<double>(24.9));
        QCOMPARE(valor_de_busca("R$ 1.234,50"), std::optional<double>(1234.5));
        QCOMPARE(valor_de_busca("24"), std::optional<double>(24.0));
        QCOMPARE(valor_de_busca("24,901"), std::nullopt);
        QCOMPARE(valor_de_busca("Maria"), std::nullopt);
    }

    // On every connection: dobra() in LIKE (escapes still literal) and ORDER BY, cpf_chave().
    void sql_functions()
    {
        QTemporaryDir dir;
        Connection c(dir.filePath("t.db").toStdString());
        c.execute("CREATE TABLE p (nome TEXT, cpf TEXT)");
        for (const char* n : {"Maria", "Álvaro", "Açúcar Cristal", "50% OFF", "zé", "Ébano"})
            c.execute("INSERT INTO p (nome) VALUES (?)", {n});
        c.execute("INSERT INTO p (nome, cpf) VALUES ('Com CPF', '123.456.789-09')");
        c.execute("INSERT INTO p (nome) VALUES (NULL)");
        c.commit();
        auto nomes = [&](const std::string& sql, const Params& params = {}) {
            QStringList out;
            for (const Row& r : c.query(sql, params))
                out << QString::fromStdString(r[0].as_text("<null>"));
            return out;
        };
        QCOMPARE(nomes("SELECT nome FROM p WHERE dobra(nome) LIKE dobra(?) ESCAPE '\\'", {"%acucar%"}),
            QStringList{"Açúcar Cristal"});
        QCOMPARE(
            nomes("SELECT nome FROM p WHERE dobra(nome) LIKE dobra(?) ESCAPE '\\'", {"%\\%%"}), QStringList{"50% OFF"});
        QCOMPARE(nomes("SELECT nome FROM p WHERE nome IS NOT NULL ORDER BY dobra(nome), nome"),
            (QStringList{"50% OFF", "Açúcar Cristal", "Álvaro", "Com CPF", "Ébano", "Maria", "zé"}));
        QVERIFY(c.scalar("SELECT dobra(NULL)").is_null());
        QCOMPARE(
            nomes("SELECT nome FROM p WHERE cpf_chave(cpf) = cpf_chave(?)", {"12345678909"}), QStringList{"Com CPF"});
    }
};

PDV_TEST_MAIN(TestTextoBusca)
#include "test_texto_busca.moc"
