// The receipt printer that the settings choose: thermal for text receipts, A4 for A4 receipts,
// else the shop's default printer, else the system's; a chosen printer no longer installed falls
// back to the system's default with a message; and which receipt the counter offers first.
#include "support/test_support.h"

#include "core/main_settings.h"
#include "documents/print_helper.h"
#include "documents/receipt_printers.h"

using namespace pdv;

// Each test first stores settings through definir and then builds a fresh ReceiptPrinters, so the
// object under test exists only after its inputs are in place. The installed printers and the
// system default come from the print_helper seam, which init fills and cleanup resets, so the
// result does not depend on the machine's own printers. The fallback with no printers, or with no
// system default, is checked by calling escolher_impressora directly with its lists.
class TestReceiptPrinters : public QObject {
    Q_OBJECT

    void definir(const char* chave, const QString& valor)
    {
        // A short-lived settings object writes the value and syncs the store before returning,
        // because the code under test is built separately and must find the value already there.
        MainSettings s;
        s.write_text(chave, valor);
        s.store().sync();
    }

private slots:
    // Qt Test runs this before every data row, not just once per test function. Escritorio, the
    // system default, is deliberately last in the list (index 2), so falling back to it cannot be
    // confused with taking the first printer.
    void init()
    {
        print_helper::seam().printer_names = [] { return QStringList{"Balcao", "Termica80", "Escritorio"}; };
        print_helper::seam().default_printer = [] { return QString("Escritorio"); };
        // Settings outlive a test, so the four keys are blanked here; otherwise a mode or printer
        // stored by one row could decide the result of the next.
        for (const char* k : {MainSettings::kComprovanteImpressoraTermica, MainSettings::kComprovanteImpressoraA4,
                 MainSettings::kImpressoraPadrao, MainSettings::kComprovanteModoPadrao})
            definir(k, QString());
    }
    void cleanup() { print_helper::reset_seam(); }

    void choice_data()
    {
        QTest::addColumn<QString>("termica");
        QTest::addColumn<QString>("a4");
        QTest::addColumn<QString>("padrao_loja");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("escolhida");
        QTest::addColumn<QString>("aviso");
        // The A4 setting names a different printer, so reading the wrong key would give Escritorio
        // instead of Termica80. The next row swaps the roles for tipo "a4".
        QTest::newRow("thermal chosen") << "Termica80"
                                        << "Escritorio"
                                        << ""
                                        << "termica"
                                        << "Termica80"
                                        << "";
        QTest::newRow("A4 chosen") << "Termica80"
                                   << "Balcao"
                                   << ""
                                   << "a4"
                                   << "Balcao"
                                   << "";
        QTest::newRow("shop default when none chosen") << ""
                                                       << ""
                                                       << "Balcao"
                                                       << "termica"
                                                       << "Balcao"
                                                       << "";
        QTest::newRow("system default when nothing set") << ""
                                                         << ""
                                                         << ""
                                                         << "a4"
                                                         << "Escritorio"
                                                         << "";
        // Antiga is not in the seam's list and the shop default is blank, so the choice lands on
        // the system default, and the notice names both the lost printer and its replacement.
        QTest::newRow("chosen printer removed")
            << "Antiga"
            << ""
            << ""
            << "termica"
            << "Escritorio"
            << "A impressora Antiga escolhida nas configurações não está mais instalada; usando Escritorio.";
        // Differs from the installed Termica80 only in its first letter's case, and must count as
        // not installed.
        QTest::newRow("names are exact") << "termica80"
                                         << ""
                                         << ""
                                         << "termica"
                                         << "Escritorio"
                                         << "A impressora termica80 escolhida nas configurações não está mais "
                                            "instalada; usando Escritorio.";
    }
    void choice()
    {
        QFETCH(QString, termica);
        QFETCH(QString, a4);
        QFETCH(QString, padrao_loja);
        QFETCH(QString, tipo);
        QFETCH(QString, escolhida);
        QFETCH(QString, aviso);
        definir(MainSettings::kComprovanteImpressoraTermica, termica);
        definir(MainSettings::kComprovanteImpressoraA4, a4);
        definir(MainSettings::kImpressoraPadrao, padrao_loja);
        const QVariantMap e = ReceiptPrinters().escolher(tipo);
        const QStringList lista = e.value("impressoras").toStringList();
        // The extra parentheses keep the macro from splitting the braced list at its commas. Order
        // matters too, because indice is a position in this list.
        QCOMPARE(lista, (QStringList{"Balcao", "Termica80", "Escritorio"}));
        // value() returns an empty string for an index out of range, so an indice of -1 fails the
        // comparison instead of crashing the test.
        QCOMPARE(lista.value(e.value("indice").toInt()), escolhida);
        QCOMPARE(e.value("aviso").toString(), aviso);
    }

    void no_printer_installed()
    {
        // The arguments are the installed names, the chosen printer and the system default. With
        // nothing installed there is no index to give, so the result is -1, and no notice appears
        // even though Termica80 was chosen.
        const EscolhaImpressora e = escolher_impressora({}, "Termica80", "");
        QCOMPARE(e.indice, -1);
        QVERIFY(e.aviso.isEmpty());
        // Without a system default the first installed printer is taken.
        QCOMPARE(escolher_impressora({"A", "B"}, "Sumiu", "").indice, 0);
    }

    void receipt_offered_first_data()
    {
        QTest::addColumn<QString>("guardado");
        QTest::addColumn<QString>("modo");
        QTest::newRow("unset") << ""
                               << "termica";
        QTest::newRow("a4") << "a4"
                            << "a4";
        // The stored mode is matched without regard to case and comes back in lower case, unlike
        // printer names, which must match exactly.
        QTest::newRow("A4 upper case") << "A4"
                                       << "a4";
        QTest::newRow("termica") << "termica"
                                 << "termica";
    }
    void receipt_offered_first()
    {
        QFETCH(QString, guardado);
        QFETCH(QString, modo);
        definir(MainSettings::kComprovanteModoPadrao, guardado);
        QCOMPARE(ReceiptPrinters().modo(), modo);
    }
};

PDV_TEST_MAIN(TestReceiptPrinters)
#include "test_receipt_printers.moc"
