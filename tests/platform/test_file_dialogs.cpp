// The file dialog service with Qt Widgets' real dialog, driven offscreen as a person would: a
// save to a new name in an empty folder, the suggested name and folder, the chosen filter's
// suffix, the overwrite question, opening a file and choosing a folder; Qt's texts in Portuguese.
#include "support/test_support.h"

#include "platform/file_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <functional>

using namespace pdv;

namespace {

// Works for the three modes the tests drive: a saving dialog holds a Save button, while opening a
// file and choosing a folder both use the Open button, whatever its caption. Gives null when no
// button box of that name is found.
QPushButton* botao_aceitar(QFileDialog& d)
{
    auto* caixa = d.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!caixa)
        return nullptr;
    QPushButton* b = caixa->button(QDialogButtonBox::Save);
    return b ? b : caixa->button(QDialogButtonBox::Open);
}

// Runs `passo` once the modal box of a question is up, then answers it with `botao`.
void responder_pergunta(QMessageBox::StandardButton botao, QString* texto)
{
    // Clicking the accept button does not return while the question is open, so the answer has to
    // be scheduled beforehand. The timer has no parent and outlives this call; it deletes itself
    // once it has answered.
    auto* timer = new QTimer();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, botao, texto] {
        // Until the question opens, the active modal widget is the file dialog or nothing. The
        // cast then gives null and the timer simply tries again 20 ms later.
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caixa)
            return;
        *texto = caixa->text();
        // The text has been copied by now, because the click closes the box.
        if (QAbstractButton* b = caixa->button(botao))
            b->click();
        // The lambda runs inside the timer's own signal, so the timer can't be deleted on the
        // spot.
        timer->deleteLater();
    });
    timer->start();
}

