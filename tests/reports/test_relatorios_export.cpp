// Report files: the exact bytes of each CSV type, and each PDF type read back with pdftotext and
// pdfinfo (orientation, title, period line, sections, footer), written whole or not at all.
#include "support/pdf_probe.h"
#include "support/test_support.h"

#include "reports/reports_fixture.h"
#include "reports/report_text.h"

#include <QFile>
#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

namespace {

// Result of one export as operacaoConcluida reports it. The defaults count as a failure with no
// message, so an export that never answers fails a test's ok check instead of passing unnoticed.
struct Saida {
    bool ok = false;
    QString mensagem;
};

// Runs one export from request to answer and hands back the first operacaoConcluida. The default
// period is the two days that the expected rows and period lines below are written for, so a test
// that needs an empty period passes its own dates.
Saida exportar(Loja& loja, const QString& tipo, const QString& formato, bool paisagem = false,
    const QString& inicio = "09/03/2024", const QString& fim = "10/03/2024")
{
    // The spy is connected before the request, because a signal emitted during the call itself
    // would otherwise be lost.
    QSignalSpy spy(loja.con.get(), &RelatoriosController::operacaoConcluida);
    loja.con->exportar_relatorio_personalizado(tipo, inicio, fim, formato, paisagem);
    // wait() reports just a signal that arrives while it runs. The isEmpty() check still accepts
    // one recorded before it, so only an export without any answer returns the default failure.
    if (!spy.wait(60000) && spy.isEmpty())
        return {};
    // Argument 0 of the signal is the success flag and argument 1 the message for the user.
    return {spy.at(0).at(0).toBool(), spy.at(0).at(1).toString()};
}

// Returns the raw bytes, without text mode, so line endings and the byte order mark are compared
// as written. A file that cannot be opened gives an empty array, which never equals what linhas()
// builds.
QByteArray ler(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds the expected CSV content: each string becomes one line ended by CR LF, the last one
// included, and an empty string becomes a blank line. Accents pass through as the bytes of the
// source literal.
QByteArray linhas(std::initializer_list<const char*> ls)
{
    // UTF-8 byte order mark, expected once at the start of each CSV file.
    QByteArray out("\xEF\xBB\xBF");
    for (const char* l : ls)
        out += QByteArray(l) + "\r\n";
    return out;
}

} // namespace

// Exports through a real RelatoriosController and checks what lands in the shop's output folder.
// Each test that exports builds its own Loja, so files, opened paths and database changes don't
// carry over from one row to the next.
class TestRelatoriosExport : public QObject {
    Q_OBJECT

private slots:
    // One row for each report type: the type as the controller receives it, the file name and the
    // whole content. In the names spaces become underscores while accents and parentheses stay,
    // and the stamp is the fixture's fixed 10/03/2024 14:05.
    void csv_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("arquivo");
        QTest::addColumn<QByteArray>("bytes");
        // Shared by the first two rows, since the CSV of "Gerencial (Completo)" is the same sales
        // list as "Vendas Detalhadas". The cancelled sale is listed with its status, and amounts
        // carry a decimal comma even when whole: 30,0.
        const QByteArray vendas = linhas({"ID Venda;Data;Cliente;Operador;Total;Desconto;Status",
            "1;2024-03-10 09:10:00;Maria Souza;Ana Admin;30,0;0,0;CONCLUIDA",
            "2;2024-03-10 09:50:00;Consumidor;Sistema;16,0;1,5;CONCLUIDA",
            "3;2024-03-10 11:00:00;Maria Souza;Ana Admin;100,0;0,0;CANCELADA"});
        QTest::newRow("gerencial") << "Gerencial (Completo)"
                                   << "Relatorio_CSV_Gerencial_(Completo)_10032024_1405.csv" << vendas;
        QTest::newRow("vendas") << "Vendas Detalhadas"
                                << "Relatorio_CSV_Vendas_Detalhadas_10032024_1405.csv" << vendas;
        // The last column is quantity times price: 10 x 5,0 = 50,0, 2,5 x 8,0 = 20,0, and a
        // negative stock of -1 x 2,0 gives -2,0. Whole quantities have no decimals. The name that
        // contains the separator is quoted, so it stays one field.
        QTest::newRow("estoque") << "Estoque Completo"
                                 << "Relatorio_CSV_Estoque_Completo_10032024_1405.csv"
                                 << linhas({"ID;Produto;Código Barras;Estoque Atual;Preço Venda;Valor Total Estoque",
                                        "1;Arroz;789;10;5,0;50,0", "2;Feijao;;2,5;8,0;20,0", "4;Sal;;-1;2,0;-2,0",
                                        "5;\"Oleo; Soja\";;3;7,0;21,0"});
        // The rows run from the largest debt to the smallest, not by ID. A name starting with "="
        // gets an apostrophe in front, so a spreadsheet shows it as text instead of running a
        // formula, and it is quoted as well because it contains a semicolon.
        QTest::newRow("clientes") << "Clientes e Dívidas"
                                  << "Relatorio_CSV_Clientes_e_Dívidas_10032024_1405.csv"
                                  << linhas({"ID;Nome;CPF;Telefone;Saldo Devedor", "1;Maria Souza;111;9999;-50,0",
                                         "4;\"'=SOMA(1;2)\";444;;-30,0", "3;Ana Vence Hoje;;;-20,0"});
        // Two tables in one file, parted by a blank line. The session still open has an empty
        // closing time, "-" as closing operator and a plain 0 in the last column. It opened at
        // 23:59:59 on 09/03, inside the first day of the period.
        QTest::newRow("caixa")
            << "Movimento de Caixa (Auditoria)"
            << "Relatorio_CSV_Movimento_de_Caixa_(Auditoria)_10032024_1405.csv"
            << linhas({"--- SESSOES DE CAIXA ---",
                   "ID;Abertura;Fechamento;Op Abertura;Op Fechamento;Fundo;Vendas (Sist);Informado;Quebra",
                   "1;2024-03-10 08:00:00;2024-03-10 18:00:00;Ana Admin;Olga Operadora;100,0;90,0;100,0;10,0",
                   "2;2024-03-09 23:59:59;;Sist;-;50,0;0,0;0,0;0", "", "--- MOVIMENTACOES (SANGRIA/SUPRIMENTO) ---",
                   "Sessão ID;Data/Hora;Tipo;Valor;Motivo;Autorizado Por",
                   "1;2024-03-10 10:00:00;SANGRIA;20,0;\"Troco; banco\";Ana Admin",
                   "2;2024-03-10 09:00:00;SUPRIMENTO;30,0;;Admin"});
        // Empty fields keep their separators: the first supplier has just an ID and a name, yet
        // its line holds the same seven semicolons as the header, so the columns stay aligned.
        QTest::newRow("fornecedores")
            << "Lista de Fornecedores"
            << "Relatorio_CSV_Lista_de_Fornecedores_10032024_1405.csv"
            << linhas({"ID;Nome Fantasia;Razão Social;CNPJ;Telefone;E-mail;Contato;Cidade", "1;Distribuidora Sul;;;;;;",
                   "2;Atacado Norte;Norte LTDA;12.345/0001-99;(11) 5555-0000;contato@norte.com;Pedro;Campinas"});
    }
    // Checks one export from four sides: the message, the bytes on disk, the path handed over for
    // opening and the number of files in the folder.
    void csv()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, arquivo);
        QFETCH(QByteArray, bytes);
        Loja loja;
        const Saida s = exportar(loja, tipo, "csv");
        QVERIFY2(s.ok, qPrintable(s.mensagem));
        // The message gives the bare file name, while the path that is opened further down is the
        // full one.
        QCOMPARE(s.mensagem, "CSV gerado com sucesso!\nSalvo em: " + arquivo);
        const QString caminho = QDir(loja.saida).filePath(arquivo);
        QCOMPARE(ler(caminho), bytes);
        // Comparing the whole list also proves that the file was opened once and not twice.
        QCOMPARE(loja.abertos, QStringList({caminho}));
        // A second file, such as a temporary one left beside the report, would make this 2.
        QCOMPARE(QDir(loja.saida).entryList(QDir::Files).size(), 1);
    }

    // Numbers as a pt-BR spreadsheet reads them: a decimal comma in every amount and quantity,
    // no binary noise of sums, the shortest form otherwise.
    void numeros_csv_data()
    {
        // Each row gives one double and its two spellings: csv with a decimal comma, exibicao with
        // a dot as the screen and the PDF use it.
        QTest::addColumn<double>("valor");
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("exibicao");
        QTest::newRow("estoque fracionado") << 1.234 << "1,234"
                                            << "1.234";
        QTest::newRow("ruído de soma") << 548.0999999999999 << "548,1"
                                       << "548.1";
        // In binary this sum is 0.30000000000000004, so a plain full-precision conversion would
        // print the tail.
        QTest::newRow("0,1 + 0,2") << (0.1 + 0.2) << "0,3"
                                   << "0.3";
        QTest::newRow("quantidade do ranking") << 5.156000000000001 << "5,156"
                                               << "5.156";
        QTest::newRow("total do top 10") << 27.284999999999993 << "27,285"
                                         << "27.285";
        // The two spellings part here: the CSV marks a real number by keeping ",0", while the
        // stock text drops the empty decimals.
        QTest::newRow("inteiro real") << 100.0 << "100,0"
                                      << "100";
        QTest::newRow("negativo") << -150.0 << "-150,0"
                                  << "-150";
        QTest::newRow("meio") << 25.5 << "25,5"
                              << "25.5";
        // Neither form groups the thousands, so the comma or dot in the text is the decimal mark.
        QTest::newRow("milhão") << 1234567.891 << "1234567,891"
                                << "1234567.891";
        // The two forms differ for tiny values as well: the CSV switches to an exponent, and the
        // stock text rounds to 0.
        QTest::newRow("minúsculo") << 1e-05 << "1e-05"
                                   << "0";
    }
    // Calls the two formatters directly, without a shop or a file.
    void numeros_csv()
    {
        QFETCH(double, valor);
        QFETCH(QString, csv);
        QFETCH(QString, exibicao);
        QCOMPARE(relatorios::valor_virgula(Value(valor)), csv);
        QCOMPARE(relatorios::estoque_texto(Value(valor)), exibicao);
        // An integer Value stays without decimals, unlike the double 100.0, which gives "100,0".
        // The stored type therefore decides the spelling, and turning an integer into a double on
        // the way would change the file.
        QCOMPARE(relatorios::valor_virgula(Value(7LL)), QString("7"));
    }

    // A cash report without sessions: both markers and headers, no movement.
    void csv_caixa_sem_sessoes()
    {
        Loja loja;
        // A period in 2020 holds none of the fixture's sessions. The export must still succeed,
        // because an empty report is not an error.
        const Saida s = exportar(loja, "Movimento de Caixa (Auditoria)", "csv", false, "01/01/2020", "02/01/2020");
        QVERIFY(s.ok);
        QCOMPARE(ler(QDir(loja.saida).filePath("Relatorio_CSV_Movimento_de_Caixa_(Auditoria)_10032024_1405.csv")),
            linhas({"--- SESSOES DE CAIXA ---",
                "ID;Abertura;Fechamento;Op Abertura;Op Fechamento;Fundo;Vendas (Sist);Informado;Quebra", "",
                "--- MOVIMENTACOES (SANGRIA/SUPRIMENTO) ---", "Sessão ID;Data/Hora;Tipo;Valor;Motivo;Autorizado Por"}));
    }

    // A missing output folder or a failing query: the error, no file and nothing opened.
    void falhas()
    {
        // Three failures in one shop, followed by one check that none of them left anything
        // behind. The order matters: the folder has to be valid again before the query failure is
        // tried.
        Loja loja;
        const QString saida = loja.saida;
        // The shop's controller is already built, so this also relies on the output folder being
        // looked up at the time of each export.
        loja.saida = saida + "/nao-existe";
        Saida s = exportar(loja, "Estoque Completo", "csv");
        QVERIFY(!s.ok);
        QVERIFY(s.mensagem.startsWith("Erro ao gerar CSV: "));
        s = exportar(loja, "Estoque Completo", "pdf");
        QVERIFY(!s.ok);
        QVERIFY(s.mensagem.startsWith("Erro ao gerar PDF: "));
        // With the real folder back, the next failure can come just from the database, and the
        // final check looks at the folder where a report would have been written.
        loja.saida = saida;
        Connection c(loja.db_path.toStdString());
        // The table is dropped over a separate connection, closed before the export starts. The
        // management report needs it for the debtors' sections.
        c.execute("DROP TABLE historico_financeiro");
        c.close();
        s = exportar(loja, "Gerencial (Completo)", "pdf");
        QVERIFY(!s.ok);
        // The table's name in the message shows that the database error reached the user, and
        // tells this failure apart from the missing folder above.
        QVERIFY2(s.mensagem.startsWith("Erro ao gerar PDF: ") && s.mensagem.contains("historico_financeiro"),
            qPrintable(s.mensagem));
        // Hidden files are listed too, so a partial file under a dotted name would also be found.
        QVERIFY(QDir(loja.saida).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(loja.abertos.isEmpty());
    }

    // paisagem is the orientation asked for and deitado the one expected, because the two can
    // differ. periodo says whether the period line is expected, and textos are fragments to find
    // in the extracted text.
    void pdf_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("formato");
        QTest::addColumn<bool>("paisagem");
        QTest::addColumn<bool>("deitado");
        QTest::addColumn<bool>("periodo");
        QTest::addColumn<QStringList>("textos");
        // The cancelled sale of 100 stays out of the summary: 30 + 16 = 46.00, and over two sales
        // the average is 23.00. Amounts in the PDFs use a dot, unlike the CSV.
        QTest::newRow("gerencial") << "Gerencial (Completo)"
                                   << "pdf" << false << false << true
                                   << QStringList({"Resumo Geral", "R$ 46.00", "R$ 23.00",
                                          "Top 10 Produtos Mais Vendidos", "Feijao",
                                          "Melhores Clientes (Vendas no Período)", "Carteira de Devedores (Geral)",
                                          "R$ -50.00", "EM ATRASO (Contas Vencidas)", "01/03/2024"});
        // The format is in capitals here and must still give a PDF. The cancelled sale appears in
        // the list, marked as such, but the total remains 46.00.
        QTest::newRow("vendas paisagem") << "Vendas Detalhadas"
                                         << "PDF" << true << true << true
                                         << QStringList({"Extrato Detalhado de Vendas", "10/03 09:10",
                                                "Consumidor Final", "Maria Souza (CANCELADA)", "TOTAL:", "R$ 46.00"});
        // An empty format also gives a PDF. The total is the sum of the CSV's last column: 50 + 20
        // - 2 + 21 = 89.00. Stock is reported as it stands now, so no period line is expected.
        QTest::newRow("estoque") << "Estoque Completo"
                                 << "" << false << false << false
                                 << QStringList(
                                        {"Posição de Estoque Atual", "TOTAL GERAL:", "R$ 89.00", "2.5", "R$ -2.00"});
        // The formula-like name is expected here without the CSV's apostrophe, which has a purpose
        // only in a spreadsheet.
        QTest::newRow("clientes") << "Clientes e Dívidas"
                                  << "pdf" << false << false << true
                                  << QStringList({"Carteira de Devedores (Geral)", "=SOMA(1;2)",
                                         "Vencimento Mais Antigo", "R$ 30.00"});
        // Portrait is asked for and landscape expected: this report is laid out sideways whatever
        // the request says.
        QTest::newRow("caixa sempre deitado")
            << "Movimento de Caixa (Auditoria)"
            << "pdf" << false << true << true
            << QStringList({"Resumo de Sessões de Caixa", "10.00", "Detalhamento de Sangrias e Suprimentos",
                   "Troco; banco", "Admin", "SUPRIMENTO"});
        QTest::newRow("fornecedores") << "Lista de Fornecedores"
                                      << "pdf" << false << false << false
                                      << QStringList(
                                             {"Lista de Fornecedores Cadastrados", "Atacado Norte", "Campinas"});
    }
    // Exports one type and reads the file back through the probe helpers, so the test judges the
    // finished document and not the calls that drew it.
    void pdf()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, formato);
        QFETCH(bool, paisagem);
        QFETCH(bool, deitado);
        QFETCH(bool, periodo);
        QFETCH(QStringList, textos);
        Loja loja;
        const Saida s = exportar(loja, tipo, formato, paisagem);
        QVERIFY2(s.ok, qPrintable(s.mensagem));
        // A PDF's name has no format part, while a CSV's has "CSV_" after the prefix. "Vendas
        // Detalhadas" gives Relatorio_Vendas_Detalhadas_10032024_1405.pdf.
        const QString nome = "Relatorio_" + *RelatoriosController::radical_arquivo(tipo) + "_10032024_1405.pdf";
        QCOMPARE(s.mensagem, "PDF gerado com sucesso!\nSalvo em: " + nome);
        const QString caminho = QDir(loja.saida).filePath(nome);
        QCOMPARE(loja.abertos, QStringList({caminho}));
        const PdfInfo info = pdf_info(caminho);
        QVERIFY(info.pages >= 1);
        // The orientation is read from the page size: wider than high means landscape. Comparing
        // with deitado fails in both directions.
        QCOMPARE(info.width > info.height, deitado);
        QString texto = pdf_text(caminho);
        // Non-breaking spaces become plain ones, so that fragments such as "R$ 46.00" match
        // whichever kind the extracted text contains.
        texto.replace(QChar(0x00A0), ' ');
        QVERIFY2(texto.contains("Relatório: " + tipo), qPrintable(texto));
        // Compared and not just verified, so a period line on a report that should have none fails
        // as well.
        QCOMPARE(texto.contains("Período: 09/03/2024 a 10/03/2024"), periodo);
        QVERIFY2(texto.contains("Gerado automaticamente em: 10/03/2024 às 14:05"), qPrintable(texto));
        for (const QString& t : textos)
            QVERIFY2(texto.contains(t), qPrintable(t + "\n---\n" + texto));
    }

    // A real shop's texts in every report type: long names with accents, 100-character reasons, a
    // long city, five-digit amounts. Nothing is drawn over another word or past the 10 mm
    // margins, amounts, dates and header words read whole, and every word of the long texts is
    // there (a long text wraps within its cell).
    void pdf_textos_reais_data()
    {
        // inteiras must each be readable in one piece on the page. textos may wrap inside their
        // cell and are therefore looked up word by word.
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QStringList>("inteiras");
        QTest::addColumn<QStringList>("textos");
        QTest::newRow("gerencial") << "Gerencial (Completo)"
                                   << QStringList{"Qtd Vendas", "Faturamento Total", "Ticket Médio", "R$ 19999.98",
                                          "R$ -12345.67", "15/02/2024", "Vencimento Mais Antigo", "Total Comprado"}
                                   << QStringList{
                                          "Televisor Inteligente de Oitenta e Cinco Polegadas com Resolução Ultra",
                                          "José Antônio Albuquerque de Vasconcelos Figueiredo"};
        QTest::newRow("vendas") << "Vendas Detalhadas" << QStringList{"10/03 10:20", "R$ 19999.98", "Data/Hora"}
                                << QStringList{
                                       "Maria Conceição Nogueira Bittencourt da Silva Ramos de Albuquerque Figueiredo",
                                       "(CANCELADA)"};
        QTest::newRow("estoque") << "Estoque Completo"
                                 << QStringList{"Valor Total (Venda)", "12.345", "R$ 69999.93", "TOTAL GERAL:"}
                                 << QStringList{"Sabão em Pó Concentrado Lavanda e Flores do Campo Edição Especial de "
                                                "Verão Embalagem Econômica 1,6 kg"};
        QTest::newRow("clientes") << "Clientes e Dívidas" << QStringList{"R$ -12345.67", "R$ -1500.00", "15/02/2024"}
                                  << QStringList{"José Antônio Albuquerque de Vasconcelos Figueiredo"};
        // The widest table has the most to keep whole: its headings, a negative difference,
        // five-digit amounts and a date with its time. The long reason and the authoriser's name
        // are free to wrap.
        QTest::newRow("caixa") << "Movimento de Caixa (Auditoria)"
                               << QStringList{"Fundo", "Calc", "(R$)", "21234.56", "-5.44", "Data/Hora", "Autorizou",
                                      "R$ 15000.00", "10/03 12:00"}
                               << QStringList{"Recolhimento de valores para depósito no banco da esquina, conferido "
                                              "pela gerência e pelo caixa hoje",
                                      "Maria Aparecida Conceição Ramos"};
        QTest::newRow("fornecedores") << "Lista de Fornecedores"
                                      << QStringList{"(12) 99876-5432", "Fornecedor", "Telefone", "Contato"}
                                      << QStringList{"Distribuidora de Alimentos Vale do Paraíba Ltda",
                                             "Sebastião Gonçalves Figueiredo", "São José dos Campos"};
    }
    void pdf_textos_reais()
    {
        QFETCH(QString, tipo);
        QFETCH(QStringList, inteiras);
        QFETCH(QStringList, textos);
        // The realistic data set replaces the small one, whose short texts would fit any layout.
        Loja loja(Loja::Dados::Realista);
        const Saida s = exportar(loja, tipo, "pdf");
        QVERIFY2(s.ok, qPrintable(s.mensagem));
        const QString caminho = loja.abertos.value(0);
        // The probe gets the margin converted from 10 mm and the texts that must stay whole. It
        // returns one line for each problem, so a failure lists them all together.
        const QStringList problemas = pdf_layout_problems(caminho, pdf_mm(10), inteiras);
        QVERIFY2(problemas.isEmpty(), qPrintable(problemas.join('\n')));
        const auto words = pdf_words(caminho);
        // Splitting at spaces is what allows wrapping: the words may sit on different lines, but a
        // missing or cut one is reported with the text it belongs to.
        for (const QString& t : textos)
            for (const QString& palavra : t.split(' '))
                QVERIFY2(find_word(words, palavra), qPrintable(palavra + " of " + t));
        if (tipo.contains("Caixa")) {
            // The session table keeps the operator's first 10 characters; the full name is the
            // authoriser's of one movement.
            int assis = 0;
            // Counts the surname over the whole document. 0 would mean that the authoriser's full
            // name was cut, and 2 or more that the session table had stopped shortening its
            // operators.
            for (const PdfWord& w : words)
                assis += w.text == "Assis";
            QCOMPARE(assis, 1);
        }
    }

    // A day without sales: the summary shows zeros and the product section its message.
    // The customers' PDF: every heading text whole inside its column, overdue dates with their
    // year, and the shop's logo above the title when one is given.
    void pdf_colunas_datas_e_logo()
    {
        Loja loja;
        // The logo is saved one level above the output folder, so it never mixes with the report
        // files.
        loja.logo = QDir(loja.saida).filePath("../logo.png");
        // A plain blue image can be recognised from a single pixel of the rendered page.
        QImage img(300, 100, QImage::Format_RGB32);
        img.fill(QColor("#0000FF"));
        QVERIFY(img.save(loja.logo));
        const Saida s = exportar(loja, "Clientes e Dívidas", "pdf");
        QVERIFY2(s.ok, qPrintable(s.mensagem));
        const QString caminho = QDir(loja.saida).filePath("Relatorio_Clientes_e_Dívidas_10032024_1405.pdf");
        const auto words = pdf_words(caminho);
        // find_word returns a pointer into words, or null when the word is absent. The list must
        // therefore outlive these pointers, which are used until the end of the test.
        const PdfWord* antigo = find_word(words, "Antigo");
        const PdfWord* saldo = find_word(words, "Saldo");
        QVERIFY(antigo && saldo);
        // The end of one heading must lie more than 6 units left of the next column's heading, so
        // the two neither touch nor overlap.
        QVERIFY2(antigo->x1 < saldo->x0 - 6, qPrintable(QString("%1 / %2").arg(antigo->x1).arg(saldo->x0)));
        bool com_ano = false;
        for (const PdfWord& w : words) {
            com_ano = com_ano || QRegularExpression("^\\d{2}/\\d{2}/\\d{4}$").match(w.text).hasMatch();
        }
        QVERIFY(com_ano);
        const PdfWord* titulo = find_word(words, "Relatório:");
        // The title has to start below 40 to leave room for the logo. This also keeps the pixel
        // row read next, 20 above the title, inside the page.
        QVERIFY(titulo && titulo->y0 > 40);
        const QImage pagina = pdf_page_image(caminho, 1);
        // Word positions serve directly as pixel positions, so the page image must be rendered at
        // one pixel for each unit of the word list. A different scale would sample the wrong spot.
        const QColor cor = pagina.pixelColor(40, int(titulo->y0) - 20);
        // The limits leave room for scaling and smoothing of the image, yet white paper fails them
        // because its red is 255.
        QVERIFY2(cor.blue() > 200 && cor.red() < 80, qPrintable(cor.name()));

        // Without a logo the title is the first thing on the page.
        loja.logo.clear();
        // The clock is fixed, so this export has the same name and replaces the first file. The
        // first word list is already in memory and unaffected.
        QVERIFY(exportar(loja, "Clientes e Dívidas", "pdf").ok);
        // A second list, not a reassignment of the first: titulo still points into words and is
        // compared below.
        const auto sem = pdf_words(caminho);
        const PdfWord* titulo_sem = find_word(sem, "Relatório:");
        QVERIFY(titulo_sem && titulo_sem->y0 < titulo->y0 - 30);
    }

    // A period of one day, with equal start and end, in which nothing was sold. The export
    // succeeds, with zero amounts and a message in place of the product table.
    void pdf_periodo_vazio()
    {
        Loja loja;
        const Saida s = exportar(loja, "Gerencial (Completo)", "pdf", false, "01/01/2020", "01/01/2020");
        QVERIFY(s.ok);
        const QString texto = pdf_text(QDir(loja.saida).filePath("Relatorio_Gerencial_(Completo)_10032024_1405.pdf"));
        QVERIFY(texto.contains("Sem dados de produtos no período."));
        QVERIFY(texto.contains("R$ 0.00"));
        // Looks for the customers' heading directly followed by a line starting with "Cliente",
        // the first column title. The table must not be drawn when it would have no rows.
        QVERIFY(!texto.contains("Melhores Clientes (Vendas no Período)\nCliente"));
    }

    // One export at a time: a second request while one runs is refused.
    void uma_exportacao_por_vez()
    {
        // Both requests are made without returning to the event loop in between, so the second one
        // meets the first still running.
        Loja loja;
        QSignalSpy spy(loja.con.get(), &RelatoriosController::operacaoConcluida);
        loja.con->exportar_relatorio_personalizado("Estoque Completo", "01/03/2024", "10/03/2024", "pdf", false);
        loja.con->exportar_relatorio_personalizado("Estoque Completo", "01/03/2024", "10/03/2024", "csv", false);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 60000);
        // The refusal is announced first although it was asked for second, because it doesn't wait
        // for the running export.
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QVERIFY(spy.at(0).at(1).toString().contains("já está sendo gerado"));
        // The refused request must not disturb the first one, which still ends well. Afterwards
        // the busy flag is down and a new export could start.
        QCOMPARE(spy.at(1).at(0).toBool(), true);
        QVERIFY(!loja.con->exportando());
    }
};

// The class declares Q_OBJECT in a .cpp file, so the generated moc code is included after it.
// Without that include its meta-object would be undefined at link time.
PDV_TEST_MAIN(TestRelatoriosExport)
#include "test_relatorios_export.moc"
