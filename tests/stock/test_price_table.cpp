// The price table: its layout model (columns, widths, bands, shaded rows), money and stock texts,
// the PDF read back (header on every page), the picture export's width and the refusal of an
// oversized one; and the product history export, with its values escaped.
#include "support/pdf_probe.h"
#include "support/test_support.h"

#include "database/connection.h"
#include "stock/estoque_controller.h"
#include "stock/price_table.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>

using namespace pdv;

namespace {

QVariantList row(const QVariant& nome, const QVariant& cat, const QVariant& codigo = QVariant(),
    const QVariant& un = QVariant(), double custo = 1, double preco = 2, const QVariant& estoque = 0)
{
    return {nome, cat, codigo, un, custo, preco, estoque};
}

} // namespace

class TestPriceTable : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    std::unique_ptr<EstoqueController> controller_with(int products, const char* tag)
    {
        const QString db = dir.filePath(QStringLiteral("%1.db").arg(tag));
        auto c = std::make_unique<EstoqueController>(db);
        Connection k(db.toStdString());
        k.execute("INSERT INTO categorias (id, nome) VALUES (2, 'Bebidas <b>&</b>')");
        for (int i = 0; i < products; ++i)
            k.execute("INSERT INTO produtos (nome, codigo_barras, preco, custo, estoque, estoque_minimo, categoria_id, "
                      "ativo) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {"Produto " + std::to_string(1000 + i), "789" + std::to_string(i), 1234.5 + i, 10.0, 12.5, 5,
                    i % 3 == 0 ? 2 : 1, i == 1 ? 0 : 1});
        k.commit();
        return c;
    }

