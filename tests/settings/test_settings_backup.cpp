// Backups: the daily, interval and closing schedule on an injected clock, retention, a consistent
// copy of a WAL database, a damaged database's copy; restore refusals and a good restore;
// maintenance for administrators only.
#include "settings_fixture.h"

#include "support/console_capture.h"

#include <QCryptographicHash>
#include <QSignalSpy>

using namespace pdv;
using namespace pdv::test;

namespace {

// Builds a settings database, an administrator and a controller whose clock and user are lambdas
// capturing this, so the object must stay where it was built. Members are destroyed in reverse
// order: the controller goes first, while the clock it reads and the database it works on still
// exist.
struct Ambiente {
    SettingsFixture f;
    QDateTime relogio = QDateTime(QDate(2026, 3, 10), QTime(22, 0));
    std::unique_ptr<SettingsController> c;
    QString pasta;
    long long admin = 0;

    Ambiente()
    {
        admin = f.add_user("chefe", "1234", "ADMIN");
        SettingsOptions o;
        // The controller reads relogio on each call, so a test moves time just by assigning it; no
        // schedule check has to wait for real minutes.
        o.agora = [this] { return relogio; };
        c = f.controller(std::move(o));
        // The user is asked for through this callback as well. Tests of refusals replace it with
        // one that returns an empty map, which stands for nobody being logged in.
        c->set_usuario_logado([this] { return QVariantMap{{"id", QString::number(admin)}, {"usuario", "chefe"}}; });
        pasta = f.path("backups");
        QDir().mkpath(pasta);
    }
    // Writes the settings straight to the store, past the checks of salvar_config_backup, so an
    // empty valor is possible. It also turns the automatic backup on each time: a test that wants
    // it off has to write false after this call. The default retention of 10 is above the number
    // of copies the schedule tests make, so pruning doesn't disturb their counts.
    void configurar(const QString& freq, const QString& valor, int retencao = 10)
    {
        auto& s = c->settings();
        s.write_bool("backup_auto_ativo", true);
        s.write_text("backup_path", pasta);
        s.write_text("backup_freq", freq);
        s.write_text("backup_valor", valor);
        s.write_int("backup_retencao", retencao);
    }
    // The copies' folder.
    QString pasta_copias() const { return pasta + "/Backups_PDV_System"; }
    // Sorted by name, not by age: the kind of backup comes before the timestamp in the name, so an
    // interval copy sorts after a daily one whatever their dates. Copies ending in _CORROMPIDO.db
    // match the pattern too.
    QStringList copias() const { return QDir(pasta_copias()).entryList({"backup_*.db"}, QDir::Files, QDir::Name); }
    // One tick of the schedule at a chosen time. The clock has to be set before the check, and the
    // job has to end and its queued events be delivered before the folder is read, or the count
    // could be taken too early.
    void verificar_em(const QDateTime& t)
    {
        relogio = t;
        c->_verificar_rotina_backup();
        c->aguardar_trabalhos();
        QCoreApplication::processEvents();
    }
};

// Hashes the bytes of the file, not its rows, so even a rewrite that leaves the data equal is
// noticed.
QByteArray digest(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Uses a connection of its own that is closed on return, so the row is committed and no lock is
// left when the controller's job starts.
void add_product(const QString& db, const std::string& nome)
{
    Connection c(db.toStdString());
    c.execute("INSERT INTO produtos (nome, preco) VALUES (?, 1.0)", {nome});
    c.commit();
}

// Opens the path afresh on each call, so after a restore it reads the file that is there now. The
// same call works on live databases and on copies.
long long count_products(const QString& db, const std::string& nome)
{
    Connection c(db.toStdString());
    return c.scalar("SELECT COUNT(*) FROM produtos WHERE nome = ?", {nome}).as_int();
}

} // namespace

// Each test builds its own environment, so no settings or copies pass from one to another. Qt Test
// pairs a slot with the one of the same name ending in _data and runs it once per row.
class TestSettingsBackup : public QObject {
    Q_OBJECT

private slots:
    // One environment serves all the stages, so the number of copies only grows: 1 and 2 from the
    // daily schedule, 3 and 4 from the interval, 5 from the close. A stage that makes one copy too
    // many shifts the later counts as well.
    void daily_interval_and_closing_schedule()
    {
        Ambiente a;
        a.configurar("diario", "23:00");
        const QDate dia(2026, 3, 10);
        a.verificar_em(QDateTime(dia, QTime(22, 59)));
        QCOMPARE(a.copias().size(), 0);
        // The check comes 30 seconds late and still counts as the 23:00 one. The name carries the
        // injected time of the check, 23-00-30, not the configured hour.
        a.verificar_em(QDateTime(dia, QTime(23, 0, 30)));
        QCOMPARE(a.copias(), QStringList{"backup_AUTO_DIARIO_2026-03-10_23-00-30.db"});
        // Still past 23:00, but this day already has its copy, so the time alone must not be
        // enough to make another.
        a.verificar_em(QDateTime(dia, QTime(23, 1)));
        QCOMPARE(a.copias().size(), 1);
        // The next day the 23:00 check is missed; the first check after it catches up, once.
        a.verificar_em(QDateTime(dia.addDays(1), QTime(22, 59)));
        a.verificar_em(QDateTime(dia.addDays(1), QTime(23, 7)));
        QCOMPARE(a.copias().size(), 2);
        a.verificar_em(QDateTime(dia.addDays(1), QTime(23, 8)));
        QCOMPARE(a.copias().size(), 2);

        // Every two hours: at once after the start (no mark yet), then after more than 2 h.
        a.configurar("intervalo", "2");
        const QDateTime t0(dia.addDays(2), QTime(8, 0));
        a.verificar_em(t0);
        QCOMPARE(a.copias().size(), 3);
        a.verificar_em(t0.addSecs(3600));
        // Exactly 7200 seconds after the copy made at t0 is not yet due; the limit has to be
        // passed, as the check at 7202 seconds does.
        a.verificar_em(t0.addSecs(7200));
        QCOMPARE(a.copias().size(), 3);
        a.verificar_em(t0.addSecs(7202));
        QCOMPARE(a.copias().size(), 4);
        // Taking the last name works here because AUTO_INTERVALO sorts after AUTO_DIARIO.
        QVERIFY(a.copias().last().startsWith("backup_AUTO_INTERVALO_"));

        // At each close: only when so set up.
        a.c->tentar_backup_ao_fechar_caixa();
        a.c->aguardar_trabalhos();
        QCOMPARE(a.copias().size(), 4);
        a.configurar("fechamento", "");
        // 9000 seconds after 08:00 is 10:30, so the expected name ends in 2026-03-12_10-30-00.db.
        a.relogio = t0.addSecs(9000);
        a.c->tentar_backup_ao_fechar_caixa();
        a.c->aguardar_trabalhos();
        QCOMPARE(a.copias().size(), 5);
        // Looked up by full name rather than by position, since AUTO_FECHAMENTO sorts between the
        // daily and the interval copies.
        QVERIFY(a.copias().contains("backup_AUTO_FECHAMENTO_" + a.relogio.toString("yyyy-MM-dd_HH-mm-ss") + ".db"));
        // More than 27 hours later, enough for a daily or a two-hour schedule to be due, yet the
        // timed check makes nothing while copies are tied to the close.
        a.verificar_em(t0.addSecs(99999));
        QCOMPARE(a.copias().size(), 5);

        // Off: nothing, whatever the clock.
        a.c->settings().write_bool("backup_auto_ativo", false);
        a.configurar("diario", "00:00");
        // Has to be repeated because configurar has just switched the backup on again. With 00:00
        // as the hour each time of day is past due, so only the switch can hold the copy back.
        a.c->settings().write_bool("backup_auto_ativo", false);
        a.verificar_em(t0.addDays(5));
        QCOMPARE(a.copias().size(), 5);
    }

