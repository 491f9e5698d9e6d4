// How names, CPFs and amounts typed in a search are compared: the C++ helpers and the SQL
// functions every connection has.
#include "support/test_support.h"

#include "core/texto_busca.h"
#include "database/connection.h"

#include <QTemporaryDir>

using namespace pdv;

// Data-driven slots feed the same text to the QString folding and the UTF-8 folding and demand
// equal results. The last slot runs the folding and the CPF key as SQL functions on a temporary
// database, so a change to one helper has to keep all three in step.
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
        // The ordinal sign becomes a plain letter, so removing accents alone is not enough to pass
        // this row.
        QTest::newRow("ordinal") << "1ª"
                                 << "1a";
        // Typed text later serves as a LIKE pattern, so the two wildcards and the backslash must
        // survive; in this row only the X changes.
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

    // The UTF-8 folding (SQL's dobra) gives what the text folding gives, whatever the text: every
    // Latin-1 character, other scripts, combining marks and broken UTF-8 included.
    void utf8_folding_matches_text_folding_data()
    {
        // Bytes rather than QString, because some rows are malformed UTF-8 that a QString could
        // not carry unchanged.
        QTest::addColumn<QByteArray>("utf8");
        QByteArray latin1;
        // Each of the 128 characters takes two bytes and is followed by "Ab", so the folding has
        // to switch between multi-byte and ASCII input each time.
        for (char16_t c = 0x80; c <= 0xFF; ++c)
            latin1 += QString(QChar(c)).toUtf8() + "Ab";
        QTest::newRow("every character U+0080..U+00FF") << latin1;
        QTest::newRow("product name") << QByteArray("Produto n\xc2\xba 12 Feij\xc3\xa3o Carioca 1kg");
        // The literal is split because a hex escape swallows any hex digit after it: "\x9fe" would
        // be read as one escape.
        QTest::newRow("expanding folds") << QByteArray("Stra\xc3\x9f"
                                                       "e \xc2\xbd \xc2\xb5g \xc3\x86");
        QTest::newRow("other scripts") << QByteArray("\xce\xa9mega \xc3\x91"
                                                     "and\xc3\xba \xef\xac\x81m");
        // Here the accent is a separate code point after the e, while the second word has it built
        // into the letter.
        QTest::newRow("combining mark") << QByteArray("Jose\xcc\x81 Caf\xc3\xa9");
        // A lead byte with nothing after it: the folding must not read past the end.
        QTest::newRow("truncated sequence") << QByteArray("Jo\xc3");
        QTest::newRow("bad continuation") << QByteArray("Jo\xc3(o \xc2");
        // These two bytes are an overlong spelling of "A" (0x41) and must not fold to "a".
        QTest::newRow("overlong form") << QByteArray("\xc1\x81 a");
    }
    void utf8_folding_matches_text_folding()
    {
        // The expected side decodes with QString::fromUtf8, which puts replacement characters
        // where bytes are malformed, so dobrar_utf8 has to match Qt's choice there too.
        QFETCH(QByteArray, utf8);
        QCOMPARE(QByteArray::fromStdString(dobrar_utf8(std::string_view(utf8.constData(), std::size_t(utf8.size())))),
            dobrar_texto(QString::fromUtf8(utf8)).toUtf8());
    }

    void cpf_and_amounts()
    {
        QCOMPARE(cpf_chave("123.456.789-09"), QString("12345678909"));
        QCOMPARE(cpf_chave(" 12345678909 "), QString("12345678909"));
        // Text without digits is kept, trimmed, instead of becoming an empty key.
        QCOMPARE(cpf_chave(" isento "), QString("isento"));
        QCOMPARE(cpf_chave("   "), QString());
        QCOMPARE(valor_de_busca("24,90"), std::optional<double>(24.9));
        QCOMPARE(valor_de_busca("24.90"), std::optional<double>(24.9));
        // With a comma present the dot separates thousands, whereas in "24.90" above it is the
        // decimal mark.
        QCOMPARE(valor_de_busca("R$ 1.234,50"), std::optional<double>(1234.5));
        QCOMPARE(valor_de_busca("24"), std::optional<double>(24.0));
        // Three decimals are refused, not rounded to 24.90.
        QCOMPARE(valor_de_busca("24,901"), std::nullopt);
        QCOMPARE(valor_de_busca("Maria"), std::nullopt);
    }

    // On every connection: dobra() in LIKE (escapes still literal) and ORDER BY, cpf_chave().
    void sql_functions()
    {
        // Declared before the connection, so the database is closed before its directory is
        // removed.
        QTemporaryDir dir;
        Connection c(dir.filePath("t.db").toStdString());
        c.execute("CREATE TABLE p (nome TEXT, cpf TEXT)");
        for (const char* n : {"Maria", "Álvaro", "Açúcar Cristal", "50% OFF", "zé", "Ébano"})
            c.execute("INSERT INTO p (nome) VALUES (?)", {n});
        c.execute("INSERT INTO p (nome, cpf) VALUES ('Com CPF', '123.456.789-09')");
        // The LIKE queries below also pass over this row, so dobra must cope with NULL inside a
        // scan.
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
        // SQL receives %\%%, meaning a literal percent sign anywhere. If dobra lost the backslash,
        // the pattern would match each non-NULL name.
        QCOMPARE(
            nomes("SELECT nome FROM p WHERE dobra(nome) LIKE dobra(?) ESCAPE '\\'", {"%\\%%"}), QStringList{"50% OFF"});
        // Plain byte order would put the names starting with an accented capital after "zé", since
        // their first byte is above any ASCII letter.
        QCOMPARE(nomes("SELECT nome FROM p WHERE nome IS NOT NULL ORDER BY dobra(nome), nome"),
            (QStringList{"50% OFF", "Açúcar Cristal", "Álvaro", "Com CPF", "Ébano", "Maria", "zé"}));
        QVERIFY(c.scalar("SELECT dobra(NULL)").is_null());
        QCOMPARE(
            nomes("SELECT nome FROM p WHERE cpf_chave(cpf) = cpf_chave(?)", {"12345678909"}), QStringList{"Com CPF"});
    }
};

PDV_TEST_MAIN(TestTextoBusca)
#include "test_texto_busca.moc"