private slots:
    void money_and_stock_texts_data()
    {
        QTest::addColumn<double>("v");
        QTest::addColumn<QString>("money");
        QTest::addColumn<QString>("stock");
        QTest::newRow("thousands") << 1234.5 << "R$ 1.234,50"
                                   << "1234.5";
        QTest::newRow("whole") << 10.0 << "R$ 10,00"
                               << "10";
        QTest::newRow("zero") << 0.0 << "R$ 0,00"
                              << "0";
        QTest::newRow("negative") << -1234.5 << "R$ -1.234,50"
                                  << "-1234.5";
        QTest::newRow("millions") << 1234567.891 << "R$ 1.234.567,89"
                                  << "1234567.891";
        QTest::newRow("three decimals") << 1.23456 << "R$ 1,23"
                                        << "1.235";
        QTest::newRow("tiny") << 0.0004 << "R$ 0,00"
                              << "0";
    }

    void money_and_stock_texts()
    {
        QFETCH(double, v);
        QFETCH(QString, money);
        QFETCH(QString, stock);
        QCOMPARE(money_br(v), money);
        QCOMPARE(stock_text(v), stock);
    }

    // Widths are the columns' weight shares of the table, unless a column's whole words (a
    // 13-digit barcode, a price up to R$ 99.999,99, its header) need more: then it takes what they
    // need, measured in the PDF's font, and the product's name the rest of the table.
    void columns_and_widths_data()
    {
        QTest::addColumn<QStringList>("colunas");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QList<double>>("mm"); // the shares; a negative one: at least that much
        QTest::newRow("product alone") << QStringList{} << QStringList{"PRODUTO"} << QList<double>{136.0};
        QTest::newRow("with price") << QStringList{"preco"} << QStringList{"PRODUTO", "VENDA"}
                                    << QList<double>{97.14, 38.86};
        QTest::newRow("all six, codigo listed last")
            << QStringList{"preco", "custo", "estoque", "unidade", "codigo", "codigo", "outra"}
            << QStringList{"CÓDIGO", "PRODUTO", "UN", "ESTOQUE", "CUSTO", "VENDA"}
            << QList<double>{-27.42, 0, -10.97, -20.56, -24.68, -24.68};
    }

    void columns_and_widths()
    {
        QFETCH(QStringList, colunas);
        QFETCH(QStringList, headers);
        QFETCH(QList<double>, mm);
        const PriceTableLayout l = price_table_layout({}, QVariantMap{{"colunas", colunas}});
        QCOMPARE(l.headers, headers);
        QCOMPARE(l.widths_mm.size(), size_t(mm.size()));
        double soma = 0;
        for (int i = 0; i < mm.size(); ++i) {
            const double w = l.widths_mm[size_t(i)];
            soma += w;
            const QString diz = QStringLiteral("column %1: %2 mm").arg(i).arg(w);
            if (mm[i] >= 0 && headers[i] != "PRODUTO")
                QVERIFY2(std::abs(w - mm[i]) < 0.01, qPrintable(diz));
            else if (mm[i] < 0)
                QVERIFY2(w >= -mm[i] - 0.01, qPrintable(diz));
        }
        QVERIFY2(std::abs(soma - l.table_width_mm) < 0.01, qPrintable(QString::number(soma)));
        QCOMPARE(l.table_width_mm, mm.size() <= 3 ? 136.0 : 170.0);
        QCOMPARE(l.rows.size(), size_t(1)); // the header row alone
    }

    void bands_and_cells()
    {
        const QVariantList dados{row("Sem categoria", QVariant(), QVariant(), QVariant(), 1, 2, QVariant()),
            row("Arroz", "Geral", "789", "KG", 3, 1234.5, 2.5), row("Feijão", "Geral", "", "", 1, 2, 10),
            row("Água", "geral", "1", "UN", 1, 2, 0)};
        const PriceTableLayout l =
            price_table_layout(dados, QVariantMap{{"colunas", QStringList{"codigo", "unidade", "estoque", "preco"}}});
        // Rows without a category stand under GERAL; "Geral" and "geral" are bands of their own.
        QCOMPARE(l.band_rows, (std::vector<int>{1, 3, 6}));
        QCOMPARE(l.rows[1][0], QStringLiteral("GERAL"));
        QCOMPARE(l.rows[3][0], QStringLiteral("GERAL"));
        QCOMPARE(l.rows[2], (std::vector<QString>{"-", "Sem categoria", "UN", "0", "R$ 2,00"}));
        QCOMPARE(l.rows[4], (std::vector<QString>{"789", "Arroz", "KG", "2.5", "R$ 1.234,50"}));
        QCOMPARE(l.rows[5], (std::vector<QString>{"-", "Feijão", "UN", "10", "R$ 2,00"}));
        QCOMPARE(l.product_count, 4);
        // Shading counts every row from the top: products on even rows (2, 4) are shaded.
        const PdfStory story = price_table_story(l, "tabela", "01/01/2027");
        const auto& t = std::get<PdfTable>(story.at(2));
        QCOMPARE(t.repeat_rows, 1);
        std::vector<int> shaded, spans;
        for (const PdfStyleCommand& c : t.style.commands()) {
            if (c.command == PdfCommand::Background && c.color == QColor("#F8F9FA"))
                shaded.push_back(c.from.row);
            if (c.command == PdfCommand::Span)
                spans.push_back(c.from.row);
        }
        QCOMPARE(shaded, (std::vector<int>{2, 4}));
        QCOMPARE(spans, l.band_rows);
        QCOMPARE(std::get<PdfParagraph>(story.at(0)).markup, QStringLiteral("TABELA"));
    }

    void pdf_of_three_pages_repeats_its_header()
    {
        auto c = controller_with(100, "pdf");
        const QString out = dir.filePath("tabela.PDF");
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        c->exportar_tabela_precos(QUrl::fromLocalFile(out).toString(),
            QVariantMap{{"titulo", "Lista da loja"}, {"colunas", QStringList{"codigo", "preco"}}});
        QTRY_COMPARE_WITH_TIMEOUT(op.count(), 1, 20000);
        QVERIFY2(op.at(0).at(0).toBool(), qPrintable(op.at(0).at(1).toString()));
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("PDF gerado com sucesso!"));
        const test::PdfInfo info = test::pdf_info(out);
        int pages_with_rows = 0;
        for (int p = 1; p <= info.pages; ++p) {
            const QString text = test::pdf_text(out, p);
            if (!text.contains("Produto 1"))
                continue; // the closing line alone
            ++pages_with_rows;
            QVERIFY2(text.contains("CÓDIGO") && text.contains("PRODUTO") && text.contains("VENDA"),
                qPrintable(QString("page %1").arg(p)));
        }
        QVERIFY2(pages_with_rows >= 3, qPrintable(QString::number(pages_with_rows)));
        const QString first = test::pdf_text(out, 1);
        QVERIFY(first.contains("LISTA DA LOJA"));
        QVERIFY(first.contains("99 itens listados")); // the inactive product is left out
        QVERIFY(first.contains("R$ 1.234,50"));
        QVERIFY(test::pdf_text(out).contains("BEBIDAS <B>&</B>")); // text, never markup
    }

    // A 76-character name beside its price stays within its column (wrapped, nothing lost), with
    // words or as one long token, read back from the PDF's text boxes.
    void long_name_stays_in_its_column_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::newRow("words") << "Detergente Líquido Concentrado Neutro Biodegradável Embalagem Econômica 5L X";
        QTest::newRow("one token") << "DetergenteLíquidoConcentradoNeutroBiodegradávelEmbalagemEconômicaCincoLitros";
    }
    void long_name_stays_in_its_column()
    {
        QFETCH(QString, nome);
        QCOMPARE(nome.size(), 76);
        const QString db = dir.filePath(QStringLiteral("longo_%1.db").arg(QTest::currentDataTag()).replace(' ', '_'));
        EstoqueController c(db);
        {
            Connection k(db.toStdString());
            k.execute("INSERT INTO produtos (nome, codigo_barras, preco, custo, estoque) VALUES (?, '7891234567890', "
                      "1234.5, 10, 3)",
                {nome.toStdString()});
            k.commit();
        }
        const QString out = dir.filePath(QStringLiteral("longo_%1.pdf").arg(QTest::currentDataTag()).replace(' ', '_'));
        QSignalSpy op(&c, &EstoqueController::operacaoConcluida);
        c.exportar_tabela_precos(QUrl::fromLocalFile(out).toString(),
            QVariantMap{{"colunas", QStringList{"codigo", "unidade", "estoque", "custo", "preco"}}});
        QTRY_COMPARE_WITH_TIMEOUT(op.count(), 1, 20000);
        QVERIFY2(op.at(0).at(0).toBool(), qPrintable(op.at(0).at(1).toString()));
        const std::vector<test::PdfWord> words = test::pdf_words(out);
        const test::PdfWord* produto = test::find_word(words, "PRODUTO");
        const test::PdfWord* un = test::find_word(words, "UN");
        const test::PdfWord* rodape = test::find_word(words, "Gerado");
        QVERIFY(produto && un && rodape);
        // The column's text runs from PRODUTO's left edge to the next column's padding (8 pt).
        const double direita = un->x0 - 8 + 0.5;
        QString lido;
        for (const test::PdfWord& w : words) {
            if (w.y0 <= produto->y1 || w.y0 >= rodape->y0 || w.x0 < produto->x0 - 0.5 || w.x0 >= un->x0)
                continue;
            QVERIFY2(w.x1 <= direita,
                qPrintable(QStringLiteral("%1 ends at %2, column at %3").arg(w.text).arg(w.x1).arg(direita)));
            lido += w.text;
        }
        QCOMPARE(lido, QString(nome).remove(' '));
        // No two words of the page print over each other. A word's box spans the font's whole
        // height (13.8 pt at 10 pt), so the stacked lines of a cell, 12 pt apart, share 1.8 pt.
        for (std::size_t i = 0; i < words.size(); ++i)
            for (std::size_t j = i + 1; j < words.size(); ++j) {
                const test::PdfWord &a = words[i], &b = words[j];
                const double em_y = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
                const bool sobre = a.page == b.page && a.x0 < b.x1 - 0.5 && b.x0 < a.x1 - 0.5 && em_y > 3;
                QVERIFY2(!sobre, qPrintable(a.text + " / " + b.text));
            }
    }

    // A real shop's table: 13-digit barcodes, five-digit prices, weighed stock and long names.
    // Barcodes, prices and header words read whole (a word is broken only when it alone is wider
    // than its column), no word is drawn over another or past the 20 mm margins.
    void pdf_keeps_barcodes_prices_and_headers_whole()
    {
        const QString db = dir.filePath("real.db");
        EstoqueController c(db);
        {
            Connection k(db.toStdString());
            k.execute("INSERT INTO categorias (id, nome) VALUES (7, 'Eletrônicos e Eletrodomésticos')");
            k.execute("INSERT INTO produtos (nome, codigo_barras, preco, custo, estoque, unidade, categoria_id) VALUES "
                      "('Televisor Inteligente de Oitenta e Cinco Polegadas com Resolução Ultra', '7891000100011', "
                      "99999.99, 9999.99, 7, 'UN', 7), "
                      "('Queijo Minas Padrão Fatiado Artesanal da Serra da Mantiqueira', '7891000100028', 59.9, "
                      "38, 12.345, 'KG', 7)");
            k.commit();
        }
        const QString out = dir.filePath("real.pdf");
        QSignalSpy op(&c, &EstoqueController::operacaoConcluida);
        c.exportar_tabela_precos(QUrl::fromLocalFile(out).toString(),
            QVariantMap{{"colunas", QStringList{"codigo", "unidade", "estoque", "custo", "preco"}}});
        QTRY_COMPARE_WITH_TIMEOUT(op.count(), 1, 20000);
        QVERIFY2(op.at(0).at(0).toBool(), qPrintable(op.at(0).at(1).toString()));
        const QStringList problemas = test::pdf_layout_problems(out, pdf_mm(20),
            {"CÓDIGO", "PRODUTO", "UN", "ESTOQUE", "CUSTO", "VENDA", "7891000100011", "7891000100028", "R$ 99.999,99",
                "R$ 9.999,99", "R$ 59,90", "12.345"});
        QVERIFY2(problemas.isEmpty(), qPrintable(problemas.join('\n')));
    }

    void picture_export_and_its_limit()
    {
        auto c = controller_with(20, "img");
        const QString out = dir.filePath("tabela.png");
        QSignalSpy op(c.get(), &EstoqueController::operacaoConcluida);
        c->exportar_tabela_precos(QUrl::fromLocalFile(out).toString(),
            QVariantMap{{"colunas", QStringList{"preco", "estoque"}}, {"apenas_ativos", false}});
        QTRY_COMPARE_WITH_TIMEOUT(op.count(), 1, 20000);
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("Imagem salva!"));
        QImage img(out);
        QCOMPARE(img.width(), 1600);
        QVERIFY(img.height() > 400);

        // A 3,000-product table, too tall for one picture, is saved as several of at most
        // 16,000 px, cut between rows, together as tall as the whole table.
        auto big = controller_with(3000, "big");
        const QString alto = dir.filePath("alto.png");
        op.clear();
        QSignalSpy op2(big.get(), &EstoqueController::operacaoConcluida);
        big->exportar_tabela_precos(
            QUrl::fromLocalFile(alto).toString(), QVariantMap{{"colunas", QStringList{"preco"}}});
        QTRY_COMPARE_WITH_TIMEOUT(op2.count(), 1, 120000);
        QVERIFY2(op2.at(0).at(0).toBool(), qPrintable(op2.at(0).at(1).toString()));
        QVERIFY(!QFile::exists(alto));
        int partes = 0;
        qint64 altura = 0;
        for (int n = 1; QFile::exists(dir.filePath(QStringLiteral("alto_%1.png").arg(n))); ++n) {
            const QImage parte(dir.filePath(QStringLiteral("alto_%1.png").arg(n)));
            QCOMPARE(parte.width(), 1600);
            QVERIFY2(parte.height() <= EstoqueController::kMaxExportImageHeight, qPrintable(QString::number(n)));
            altura += parte.height();
            ++partes;
        }
        QVERIFY2(partes >= 5, qPrintable(QString::number(partes)));
        QVERIFY(altura > 3000 * 30);
        QCOMPARE(op2.at(0).at(1).toString(),
            QStringLiteral("Imagem salva em %1 partes: alto_1.png a alto_%1.png.").arg(partes));
        // No cut runs through a line of text: the rows on either side of a cut are whole.
        const QImage fim(dir.filePath("alto_1.png"));
        for (int x = 0; x < fim.width(); ++x)
            QVERIFY2(qGray(fim.pixel(x, fim.height() - 1)) > 200, qPrintable(QString::number(x)));

        // A suffix that names no picture format.
        QSignalSpy op3(c.get(), &EstoqueController::operacaoConcluida);
        c->exportar_tabela_precos(QUrl::fromLocalFile(dir.filePath("semformato")).toString(), QVariantMap{});
        QTRY_COMPARE_WITH_TIMEOUT(op3.count(), 1, 20000);
        QCOMPARE(op3.at(0).at(1).toString(), QStringLiteral("Erro ao salvar imagem."));
    }

    // The controller is deleted while its exports run: the jobs finish from what they were
    // given, write their files, and their results are dropped (clean under AddressSanitizer).
    void exports_outlive_their_controller()
    {
        auto tabela = controller_with(3000, "morto");
        auto historico = controller_with(1, "morto_hist");
        const QString png = dir.filePath("morto.png");
        const QString pdf = dir.filePath("morto_hist.pdf");
        tabela->exportar_tabela_precos(QUrl::fromLocalFile(png).toString(), QVariantMap{});
        historico->exportar_historico_produto(1, QUrl::fromLocalFile(pdf).toString(), "Produto 1000");
        QVERIFY(tabela->exportando());
        tabela.reset();
        historico.reset();
        QTRY_COMPARE_WITH_TIMEOUT(EstoqueController::tarefas_em_andamento(), 0, 120000);
        QCoreApplication::processEvents();
        QVERIFY(QFile::exists(dir.filePath("morto_1.png")));
        QVERIFY(QFileInfo(pdf).size() > 0);
    }

    // The history of a much-changed product: the event words read whole in their column, and
    // nothing is drawn over another word or past the page.
    void history_pdf_keeps_its_words_whole()
    {
        const QString db = dir.filePath("hist_real.db");
        EstoqueController c(db);
        {
            Connection k(db.toStdString());
            k.execute("INSERT INTO produtos (id, nome, preco) VALUES (1, 'Sabão em Pó Concentrado', 24.9)");
            for (const char* evento : {"CRIADO", "ATUALIZADO", "ATUALIZADO", "EXCLUIDO"})
                k.execute("INSERT INTO log_produtos (produto_id, data_hora, operador, evento, detalhes) VALUES "
                          "(1, '27/12/2026 22:13:25', 'Francisco de Assis Albuquerque Júnior', ?, "
                          "'Preço: 19.90 -> 24.90 | Estoque: 12.345 -> 10 | Nome: Sabão em Pó Concentrado Lavanda "
                          "e Flores do Campo Edição Verão 1,6 kg')",
                    {std::string(evento)});
            k.commit();
        }
        QSignalSpy op(&c, &EstoqueController::operacaoConcluida);
        const QString pdf = dir.filePath("hist_real.pdf");
        c.exportar_historico_produto(1, QUrl::fromLocalFile(pdf).toString(), "Sabão em Pó Concentrado");
        QTRY_COMPARE_WITH_TIMEOUT(op.count(), 1, 20000);
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("PDF gerado com sucesso!"));
        const QStringList problemas = test::pdf_layout_problems(
            pdf, 15, {"Data/Hora", "Operador", "Evento", "CRIADO", "ATUALIZADO", "EXCLUIDO", "Albuquerque"});
        QVERIFY2(problemas.isEmpty(), qPrintable(problemas.join('\n')));
    }

    void history_export()
    {
        const QString db = dir.filePath("hist.db");
        EstoqueController c(db);
        c.set_operador_nome_fn([] { return QStringLiteral("<script>Zé</script>"); });
        QSignalSpy salvo(&c, &EstoqueController::produtoSalvo);
        c.salvar_produto("Pão <i>francês</i>", "", 1, 1, 0.5, 1, "UN", true, "PRODUTO", 1, 0);
        const int id = salvo.at(0).at(1).toInt();
        QSignalSpy op(&c, &EstoqueController::operacaoConcluida);
        const QString pdf = dir.filePath("hist.pdf");
        c.exportar_historico_produto(id, QUrl::fromLocalFile(pdf).toString(), "Pão <i>francês</i>");
        QTRY_COMPARE_WITH_TIMEOUT(op.count(), 1, 20000);
        QCOMPARE(op.at(0).at(1).toString(), QStringLiteral("PDF gerado com sucesso!"));
        const QString text = test::pdf_text(pdf);
        QVERIFY(text.contains("Histórico do Produto"));
        QVERIFY(text.contains("Pão <i>francês</i>"));
        QVERIFY(QString(text).remove(QRegularExpression("\\s")).contains("<script>Zé</script>")); // may wrap
        QVERIFY(text.contains("CRIADO"));
        // Legible: every word of the table and the footer is at least 7 pt tall.
        const std::vector<test::PdfWord> words = test::pdf_words(pdf);
        QVERIFY(words.size() > 10);
        for (const test::PdfWord& w : words)
            QVERIFY2(w.y1 - w.y0 >= 7.0, qPrintable(QStringLiteral("%1: %2 pt").arg(w.text).arg(w.y1 - w.y0)));
        QVERIFY(test::find_word(words, "Gerado"));

        const QString png = dir.filePath("hist.png");
        c.exportar_historico_produto(id, QUrl::fromLocalFile(png).toString(), "Pão");
        QTRY_COMPARE_WITH_TIMEOUT(op.count(), 2, 20000);
        QCOMPARE(op.at(1).at(1).toString(), QStringLiteral("Imagem salva com sucesso!"));
        QCOMPARE(QImage(png).width(), 1200);

        c.exportar_historico_produto(id, QString(), "Pão"); // nothing chosen: nothing starts
        QVERIFY(!c.exportando());
        QCOMPARE(op.count(), 2);
    }
};

PDV_TEST_MAIN(TestPriceTable)
#include "test_price_table.moc"