    // A daily or closing backup due while another database job runs is made when that job ends.
    void backup_waiting_for_a_job_runs_after_it_data()
    {
        QTest::addColumn<QString>("freq");
        QTest::newRow("diário") << "diario";
        QTest::newRow("fechamento") << "fechamento";
    }
    void backup_waiting_for_a_job_runs_after_it()
    {
        QFETCH(QString, freq);
        Ambiente a;
        // The hour matters to the daily row only; a closing backup is started by the close and not
        // by the clock.
        a.configurar(freq, "23:00");
        // A write in progress keeps the maintenance (the other job) waiting.
        auto escritor = std::make_unique<Connection>(a.f.db_path.toStdString());
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so
        // the lock is surely held before the maintenance starts. The connection is on the heap so
        // that the test can drop it halfway.
        escritor->begin("BEGIN IMMEDIATE");
        QSignalSpy manutencao(a.c.get(), &SettingsController::manutencaoConcluida);
        // An empty string means the maintenance was accepted. It then runs as a job, which the
        // lock keeps unfinished until the commit below.
        QCOMPARE(a.c->executar_manutencao_banco(), QString());
        QVERIFY(a.c->trabalhando());
        ConsoleCapture console;
        a.relogio = QDateTime(QDate(2026, 3, 10), QTime(23, 0));
        if (freq == "diario")
            a.c->_verificar_rotina_backup();
        else
            a.c->tentar_backup_ao_fechar_caixa();
        // The request must not be lost silently: the console says it was postponed, and no copy
        // may exist while the other job is still under way.
        QVERIFY(console.text().find("adiado") != std::string::npos);
        QCOMPARE(a.copias().size(), 0);
        escritor->commit();
        escritor.reset();
        // With the lock gone, one wait and one round of events have to be enough for both the
        // maintenance and the postponed copy. The test doesn't ask for the backup a second time.
        a.c->aguardar_trabalhos();
        QCoreApplication::processEvents();
        QCOMPARE(a.copias().size(), 1);
        QVERIFY(a.copias().first().startsWith(freq == "diario" ? "backup_AUTO_DIARIO_" : "backup_AUTO_FECHAMENTO_"));
        // Once only that day.
        a.verificar_em(QDateTime(QDate(2026, 3, 10), QTime(23, 5)));
        // On the daily row the postponed copy counts as that day's, so 23:05 adds none. On the
        // closing row the timed check has nothing to do.
        QCOMPARE(a.copias().size(), 1);
    }