// Puts a one-byte file at the path, replacing what was there. A failed QVERIFY leaves this helper
// alone; the calling test runs on but is marked as failed.
void gravar(const QString& caminho)
{
    QFile f(caminho);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

class TestFileDialogs : public QObject {
    Q_OBJECT

private slots:
    // The captions and the overwrite question are compared in Portuguese, so the tests rest on
    // this translation. When initTestCase fails, Qt Test doesn't run the test functions.
    void initTestCase() { QVERIFY2(instalar_traducoes_qt(*qApp), "qtbase_pt_BR (qt6-translations-l10n) ausente"); }

    void save_to_new_name_in_empty_folder()
    {
        QTemporaryDir pasta;
        QVERIFY(pasta.isValid());
        FileDialogs dialogos;
        QString sugerido, botao, titulo;
        // The hook acts on the dialog while escolher() is still running, so what it sees is stored
        // in outer variables and compared after the call returns.
        dialogos.ao_mostrar = [&](QFileDialog& d) {
            titulo = d.windowTitle();
            // The inner widgets are found by the object names in Qt's own dialog form; a native
            // system dialog would have none of them.
            auto* campo = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(campo);
            sugerido = campo->text();
            QPushButton* aceitar = botao_aceitar(d);
            QVERIFY(aceitar);
            botao = aceitar->text();
            // The suggested name has to go first, or the typed letters would be mixed with it. Key
            // events are used rather than setText() so that the field reacts as it does to a
            // person.
            campo->clear();
            QTest::keyClicks(campo, QStringLiteral("tabela nova"));
            // click() does nothing on a disabled button, so this tells a refused name apart from a
            // failed save.
            QVERIFY(aceitar->isEnabled());
            aceitar->click();
        };
        // The folder is passed here as a file URL; the other tests pass a plain path.
        const QString url = dialogos.escolher(QVariantMap{{"modo", "salvar"}, {"titulo", "Salvar tabela de preços"},
            {"pasta", QUrl::fromLocalFile(pasta.path()).toString()}, {"nome", "tabela_de_precos.pdf"},
            {"filtros", QStringList{"PDF (*.pdf)"}}, {"sufixo", "pdf"}});
        QCOMPARE(titulo, QStringLiteral("Salvar tabela de preços"));
        QCOMPARE(sugerido, QStringLiteral("tabela_de_precos.pdf"));
        // The ampersand marks the shortcut letter in a caption and isn't part of the visible word.
        QCOMPARE(botao.remove(QLatin1Char('&')), QStringLiteral("Salvar"));
        const QString esperado = pasta.filePath("tabela nova.pdf");
        QCOMPARE(url, QUrl::fromLocalFile(esperado).toString());
        // Writing through the returned URL shows that it converts back to a usable path, space
        // included.
        gravar(QUrl(url).toLocalFile());
        QVERIFY(QFile::exists(esperado));
        QCOMPARE(dialogos.ultima_pasta(), pasta.path());
    }

    // The typed name without a suffix takes the suffix of the filter chosen.
    void chosen_filter_gives_suffix()
    {
        QTemporaryDir pasta;
        FileDialogs dialogos;
        dialogos.ao_mostrar = [&](QFileDialog& d) {
            auto* tipos = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            QVERIFY(tipos);
            QCOMPARE(tipos->count(), 3);
            // The key moves the choice from index 0 (PDF) to 1 (PNG). It also makes the box emit
            // activated(), which setCurrentIndex() would not do.
            QTest::keyClick(tipos, Qt::Key_Down);
            QCOMPARE(tipos->currentIndex(), 1);
            auto* campo = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            campo->setText(QStringLiteral("tabela"));
            botao_aceitar(d)->click();
        };
        PedidoArquivo p;
        p.modo = PedidoArquivo::Modo::Salvar;
        p.pasta = pasta.path();
        p.filtros = {"PDF (*.pdf)", "Imagem PNG (*.png)", "Imagem JPEG (*.jpg)"};
        // The default suffix differs from the chosen filter on purpose: the result "tabela.png"
        // shows that the filter wins.
        p.sufixo = "pdf";
        QCOMPARE(QUrl(dialogos.escolher(p)).toLocalFile(), pasta.filePath("tabela.png"));
    }

    void overwrite_asks_first_data()
    {
        QTest::addColumn<int>("resposta");
        QTest::addColumn<bool>("escolhido");
        QTest::newRow("sim substitui") << int(QMessageBox::Yes) << true;
        QTest::newRow("não volta ao diálogo") << int(QMessageBox::No) << false;
    }
    void overwrite_asks_first()
    {
        QFETCH(int, resposta);
        QFETCH(bool, escolhido);
        QTemporaryDir pasta;
        // The file must exist beforehand, or no question would be asked.
        gravar(pasta.filePath("comprovante.pdf"));
        FileDialogs dialogos;
        QString pergunta;
        bool ainda_aberto = false;
        dialogos.ao_mostrar = [&](QFileDialog& d) {
            // Must come before the click, which blocks until the question is answered.
            responder_pergunta(QMessageBox::StandardButton(resposta), &pergunta);
            botao_aceitar(d)->click();
            // After "No" the dialog is still open and has to be rejected here, or escolher() would
            // keep waiting. After "Yes" it has already closed.
            ainda_aberto = d.isVisible();
            if (ainda_aberto)
                d.reject();
        };
        PedidoArquivo p;
        p.modo = PedidoArquivo::Modo::Salvar;
        p.pasta = pasta.path();
        p.nome = "comprovante.pdf";
        p.filtros = {"PDF (*.pdf)"};
        const QString url = dialogos.escolher(p);
        QVERIFY2(pergunta.contains(QStringLiteral("comprovante.pdf")) && pergunta.contains(QStringLiteral("existe")),
            qPrintable(pergunta));
        QCOMPARE(!url.isEmpty(), escolhido);
        QCOMPARE(ainda_aberto, !escolhido);
        if (escolhido)
            QCOMPARE(QUrl(url).toLocalFile(), pasta.filePath("comprovante.pdf"));
    }

    void open_file_and_choose_folder_data()
    {
        QTest::addColumn<QString>("modo");
        QTest::addColumn<QString>("digitado");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("abrir") << "abrir"
                               << "logo.png"
                               << "logo.png";
        QTest::newRow("pasta") << "pasta"
                               << "backups"
                               << "backups";
        // An empty typed name stands for cancelling the dialog.
        QTest::newRow("cancelado") << "abrir"
                                   << ""
                                   << "";
    }
    void open_file_and_choose_folder()
    {
        QFETCH(QString, modo);
        QFETCH(QString, digitado);
        QFETCH(QString, esperado);
        QTemporaryDir pasta;
        gravar(pasta.filePath("logo.png"));
        QVERIFY(QDir(pasta.path()).mkdir("backups"));
        FileDialogs dialogos;
        QString botao;
        dialogos.ao_mostrar = [&](QFileDialog& d) {
            // Read before the dialog closes, so the caption is checked in the cancelled row too.
            botao = botao_aceitar(d)->text().remove(QLatin1Char('&'));
            if (digitado.isEmpty()) {
                d.reject();
                return;
            }
            d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(digitado);
            botao_aceitar(d)->click();
        };
        const QString url = dialogos.escolher(QVariantMap{{"modo", modo}, {"pasta", pasta.path()},
            {"filtros", QStringList{"Imagens (*.png *.jpg)", "Todos os arquivos (*)"}}});
        QCOMPARE(botao, modo == "pasta" ? QStringLiteral("Escolher") : QStringLiteral("Abrir"));
        // Cancelling gives an empty string, not the URL of the folder.
        QCOMPARE(url, esperado.isEmpty() ? QString() : QUrl::fromLocalFile(pasta.filePath(esperado)).toString());
    }
};

// The .moc include below is needed because a Q_OBJECT class is defined in a .cpp file; without it
// the class's meta-object code would be missing at link time.
PDV_TEST_MAIN(TestFileDialogs)
#include "test_file_dialogs.moc"
