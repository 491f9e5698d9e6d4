// The statement and purchase-history PDFs, read back with pdftotext.
#include "customers/customers_fixture.h"
#include "documents/pdf_layout.h"
#include "support/pdf_probe.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace pdv;
using namespace pdv::test;

// Exports customer PDFs through the controller of a CustomersFixture and checks the text, word
// boxes and files that come out. Each test seeds the database over its own connection and commits,
// then starts an export and waits on a QSignalSpy for the result, since the export finishes after
// the call has returned. Paths of finished files collect in the fixture's abertos list in export
// order, so an index there stands for one export. A spy must exist before the export it watches,
// and each result is awaited before the next export starts.
class TestClientesPdf : public QObject {
    Q_OBJECT

    static std::pair<bool, QString> wait_result(QSignalSpy& spy)
    {
        // QSignalSpy::wait counts just the emissions that come after it is called, so this must
        // follow the export call with no event loop run in between. After 60 s without a signal
        // the marker text makes the failed comparison readable.
        if (!spy.wait(60000))
            return {false, QStringLiteral("<sem sinal>")};
        return last_result(spy);
    }

private slots:
    void statement_totals_and_balance()
    {
        CustomersFixture f;
        f.cliente("José da Silva", Value(), -50.0);
        {
            auto c = f.conn();
            // Three rows: a debt of 150 and a payment of 100 in March 2024, and one from 2023 with
            // its type in lower case and its due date already in day/month/year form. The markup
            // and the ampersand in the first description must come out as plain characters, not as
            // formatting.
            c.execute("INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao, "
                      "data_vencimento) VALUES (1, '2024-03-05 14:30:00', 'DEBITO', 150, 'Compra <b>grande</b> & cia', "
                      "'2024-04-30'), (1, '2024-03-10 09:00:00', 'CREDITO', 100, 'Pagamento', NULL), "
                      "(1, '2023-01-10 09:00:00', 'credito', 5, 'Antigo', '30/04/2024')");
            c.commit();
        }
        // The file name takes its stamp from this clock: 2024-03-15 14:30:05 becomes
        // 20240315_143005.
        f.con->set_relogio([] { return QDateTime(QDate(2024, 3, 15), QTime(14, 30, 5)); });
        QSignalSpy res(f.con.get(), &ClientesController::operacaoConcluida);
        f.con->exportar_extrato_pdf(1, "MENSAL", 2024, 3, "José  da Silva & Cia.");
        QVERIFY(f.con->exportando());
        // In the file name each space turns into an underscore while & and the full stop drop out,
        // so the two spaces after José give two underscores and " & " gives two more.
        QCOMPARE(wait_result(res),
            std::make_pair(
                true, QString("Extrato salvo em Documentos:\nExtrato_José__da_Silva__Cia_20240315_143005.pdf")));
        // The busy flag is already down when the caller gets the result, so a new export may start
        // from there.
        QVERIFY(!f.con->exportando());
        QCOMPARE(f.abertos.size(), 1);
        const QString path = f.abertos.at(0);
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(f.dir.filePath("Documentos")).absoluteFilePath());
        const QString texto = pdf_text(path);
        // The March sums are 100 paid less 150 owed, which gives -50 for the period, the same as
        // the seeded balance. The stored date 2024-04-30 is printed as 30/04/2024, and the PDF
        // writes amounts with a decimal point.
        for (const char* s : {"Período: Mês: 03/2024", "DESCRIÇÃO", "Compra <b>grande</b> & cia",
                 "(Vencimento: 30/04/2024)", "DÍVIDA", "PAGTO", "Total de Pagamentos:", "R$ 100.00", "R$ 150.00",
                 "RESULTADO DO PERÍODO:", "R$ -50.00", "Saldo Atual Acumulado: R$ -50.00"})
            QVERIFY2(texto.contains(QString::fromUtf8(s)), s);
        QVERIFY(!texto.contains("Antigo"));
        QVERIFY(texto.simplified().contains(QString::fromUtf8("Extrato Financeiro: José da Silva & Cia.")));
        QCOMPARE(pdf_info(path).pages, 1);