    void skipped_backup_is_logged()
    {
        Ambiente a;
        a.configurar("diario", "08:00");
        // Written directly, after configurar, because salvar_config_backup would refuse a missing
        // folder while the backup is on. This is the state left when a folder disappears after it
        // was configured.
        a.c->settings().write_text("backup_path", a.f.path("sumiu"));
        ConsoleCapture console;
        a.verificar_em(QDateTime(QDate(2026, 3, 10), QTime(8, 0)));
        QVERIFY(console.text().find("[BACKUP LOCAL] Backup automático ignorado") != std::string::npos);
        // The backup must not create the configured folder itself; it is skipped, and the reason
        // goes to the console.
        QVERIFY(!QDir(a.f.path("sumiu")).exists());
    }

    // The markers <ok>, <url> and <sumiu> stand for paths that are known only once the environment
    // exists, and the test replaces them. The last column is the start of the expected message,
    // which also decides whether the save should succeed.
    void settings_are_validated_data()
    {
        QTest::addColumn<bool>("ativo");
        QTest::addColumn<QString>("caminho");
        QTest::addColumn<QString>("freq");
        QTest::addColumn<QString>("valor");
        QTest::addColumn<int>("retencao");
        QTest::addColumn<QString>("inicio");
        QTest::newRow("sem pasta") << true << ""
                                   << "diario"
                                   << "23:00" << 5 << "Selecione uma pasta";
        QTest::newRow("pasta inexistente") << true << "<sumiu>"
                                           << "diario"
                                           << "23:00" << 5 << "A pasta de backup não existe";
        QTest::newRow("endereço") << true << "http://exemplo/pasta"
                                  << "diario"
                                  << "23:00" << 5 << "Informe a pasta";
        QTest::newRow("25:00") << true << "<ok>"
                               << "diario"
                               << "25:00" << 5 << "Horário inválido";
        // Hours and minutes need two digits each: 7:5 is refused, while 07:05 in a later row is
        // accepted.
        QTest::newRow("7:5") << true << "<ok>"
                             << "diario"
                             << "7:5" << 5 << "Horário inválido";
        QTest::newRow("intervalo 0") << true << "<ok>"
                                     << "intervalo"
                                     << "0" << 5 << "O intervalo deve";
        QTest::newRow("intervalo -3") << true << "<ok>"
                                      << "intervalo"
                                      << "-3" << 5 << "O intervalo deve";
        QTest::newRow("frequência") << true << "<ok>"
                                    << "semanal"
                                    << "" << 5 << "Frequência de backup inválida";
        QTest::newRow("retenção 0") << true << "<ok>"
                                    << "fechamento"
                                    << "" << 0 << "O número de cópias";
        QTest::newRow("válido") << true << "<url>"
                                << "diario"
                                << "07:05" << 3 << "Configuração de backup salva";
        // With the backup off the folder isn't checked, so the settings can be saved while it is
        // absent. The same folder with the backup on is refused in the second row.
        QTest::newRow("desligado, pasta ausente") << false << "<sumiu>"
                                                  << "diario"
                                                  << "23:00" << 3 << "Configuração de backup salva";
        QTest::newRow("desligado sem pasta") << false << ""
                                             << "intervalo"
                                             << "4" << 3 << "Configuração de backup salva";
    }
    void settings_are_validated()
    {
        QFETCH(bool, ativo);
        QFETCH(QString, caminho);
        QFETCH(QString, freq);
        QFETCH(QString, valor);
        QFETCH(int, retencao);
        QFETCH(QString, inicio);
        Ambiente a;
        if (caminho == "<ok>")
            caminho = a.pasta;
        else if (caminho == "<url>")
            caminho = QUrl::fromLocalFile(a.pasta).toString();
        else if (caminho == "<sumiu>")
            caminho = a.f.path("sumiu");
        QSignalSpy salva(a.c.get(), &SettingsController::configSalva);
        a.c->salvar_config_backup(ativo, caminho, freq, valor, retencao);
        // No wait is needed: the signal is emitted once, before salvar_config_backup returns, for
        // a refusal as for a success.
        QCOMPARE(salva.count(), 1);
        QVERIFY2(salva.at(0).at(1).toString().startsWith(inicio), qPrintable(salva.at(0).at(1).toString()));
        const bool ok = salva.at(0).at(0).toBool();
        // Only the success message starts with "Configuração", so the flag and the text are
        // checked against each other.
        QCOMPARE(ok, inicio.startsWith("Configuração"));
        QSignalSpy carregada(a.c.get(), &SettingsController::configBackupCarregada);
        a.c->carregar_config_backup();
        // After a good save, loading gives back the same values, except that a file: address comes
        // back as a plain local path. After a refusal it gives the defaults, which shows that none
        // of the refused values was stored.
        if (ok)
            QCOMPARE(carregada.at(0),
                (QVariantList{ativo, caminho.startsWith("file:") ? a.pasta : caminho, freq, valor, retencao}));
        else
            QCOMPARE(carregada.at(0), (QVariantList{false, QString(), QString("diario"), QString("23:00"), 10}));
    }

    // The newest good copies stay; damaged copies and other files are never counted or deleted.
    void retention_keeps_newest()
    {
        SettingsFixture f;
        const QString pasta = f.path("ret");
        QDir().mkpath(pasta);
        const QDateTime base = QDateTime::currentDateTime().addDays(-10);
        // Listed from oldest to newest, one hour apart, with names out of alphabetical order, so
        // retention that sorted by name would keep the wrong files. The damaged copy and the two
        // unrelated files are the newest, so counting them would push out good copies.
        const QStringList nomes = {"backup_AUTO_DIARIO_c.db", "backup_TESTE_MANUAL_a.db", "backup_AUTO_DIARIO_b.db",
            "backup_AUTO_INTERVALO_d.db", "backup_AUTO_DIARIO_x_CORROMPIDO.db", "outro.db", "backup_nota.txt"};
        for (int i = 0; i < nomes.size(); ++i) {
            QFile arq(pasta + "/" + nomes[i]);
            QVERIFY(arq.open(QIODevice::WriteOnly));
            arq.write("x");
            // The byte has to reach the file before its time is set; left in the buffer, it would
            // be written on closing and bring the modification time back to now.
            arq.flush();
            QVERIFY(arq.setFileTime(base.addSecs(3600 * i), QFileDevice::FileModificationTime));
        }
        ConsoleCapture console;
        SettingsController::_limpar_backups_antigos(pasta, 2);
        // Four good copies and a limit of 2: c at +0 h and a at +1 h are deleted, b at +2 h and d
        // at +3 h stay, and so do the three files that don't count.
        QCOMPARE(QDir(pasta).entryList(QDir::Files, QDir::Name),
            (QStringList{"backup_AUTO_DIARIO_b.db", "backup_AUTO_DIARIO_x_CORROMPIDO.db", "backup_AUTO_INTERVALO_d.db",
                "backup_nota.txt", "outro.db"}));
        QVERIFY(console.text().find("Limpeza de retenção local: ") != std::string::npos);
        // A retention of 0 deletes nothing; it doesn't mean keeping no copies.
        SettingsController::_limpar_backups_antigos(pasta, 0);
        QCOMPARE(QDir(pasta).entryList(QDir::Files).size(), 5);
    }