        // The same second again: a new file beside the first, never over it.
        f.con->exportar_extrato_pdf(1, "TODOS", 0, 0, "José  da Silva & Cia.");
        const auto segundo = wait_result(res);
        QVERIFY(segundo.first);
        QVERIFY(segundo.second.endsWith("_20240315_143005_2.pdf"));
        const QString todos = pdf_text(f.abertos.at(1));
        QVERIFY(todos.contains("Período: Todo o Período"));
        QVERIFY(todos.contains("(Vencimento: 30/04/2024)\n") || todos.contains("Antigo"));
        QVERIFY(todos.contains("R$ 155.00")); // "credito" in lower case counts as a debt
        QVERIFY(QFileInfo::exists(path));
    }

    // A long description wraps inside its column: no word over TIPO or VALOR, nothing lost, no
    // two words over each other, nothing under 7 pt.
    void statement_long_description_stays_in_its_column()
    {
        CustomersFixture f;
        f.cliente("Cliente Longo", Value(), -80.0);
        // Forty short words, item01 to item40, give the text many places to wrap; the run of 70 X
        // has none and has to be cut inside the word.
        QStringList tokens;
        for (int i = 1; i <= 40; ++i)
            tokens << QString("item%1").arg(i, 2, 10, QChar('0'));
        const QString longa = QString(70, 'X');
        const QString descricao = "Parcela " + tokens.join(' ') + " " + longa;
        {
            auto c = f.conn();
            c.execute("INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao, "
                      "data_vencimento) VALUES (1, '2024-03-05 14:30:00', 'DEBITO', 80, ?, '2024-04-30')",
                {descricao.toStdString()});
            c.commit();
        }
        QSignalSpy res(f.con.get(), &ClientesController::operacaoConcluida);
        f.con->exportar_extrato_pdf(1, "TODOS", 0, 0, "Cliente Longo");
        QVERIFY(wait_result(res).first);
        const auto words = pdf_words(f.abertos.at(0));
        const PdfWord* tipo = find_word(words, "TIPO");
        const PdfWord* divida = find_word(words, QString::fromUtf8("DÍVIDA"));
        const PdfWord* valor = find_word(words, "VALOR");
        const PdfWord* data = find_word(words, "05/03/2024");
        QVERIFY(tipo && divida && valor && data);
        // The table's left edge is the date's less its 6 pt padding; DATA and DESCRIÇÃO take 120 mm.
        const double fim_descricao = data->x0 - 6 + 120 * 72 / 25.4;
        QString pedacos;
        for (const PdfWord& w : words) {
            QVERIFY2(w.y1 - w.y0 >= 7, qPrintable(w.text));
            const bool da_descricao = tokens.contains(w.text) || w.text.startsWith('X') || w.text == "Parcela";
            if (da_descricao) {
                // 120 mm is 120 * 72 / 25.4, about 340.2 pt. Taking the smallest of the column's
                // end and the three left edges keeps the test strict whichever of them lies
                // furthest left.
                QVERIFY2(w.x1 < std::min({fim_descricao, tipo->x0, divida->x0, valor->x0}), qPrintable(w.text));
                if (w.text.startsWith('X'))
                    pedacos += w.text;
            }
            // Word boxes include the font's whole ascent and descent, a little taller than the 12 pt
            // leading: lines one under the other touch by under 2 pt; a word drawn over another overlaps more.
            for (const PdfWord& o : words) {
                if (&o == &w || o.page != w.page)
                    continue;
                // Width shared by the two boxes, negative when there is a gap: 10 to 50 against 40
                // to 80 gives 10, against 60 to 80 gives -10. The next line does the same for
                // height.
                const double dx = std::min(w.x1, o.x1) - std::max(w.x0, o.x0);
                const double dy = std::min(w.y1, o.y1) - std::max(w.y0, o.y0);
                QVERIFY2(dx <= 0 || dy <= 2, qPrintable(w.text + " / " + o.text));
            }
        }
        for (const QString& t : tokens)
            QVERIFY2(find_word(words, t), qPrintable(t));
        QCOMPARE(pedacos, longa);
    }

    // A real customer's papers: a long name with accents, long product names, weighed goods and
    // five-digit amounts. Nothing is drawn over another word or past the 15 mm margins, and
    // amounts and dates read whole.
    void real_texts_stay_in_their_cells()
    {
        CustomersFixture f;
        const QString nome = "José Antônio Albuquerque de Vasconcelos Figueiredo";
        // The balance agrees with the history below: 8393.78 - 20739.45 = -12345.67.
        f.cliente(nome, Value(), -12345.67);
        {
            auto c = f.conn();
            c.execute(
                "INSERT INTO produtos (id, nome, preco) VALUES "
                "(1, 'Televisor Inteligente de Oitenta e Cinco Polegadas com Resolução Ultra e Som Surround "
                "de Cinema', 9999.99), (2, 'Queijo Minas Padrão Fatiado Artesanal da Serra da Mantiqueira', 59.9)");
            // The first total is the sum of its items: 2 * 9999.99 = 19999.98 and 12.345 * 59.9 =
            // 739.47 rounded, together 20739.45.
            c.execute("INSERT INTO vendas (id, data_venda, total, cliente_id, status) VALUES "
                      "(1, '2024-03-10 10:20:00', 20739.45, 1, 'CONCLUIDA'), "
                      "(2, '2024-03-11 11:00:00', 12.5, 1, 'CANCELADA')");
            c.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) VALUES "
                      "(1, 1, 2, 9999.99, 19999.98), (1, 2, 12.345, 59.9, 739.47), (2, 2, 0.2, 59.9, 12.5)");
            c.execute("INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao, "
                      "data_vencimento) VALUES (1, '2024-03-10 10:20:00', 'DEBITO', 20739.45, "
                      "'Compra a prazo de Televisor Inteligente de Oitenta e Cinco Polegadas e Queijo Minas', "
                      "'2024-04-10'), (1, '2024-03-12 09:00:00', 'CREDITO', 8393.78, 'Pagamento parcial', NULL)");
            c.commit();
        }
        QSignalSpy res(f.con.get(), &ClientesController::operacaoConcluida);
        f.con->exportar_historico_vendas_pdf(1, nome);
        QVERIFY(wait_result(res).first);
        f.con->exportar_extrato_pdf(1, "TODOS", 0, 0, nome);
        QVERIFY(wait_result(res).first);
        QCOMPARE(f.abertos.size(), 2);
        // Texts that must be found unbroken, in the order of the exports: purchase history first,
        // then statement.
        const QList<QStringList> inteiras{
            {"Total Compra: R$ 20739.45", "R$ 19999.98", "R$ 739.47", "12.345", "Subtotal", "Produto"},
            {"R$ 20739.45", "R$ 8393.78", "10/03/2024", "DESCRIÇÃO", "DÍVIDA", "PAGTO"}};
        for (int i = 0; i < 2; ++i) {
            const QStringList problemas = pdf_layout_problems(f.abertos.at(i), pdf_mm(15), inteiras.at(i));
            QVERIFY2(problemas.isEmpty(), qPrintable(f.abertos.at(i) + ":\n" + problemas.join('\n')));
        }
    }

    // Each refusal still ends in the signal, with false and a message, and must leave no file
    // behind.
    void statement_refusals()
    {
        CustomersFixture f;
        f.cliente("Maria");
        QSignalSpy res(f.con.get(), &ClientesController::operacaoConcluida);
        f.con->exportar_extrato_pdf(1, "TODOS", 0, 0, "Maria");
        QCOMPARE(wait_result(res), std::make_pair(false, QString("Não há dados para exportar neste período.")));
        {
            auto c = f.conn();
            c.execute("INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao) VALUES "
                      "(1, '2024-03-05 14:30:00', 'DEBITO', 10, 'x')");
            c.commit();
        }
        f.con->exportar_extrato_pdf(1, "ANUAL", 2023, 0, "Maria");
        QCOMPARE(wait_result(res), std::make_pair(false, QString("Não há dados para exportar neste período.")));
        // A ledger entry is not a purchase: with no row in vendas the history has nothing to
        // print.
        f.con->exportar_historico_vendas_pdf(1, "Maria");
        QCOMPARE(wait_result(res), std::make_pair(false, QString("Nenhuma compra encontrada para este cliente.")));
        QVERIFY(f.abertos.isEmpty());
        // entryList gives an empty list for a folder that doesn't exist too, so the check holds
        // whether or not the folder was made.
        QVERIFY(QDir(f.dir.filePath("Documentos")).entryList(QDir::Files).isEmpty());
    }

    // Many sales: every page after the first begins with a whole sale, and each sale's items sit
    // on the page of its header.
    void purchase_history_keeps_each_sale_whole()
    {
        CustomersFixture f;
        f.cliente("Ana Paula");
        {
            auto c = f.conn();
            c.execute("INSERT INTO produtos (id, nome, preco) VALUES (1, 'Feijão', 8), (2, 'Queijo', 40)");
            // Days run as 1 + v % 28, from 01 to 28, so each date is valid; sale 28 falls on the
            // 1st. Totals are v * 1.5, which makes the last one 60.00.
            for (int v = 1; v <= 40; ++v) {
                c.execute("INSERT INTO vendas (id, data_venda, total, cliente_id, status) VALUES (?, ?, ?, 1, ?)",
                    {v,
                        QString("2024-03-%1 10:%2:00")
                            .arg(1 + v % 28, 2, 10, QChar('0'))
                            .arg(v % 60, 2, 10, QChar('0'))
                            .toStdString(),
                        v * 1.5, v == 3 ? "CANCELADA" : "CONCLUIDA"});
                // One to four items per sale, 100 in all, so sales differ in height and page
                // breaks fall at uneven places.
                for (int i = 0; i < 1 + v % 4; ++i)
                    c.execute("INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) "
                              "VALUES (?, ?, ?, 8, ?)",
                        {v, 1 + i % 2, i == 1 ? Value(1.5) : Value(2), 12.5});
            }
            c.commit();
        }
        QSignalSpy res(f.con.get(), &ClientesController::operacaoConcluida);
        f.con->exportar_historico_vendas_pdf(1, "Ana  Paula & Cia.");
        const auto r = wait_result(res);
        QVERIFY2(r.first, qPrintable(r.second));
        // The clock isn't fixed here, so the stamp is matched by its shape. Unlike the statement,
        // this export drops the spaces from the name as well, which leaves AnaPaulaCia.
        QVERIFY(QRegularExpression("^Histórico exportado com sucesso:\nCompras_AnaPaulaCia_\\d{8}_\\d{6}\\.pdf$")
                    .match(r.second)
                    .hasMatch());
        const QString path = f.abertos.value(0);
        const int pages = pdf_info(path).pages;
        QVERIFY(pages >= 3);
        QSet<QString> vistas;
        for (int p = 1; p <= pages; ++p) {
            const QString t = pdf_text(path, p);
            const QStringList linhas = t.split('\n', Qt::SkipEmptyParts);
            if (p > 1)
                QVERIFY2(linhas.value(0).startsWith("Venda #"), qPrintable(linhas.value(0)));
            // Every header on the page is followed by its items' header on the same page.
            const int cabecalhos = t.count(QRegularExpression("Venda #\\d+ - "));
            // Every sale prints one column heading with "Produto", and neither product name
            // contains the word, so equal counts mean no sale header is cut off from its table.
            QCOMPARE(t.count("Produto"), cabecalhos);
            auto it = QRegularExpression("Venda #(\\d+) - ").globalMatch(t);
            while (it.hasNext())
                vistas.insert(it.next().captured(1));
        }
        QCOMPARE(vistas.size(), 40);
        const QString tudo = pdf_text(path);
        QVERIFY(tudo.contains("Total Compra: R$ 60.00"));
        QVERIFY(tudo.contains("(CANCELADA)"));
        QVERIFY(tudo.contains("1.5"));
        QVERIFY(tudo.contains("R$ 12.50"));
        QVERIFY(tudo.simplified().contains("Histórico de Compras: Ana Paula & Cia."));
    }
};

// The class is declared in this .cpp, so its moc output has to be included after it, or Q_OBJECT
// would not link.
PDV_TEST_MAIN(TestClientesPdf)
#include "test_clientes_pdf.moc"