    // Copies an installation already keeps in "Backups do PDV" stay: the newest is what the
    // screen reports, the retention counts them with the new folder's, and they restore.
    void earlier_folder_copies_are_kept_in_view()
    {
        Ambiente a;
        add_product(a.f.db_path, "antes");
        const QString anterior = a.pasta + "/Backups do PDV";
        QDir().mkpath(anterior);
        const QDateTime base = QDateTime::currentDateTime().addDays(-3);
        QSignalSpy manual(a.c.get(), &SettingsController::backupConcluido);
        for (int i = 0; i < 2; ++i) {
            // Real backups, not empty files, because one of them is restored at the end. Their
            // names say the 1st and the 2nd of March.
            const QString nome = anterior + QString("/backup_AUTO_DIARIO_2026-03-0%1_23-00-00.db").arg(i + 1);
            a.c->realizar_backup(QUrl::fromLocalFile(nome).toString());
            QTRY_COMPARE_WITH_TIMEOUT(manual.count(), i + 1, 20000);
            a.c->aguardar_trabalhos();
            QFile arq(nome);
            QVERIFY(arq.open(QIODevice::ReadWrite));
            // Age is judged by modification time, and both files have just been written. They are
            // set back three days and one hour apart, which makes the second the newer one.
            QVERIFY(arq.setFileTime(base.addSecs(3600 * i), QFileDevice::FileModificationTime));
        }
        a.c->settings().write_text("backup_path", a.pasta);
        a.c->settings().write_int("backup_retencao", 2);
        QCOMPARE(a.c->ler_ultimo_backup(), base.addSecs(3600).toString("dd/MM/yyyy HH:mm"));

        // One new copy: with the two earlier ones that makes three; the oldest goes.
        add_product(a.f.db_path, "depois");
        // A new spy, so its count starts at zero; the other one has already recorded the two
        // earlier backups.
        QSignalSpy spy(a.c.get(), &SettingsController::backupConcluido);
        a.c->testar_backup_agora(a.pasta);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        QVERIFY2(spy.at(0).at(0).toBool(), qPrintable(spy.at(0).at(1).toString()));
        a.c->aguardar_trabalhos();
        // A limit of 2 over both folders leaves one copy in each: the new one and the one of 2
        // March. Counted per folder, the limit would have kept all three.
        QCOMPARE(a.copias().size(), 1);
        QCOMPARE(QDir(anterior).entryList({"backup_*.db"}, QDir::Files),
            QStringList{"backup_AUTO_DIARIO_2026-03-02_23-00-00.db"});
        QCOMPARE(a.c->ler_ultimo_backup(),
            QFileInfo(a.pasta_copias() + "/" + a.copias().first()).lastModified().toString("dd/MM/yyyy HH:mm"));

        // An earlier copy restores.
        QSignalSpy restauro(a.c.get(), &SettingsController::importacaoConcluida);
        // This copy was made after "antes" and before "depois", so the restored database must hold
        // the first product and lack the second.
        a.c->importar_banco(QUrl::fromLocalFile(anterior + "/backup_AUTO_DIARIO_2026-03-02_23-00-00.db").toString());
        QTRY_COMPARE_WITH_TIMEOUT(restauro.count(), 1, 20000);
        QVERIFY2(restauro.at(0).at(0).toBool(), qPrintable(restauro.at(0).at(1).toString()));
        QCOMPARE(count_products(a.f.db_path, "antes"), 1LL);
        QCOMPARE(count_products(a.f.db_path, "depois"), 0LL);
    }

    // A row another connection committed to the write-ahead log (no checkpoint) is in the copy.
    void wal_database_copy_is_complete()
    {
        Ambiente a;
        // Must stay open until the copy is made: when the last connection to a WAL database
        // closes, SQLite normally moves the log into the main file and deletes it, and the test
        // would no longer prove anything.
        Connection escritor(a.f.db_path.toStdString());
        escritor.set_wal();
        escritor.execute("INSERT INTO produtos (nome, preco) VALUES ('no-wal', 2.0)");
        escritor.commit();
        // Confirms that the log holds data before the backup starts. Copying just the main file
        // could then miss the row.
        QVERIFY(QFileInfo(a.f.db_path + "-wal").size() > 0);
        QSignalSpy spy(a.c.get(), &SettingsController::backupConcluido);
        a.c->testar_backup_agora(a.pasta);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        QVERIFY2(spy.at(0).at(0).toBool(), qPrintable(spy.at(0).at(1).toString()));
        QVERIFY(spy.at(0).at(1).toString().startsWith(
            "Backup criado com sucesso na pasta:\nBackups_PDV_System\n\nArquivo: backup_TESTE_MANUAL_"));
        QCOMPARE(spy.at(0).at(1).toString(),
            "Backup criado com sucesso na pasta:\nBackups_PDV_System\n\nArquivo: " + a.copias().first());
        QVERIFY(!QDir(a.pasta + "/Backups do PDV").exists());
        const QString copia = a.pasta + "/Backups_PDV_System/" + a.copias().first();
        // The copy has to be complete as a single file. This is checked before count_products
        // opens it, as opening a database could create side files.
        QVERIFY(!QFile::exists(copia + "-wal"));
        QCOMPARE(count_products(copia, "no-wal"), 1LL);
        escritor.close();

        // The manual backup: ".db" added, the live file refused.
        a.c->realizar_backup(QUrl::fromLocalFile(a.f.path("copia")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 20000);
        QCOMPARE(spy.at(1), (QVariantList{true, QString("Backup salvo em:\n") + a.f.path("copia.db")}));
        QCOMPARE(count_products(a.f.path("copia.db"), "no-wal"), 1LL);
        a.c->realizar_backup(QUrl::fromLocalFile(a.f.db_path).toString());
        // Compared at once, without a wait, since the refusal is signalled before the call
        // returns.
        QCOMPARE(spy.count(), 3);
        QVERIFY(!spy.at(2).at(0).toBool());
    }

    // A damaged database: the warning, a _CORROMPIDO copy, and no good copy pruned.
    void damaged_database_copy()
    {
        Ambiente a;
        {
            Connection c(a.f.db_path.toStdString());
            // 400 names of 200 bytes come to about 80,000 bytes, some 20 pages of 4096, so the
            // middle of the file lies well past the header page.
            for (int i = 0; i < 400; ++i)
                c.execute("INSERT INTO produtos (nome, preco) VALUES (?, 1.0)", {std::string(200, 'a' + i % 26)});
            c.commit();
        }
        // A retention of 1 with two good copies already present: if pruning ran after the damaged
        // copy, at least one of them would disappear.
        a.configurar("diario", "23:00", 1);
        QDir().mkpath(a.pasta + "/Backups_PDV_System");
        for (const char* n : {"backup_AUTO_DIARIO_1.db", "backup_AUTO_DIARIO_2.db"}) {
            QFile arq(a.pasta + "/Backups_PDV_System/" + n);
            QVERIFY(arq.open(QIODevice::WriteOnly));
        }
        {
            // Garbage over a few pages in the middle of the file.
            QFile db(a.f.db_path);
            QVERIFY(db.open(QIODevice::ReadWrite));
            // The integer division rounds down to a page boundary: a file of 25 pages gives 12 *
            // 4096 = 49152. Whole pages are overwritten while the header stays readable, so the
            // database still opens and the integrity check is what reports the damage.
            const qint64 meio = (db.size() / 4096 / 2) * 4096;
            db.seek(meio);
            db.write(QByteArray(4096 * 3, '\x5a'));
        }
        QSignalSpy spy(a.c.get(), &SettingsController::backupConcluido);
        a.c->testar_backup_agora(a.pasta);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QVERIFY(spy.at(0).at(1).toString().startsWith("\u26A0\uFE0F integrity_check retornou: '"));
        const QStringList copias = a.copias();
        // The two earlier copies plus the damaged one. The backup reports failure and still leaves
        // a file behind, marked by its name.
        QCOMPARE(copias.size(), 3); // in the folder an existing installation already has
        QVERIFY(!QDir(a.pasta + "/Backups do PDV").exists());
        QVERIFY(copias.filter("_CORROMPIDO.db").size() == 1);
    }

    void restore_refusals_leave_live_file_data()
    {
        QTest::addColumn<QString>("origem");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("texto .db") << "texto"
                                   << "Erro ao importar: ";
        QTest::newRow("outro esquema") << "outro"
                                       << "Erro ao importar: o arquivo não é um banco de dados deste sistema";
        QTest::newRow("o próprio arquivo") << "vivo"
                                           << "Erro ao importar: o arquivo escolhido é o próprio banco";
        QTest::newRow("inexistente") << "nada"
                                     << "Arquivo de origem não encontrado.";
        QTest::newRow("não administrador") << "naoadmin"
                                           << "Somente um administrador ativo";
        QTest::newRow("caixa aberto") << "caixa"
                                      << "Feche o caixa aberto";
    }
    void restore_refusals_leave_live_file()
    {
        QFETCH(QString, origem);
        QFETCH(QString, mensagem);
        Ambiente a;
        add_product(a.f.db_path, "atual");
        QString arquivo = a.f.path("origem.db");
        if (origem == "texto") {
            QFile t(arquivo);
            t.open(QIODevice::WriteOnly);
            t.write(QByteArray("isto é um texto, não um banco de dados\n").repeated(200));
        } else if (origem == "outro") {
            Connection c(arquivo.toStdString());
            c.execute("CREATE TABLE notas (id INTEGER PRIMARY KEY, texto TEXT)");
            c.commit();
        } else if (origem == "vivo") {
            arquivo = a.f.db_path;
        } else if (origem == "nada") {
            arquivo = a.f.path("nada.db");
        } else {
            // For these two rows the source is created through Database, so the expected refusal
            // concerns the user or the open cash session and not the file.
            Database copia(arquivo);
            if (origem == "naoadmin")
                a.c->set_usuario_logado([] { return QVariantMap(); });
            else
                a.f.open_cash_session();
        }
        // Taken after the preparation, because opening the cash session changes the live database.
        const QByteArray antes = digest(a.f.db_path);
        QSignalSpy spy(a.c.get(), &SettingsController::importacaoConcluida);
        a.c->importar_banco(QUrl::fromLocalFile(arquivo).toString());
        // Some refusals may come only after a job has looked at the file, so each row waits for
        // the signal.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QVERIFY2(spy.at(0).at(1).toString().startsWith(mensagem), qPrintable(spy.at(0).at(1).toString()));
        QCOMPARE(digest(a.f.db_path), antes);
        // The safety copy belongs to a restore that goes ahead; a refused one must leave none
        // beside the live database.
        QCOMPARE(
            QDir(QFileInfo(a.f.db_path).absolutePath()).entryList({"zelvorin_pdv_antes_da_restauracao_*"}).size(), 0);
    }

    // A good restore: a fresh connection sees the restored rows; the replaced content is kept.
    void good_restore_keeps_safety_copy()
    {
        Ambiente a;
        add_product(a.f.db_path, "ontem");
        QSignalSpy backup(a.c.get(), &SettingsController::backupConcluido);
        a.c->realizar_backup(QUrl::fromLocalFile(a.f.path("ontem.db")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(backup.count(), 1, 20000);
        // The backup job has to be over before the next product is written, so that "hoje" can't
        // be in the copy and the restore doesn't meet a running job.
        a.c->aguardar_trabalhos();
        add_product(a.f.db_path, "hoje");

        QSignalSpy spy(a.c.get(), &SettingsController::importacaoConcluida);
        a.c->importar_banco(QUrl::fromLocalFile(a.f.path("ontem.db")).toString());
        // The restore may finish before this line is reached, so either a job under way or its
        // result already delivered is accepted.
        QVERIFY(a.c->trabalhando() || spy.count() == 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        QVERIFY2(spy.at(0).at(0).toBool(), qPrintable(spy.at(0).at(1).toString()));
        QVERIFY(
            spy.at(0).at(1).toString().startsWith("Banco de dados importado com sucesso!\nO sistema foi atualizado."));
        QCOMPARE(count_products(a.f.db_path, "ontem"), 1LL);
        QCOMPARE(count_products(a.f.db_path, "hoje"), 0LL);
        const QStringList seguranca =
            QDir(QFileInfo(a.f.db_path).absolutePath()).entryList({"zelvorin_pdv_antes_da_restauracao_*.db"});
        QCOMPARE(seguranca.size(), 1);
        const QString caminho = QFileInfo(a.f.db_path).absolutePath() + "/" + seguranca.first();
        // The row that vanished from the live database is found here, so what the restore replaced
        // can still be recovered. The message gives the user the full path of this file.
        QCOMPARE(count_products(caminho, "hoje"), 1LL);
        QVERIFY(spy.at(0).at(1).toString().contains(caminho));
    }

    void maintenance_needs_administrator()
    {
        Ambiente a;
        QSignalSpy spy(a.c.get(), &SettingsController::manutencaoConcluida);
        ConsoleCapture console;
        QCOMPARE(a.c->executar_manutencao_banco(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        QCOMPARE(spy.at(0),
            (QVariantList{true, QString("Manutenção concluída: banco verificado e compactado com sucesso.")}));
        QVERIFY(console.text().find("[MANUTENÇÃO] Manutenção concluída") != std::string::npos);

        a.c->set_usuario_logado([] { return QVariantMap(); });
        QVERIFY(!a.c->executar_manutencao_banco().isEmpty());
        // A refusal is given twice, as the returned text and as a signal emitted before the call
        // returns, so no wait is needed.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toBool(), false);

        // The weekly routine is silent.
        a.c->_manutencao_semanal();
        // The user is still the empty map, yet the weekly routine starts, as its console line
        // shows. Waiting for the job and delivering queued events first gives an unwanted signal
        // the chance to arrive; only then does the unchanged count prove silence.
        a.c->aguardar_trabalhos();
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2);
        QVERIFY(console.text().find("[MANUTENÇÃO] Iniciando rotina semanal automática...") != std::string::npos);
    }
};

// The .moc include has to stay below the class: it holds the code moc generates for a Q_OBJECT
// class defined in a .cpp, and that code needs the full definition.
PDV_TEST_MAIN(TestSettingsBackup)
#include "test_settings_backup.moc"
