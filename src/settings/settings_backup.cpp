// Backups, restore and maintenance of this station's database file. Copies use SQLite's online
// backup, so a copy taken while other threads write is consistent; the work runs on the
// controller's worker thread and its result returns to the GUI thread as the slot's signal.
#include "settings/settings_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/json.h"
#include "database/connection.h"
#include "database/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QPointer>
#include <QUuid>

#include <sqlite3.h>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace pdv {
namespace {

const QString kOcupado = QStringLiteral("Já existe um backup, restauração ou manutenção em andamento. Aguarde.");
const QString kSomenteAdminBanco =
    QStringLiteral("Somente um administrador ativo pode restaurar ou verificar o banco de dados.");

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// SQLite's result code told in Portuguese, with SQLite's own text after it for the support.
std::string motivo_sqlite(int rc, const char* detalhe)
{
    std::string motivo;
    // The low byte is the primary code: the extended code SQLITE_IOERR_READ, 266 or 10 + 256,
    // falls under SQLITE_IOERR, 10.
    switch (rc & 0xff) {
    case SQLITE_NOTADB:
        motivo = "o arquivo não é um banco de dados";
        break;
    case SQLITE_CORRUPT:
        motivo = "o banco de dados está danificado";
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        motivo = "o banco de dados está ocupado por outra operação; tente de novo em instantes";
        break;
    case SQLITE_READONLY:
        motivo = "o banco de dados não pode ser gravado (somente leitura)";
        break;
    case SQLITE_CANTOPEN:
        motivo = "não foi possível abrir o arquivo";
        break;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        motivo = "sem permissão para usar o arquivo";
        break;
    case SQLITE_FULL:
        motivo = "o disco está cheio";
        break;
    case SQLITE_IOERR:
        motivo = "erro de leitura ou gravação no disco";
        break;
    case SQLITE_NOMEM:
        motivo = "memória insuficiente";
        break;
    default:
        motivo = "erro do banco de dados";
        break;
    }
    // Without a text from a connection, sqlite3_errstr gives the general text of the code, so the
    // brackets are not left empty.
    const std::string texto = detalhe ? detalhe : sqlite3_errstr(rc);
    return motivo + " (" + texto + ")";
}

// A failed SQLite call as an exception: what() is the Portuguese message, and codigo keeps the
// result code, which may be an extended one, so it is masked before it is compared.
struct ErroBanco : std::runtime_error {
    ErroBanco(int rc, const char* detalhe)
        : std::runtime_error(motivo_sqlite(rc, detalhe))
        , codigo(rc)
    {
    }
    int codigo;
};

// The two codes that mean the content itself is bad. Busy, permission and disk errors give false,
// so a passing obstacle is not taken as a reason to replace the file.
bool ilegivel(int rc)
{
    return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT;
}

// A raw SQLite handle closed on every path.
class Banco {
public:
    Banco(const QString& caminho, int flags)
    {
        const int rc = sqlite3_open_v2(caminho.toUtf8().constData(), &db_, flags, nullptr);
        // SQLite usually hands back a handle even when opening fails, and a constructor that
        // throws gets no destructor call, so the text is copied and the handle closed here.
        // Closing null does nothing.
        if (rc != SQLITE_OK) {
            const std::string detalhe = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw ErroBanco(rc, detalhe.c_str());
        }
        // A statement may wait up to 5000 ms, or 5 seconds, for another connection's lock before
        // it fails as busy.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Banco() { sqlite3_close(db_); }
    Banco(const Banco&) = delete;
    Banco& operator=(const Banco&) = delete;
    sqlite3* get() const { return db_; }
    void executar(const char* sql)
    {
        char* erro = nullptr;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &erro);
        // The error text belongs to SQLite, so it is copied before sqlite3_free releases it;
        // freeing null does nothing.
        const std::string detalhe = erro ? erro : sqlite3_errmsg(db_);
        sqlite3_free(erro);
        if (rc != SQLITE_OK)
            throw ErroBanco(sqlite3_extended_errcode(db_), detalhe.c_str());
    }
    // First column of the first row as text ("" without a row).
    QString texto(const char* sql)
    {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
        if (rc != SQLITE_OK)
            throw ErroBanco(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
        rc = sqlite3_step(st);
        QString r;
        if (rc == SQLITE_ROW)
            r = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        // Finishing without a row is no error and leaves r empty; other results throw, after the
        // statement has been released.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw ErroBanco(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
        return r;
    }

private:
    sqlite3* db_ = nullptr;
};

// A file chosen to restore from, opened only to read. A copy on read-only media whose header
// still asks for a write-ahead log cannot be opened the usual way: it is then opened as immutable
// (nothing else can be changing it there).
std::unique_ptr<Banco> abrir_para_ler(const QString& caminho)
{
    try {
        auto b = std::make_unique<Banco>(caminho, SQLITE_OPEN_READONLY);
        // Opening alone does not read the file. This small query makes SQLite read the header and
        // the schema, so that a problem shows up while the second way of opening can still be
        // tried.
        b->texto("SELECT COUNT(*) FROM sqlite_master");
        return b;
    } catch (const ErroBanco& e) {
        // Only obstacles of access lead to the immutable attempt. Damage and files that are not
        // databases are rethrown, as another way of opening would not change their content.
        const int rc = e.codigo & 0xff;
        if (rc != SQLITE_CANTOPEN && rc != SQLITE_READONLY && rc != SQLITE_BUSY && rc != SQLITE_IOERR)
            throw;
    }
    // Immutable is asked for by a URI parameter. Full encoding keeps a ? or # in the path from
    // being read as the start of a query or fragment, and SQLITE_OPEN_URI makes SQLite parse the
    // name as a URI.
    QUrl url = QUrl::fromLocalFile(QFileInfo(caminho).absoluteFilePath());
    url.setQuery(QStringLiteral("immutable=1"));
    return std::make_unique<Banco>(url.toString(QUrl::FullyEncoded), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

// Copies every page of `origem` into `destino` in one step (the online backup): one read
// snapshot of the source, which in write-ahead-log mode holds no writer back.
void copiar_paginas(sqlite3* origem, sqlite3* destino)
{
    sqlite3_backup* b = sqlite3_backup_init(destino, "main", origem, "main");
    if (!b)
        throw ErroBanco(sqlite3_extended_errcode(destino), sqlite3_errmsg(destino));
    // A negative count copies all remaining pages in this call. The backup object is finished
    // before rc is looked at, so a failure releases it too; anything but SQLITE_DONE, a busy
    // source included, becomes an exception.
    const int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        throw ErroBanco(rc, nullptr);
}

// A copy taken from a write-ahead-log database keeps that mode in its header, and such a file
// cannot be opened where its side files cannot be made (a CD, a read-only share): the copy's
// header is set back to the rollback journal (file format bytes 18 and 19). Its pages hold
// everything; no log goes with it.
void cabecalho_sem_wal(QFile& f)
{
    if (!f.seek(18))
        return;
    const QByteArray versao = f.read(2);
    // Both bytes are 2 for the write-ahead log and 1 for the rollback journal. Reading moved the
    // position to 20, hence the second seek. Other values, or a file too short, are left as they
    // are.
    if (versao == QByteArray("\x02\x02", 2) && f.seek(18))
        f.write(QByteArray("\x01\x01", 2));
}

// A consistent copy of the database at `origem` written to `temporario` (created or replaced),
// flushed to disk, rollback-journal header.
void copiar_para(const QString& origem, const QString& temporario, bool so_leitura)
{
    {
        // The live database is opened without SQLITE_OPEN_CREATE, so a missing file is an error
        // and not a new empty database. The enclosing block closes both connections before the
        // header is edited further down.
        std::unique_ptr<Banco> src =
            so_leitura ? abrir_para_ler(origem) : std::make_unique<Banco>(origem, SQLITE_OPEN_READWRITE);
        Banco dst(temporario, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // The temporary file needs no journal and no syncs of its own: it gets its final name
        // only once it is complete and flushed to disk.
        sqlite3_exec(dst.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        // The copy reaches the disk a little at a time while it is written, so the final sync
        // never holds other writers' syncs behind a whole database's worth of pages.
        std::atomic<bool> fim{false};
        // The helper only flushes what the copying thread writes. If it cannot open the file it
        // ends at once, and the copy relies on the fsync at the end. On Windows its body is empty.
        std::thread descarga([&] {
#ifndef Q_OS_WIN
            const int fd = ::open(temporario.toLocal8Bit().constData(), O_RDONLY);
            if (fd < 0)
                return;
            // fim is looked at between rounds, so a join waits for at most one 15 ms pause and one
            // flush.
            while (!fim.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                ::fdatasync(fd);
            }
            ::close(fd);
#endif
        });
        try {
            copiar_paginas(src->get(), dst.get());
        } catch (...) {
            // The thread has to be joined before the exception leaves, because destroying a
            // std::thread that is still joinable terminates the program.
            fim = true;
            descarga.join();
            throw;
        }
        fim = true;
        descarga.join();
    }
    // Opened only after SQLite has closed the file, so the header edit does not mix with its
    // writes. The fsync, where there is one, follows the edit and so covers pages and header
    // together.
    QFile f(temporario);
    if (!f.open(QIODevice::ReadWrite))
        throw std::runtime_error("não foi possível gravar a cópia: " + f.errorString().toStdString());
    cabecalho_sem_wal(f);
    f.flush();
#ifndef Q_OS_WIN
    ::fsync(f.handle());
#endif
}

// The name stays in the folder of `destino`, so the later rename does not cross file systems, and
// eight hexadecimal digits keep two runs apart: pdv.db gives a name like pdv.db.3fa91c07.tmp.
QString nome_temporario(const QString& destino)
{
    return destino + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".tmp");
}

// A missing file is no error here: the clean-up also runs when the file was never created or has
// already been renamed.
void remover_temporario(const QString& temporario)
{
    QFile::remove(temporario);
    QFile::remove(temporario + QStringLiteral("-journal"));
}

// std::filesystem::rename replaces an existing file of that name, which QFile::rename refuses to
// do. The error_code form does not throw on failure, so the message can be given in Portuguese.
void renomear(const QString& de, const QString& para)
{
    std::error_code ec;
    std::filesystem::rename(de.toStdString(), para.toStdString(), ec);
    if (ec)
        throw std::runtime_error("não foi possível dar o nome final ao arquivo: " + ec.message());
}

// A consistent copy of the database at `origem` written to `destino` through a temporary file
// renamed into place, so `destino` is never a partial copy.
void copiar_banco(const QString& origem, const QString& destino)
{
    if (!QFileInfo(origem).isFile())
        throw std::runtime_error("banco de dados não encontrado: " + origem.toStdString());
    const QString temporario = nome_temporario(destino);
    try {
        copiar_para(origem, temporario, false);
        renomear(temporario, destino);
    } catch (...) {
        // On a failure the temporary file goes, and an earlier file at `destino` stays as it was.
        remover_temporario(temporario);
        throw;
    }
}

// True when `caminho` names the live database file or one of its side files.
bool e_arquivo_vivo(const QString& caminho, const QString& db_path)
{
    // The plain comparison also catches side files that do not exist yet, such as pdv.db-wal for
    // pdv.db. The canonical one follows links, so another path to the same file is recognised.
    const QString alvo = QFileInfo(caminho).absoluteFilePath();
    const QString vivo = QFileInfo(db_path).absoluteFilePath();
    const QString canon_vivo = QFileInfo(db_path).canonicalFilePath();
    for (const QString& sufixo :
        {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        if (alvo == vivo + sufixo)
            return true;
        const QString canon = QFileInfo(caminho).canonicalFilePath();
        // canonicalFilePath is empty for a file that does not exist; without these tests two empty
        // paths would count as equal.
        if (!canon.isEmpty() && !canon_vivo.isEmpty() && canon == canon_vivo + sufixo)
            return true;
    }
    return false;
}

// The first line of PRAGMA integrity_check on `caminho`; a file SQLite refuses to read at all
// gives the reason instead ("?" without a row).
QString resultado_integridade(const QString& caminho)
{
    // Callers take only the answer ok as a sound file. Damage comes back as text, whether the
    // check reports it or SQLite refuses to read, while errors such as a busy file are thrown and
    // so are not mistaken for damage.
    try {
        Banco b(caminho, SQLITE_OPEN_READWRITE);
        const QString r = b.texto("PRAGMA integrity_check");
        return r.isEmpty() ? QStringLiteral("?") : r;
    } catch (const ErroBanco& e) {
        if (!ilegivel(e.codigo))
            throw;
        return QString::fromStdString(e.what());
    }
}

// The warning of a check that did not answer "ok".
QString aviso_integridade(const QString& resultado)
{
    return QStringLiteral("\u26A0\uFE0F integrity_check retornou: '") + resultado
           + QStringLiteral("'.\nO banco pode estar corrompido. Restaure um backup imediatamente.");
}

// Processor of the principal station refusing requests for as long as it lives.
class PausaProcessador {
public:
    // Either function may be empty, as on a station without the server: then there is nothing to
    // pause or resume.
    PausaProcessador(const std::function<void(const std::string&)>& pausar, std::function<void()> retomar)
        : retomar_(std::move(retomar))
    {
        if (pausar)
            pausar("Restauração do banco de dados em andamento na estação principal. Aguarde alguns instantes e tente "
                   "de novo.");
    }
    // Runs when an exception leaves the scope too, so a failed restore does not keep the processor
    // paused.
    ~PausaProcessador()
    {
        if (retomar_)
            retomar_();
    }
    PausaProcessador(const PausaProcessador&) = delete;
    PausaProcessador& operator=(const PausaProcessador&) = delete;

private:
    std::function<void()> retomar_;
};

// Replaces the live file's content by `fonte` (a checked copy in the live file's folder) after a
// safety copy of the current content at `seguranca`. From the safety copy to the replacement no
// other connection can write the live file: the replacement's write lock is taken first and the
// safety copy read under it. A live file SQLite cannot read at all is kept byte for byte and the
// copy renamed into its place.
void substituir_conteudo(const QString& fonte, const QString& db_path, const QString& seguranca)
{
    // Set when the live file cannot be read. The swap then happens after the try block, once both
    // connections are closed.
    bool trocar_arquivo = false;
    try {
        Banco origem(fonte, SQLITE_OPEN_READONLY);
        Banco vivo(db_path, SQLITE_OPEN_READWRITE);
        // The write lock of the replacement must leave the safety copy free to read: in the
        // rollback journal it would not, so the file runs with the write-ahead log meanwhile.
        const QString modo = vivo.texto("PRAGMA journal_mode").toLower();
        if (modo != QStringLiteral("wal") && vivo.texto("PRAGMA journal_mode = WAL").toLower() != QStringLiteral("wal"))
            throw std::runtime_error("o banco de dados está em uso por outra operação; tente de novo em instantes");
        // Puts the former journal mode back when the block is left. volta is declared after vivo
        // and before fim, so it is destroyed once the backup has ended and while the connection is
        // still open.
        struct Modo {
            Banco& vivo;
            QString modo;
            ~Modo()
            {
                if (modo == QStringLiteral("wal"))
                    return;
                // A destructor must not let an exception out, above all while another is under
                // way. If the mode cannot be set back, the file stays in write-ahead-log mode with
                // the same data.
                try {
                    vivo.texto(("PRAGMA journal_mode = " + modo.toStdString()).c_str());
                } catch (...) {
                }
            }
        } volta{vivo, modo};
        // The live database is the destination here, so its connection is the one that holds the
        // error.
        sqlite3_backup* b = sqlite3_backup_init(vivo.get(), "main", origem.get(), "main");
        if (!b)
            throw ErroBanco(sqlite3_extended_errcode(vivo.get()), sqlite3_errmsg(vivo.get()));
        // Finishing a backup that has not reached its last page rolls the destination back, so an
        // exception from the safety copy below leaves the old content in place.
        struct Fim {
            sqlite3_backup* b;
            ~Fim() { sqlite3_backup_finish(b); }
        } fim{b};
        // The first step takes the live file's write lock (waiting for a write in progress) and
        // keeps it until the last.
        int rc = SQLITE_BUSY;
        // rc starts as busy so that the first attempt runs. At most three are made, and the
        // connection's 5-second wait applies to them; a single page is enough to take the lock.
        for (int tentativa = 0; tentativa < 3 && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED); ++tentativa)
            rc = sqlite3_backup_step(b, 1);
        if (rc != SQLITE_OK && rc != SQLITE_DONE) {
            if (!ilegivel(rc))
                throw ErroBanco(rc, nullptr);
            // The block is then left normally, and its destructors end the backup and close both
            // files before the swap.
            trocar_arquivo = true;
        } else {
            // Opens its own connection to the live file. Under the write-ahead log it reads the
            // last committed content, without the page written above, so the safety copy holds the
            // old data whole.
            copiar_banco(db_path, seguranca);
            // The remaining pages join the first in one transaction: other connections see either
            // the old content or the new, not a mixture.
            rc = sqlite3_backup_step(b, -1);
            if (rc != SQLITE_DONE)
                throw ErroBanco(rc, nullptr);
        }
    } catch (const ErroBanco& e) {
        // A live file with a bad header fails as early as the journal mode query, so it reaches
        // the swap through here.
        if (!ilegivel(e.codigo))
            throw;
        trocar_arquivo = true;
    }
    if (!trocar_arquivo)
        return;
    // QFile::copy does not overwrite, so a file already at `seguranca` has to go first. If the
    // copy fails, the exception comes before the live file or its side files are removed or
    // replaced.
    QFile::remove(seguranca);
    if (!QFile::copy(db_path, seguranca))
        throw std::runtime_error("não foi possível gravar a cópia de segurança do banco atual");
    // The side files belong to the old content. SQLite could apply a log or journal left beside
    // the new file to it, so they go before the rename.
    for (const char* sufixo : {"-wal", "-shm", "-journal"})
        QFile::remove(db_path + QLatin1String(sufixo));
    // From here on `fonte` no longer exists under its own name, and the caller's clean-up finds
    // nothing to delete.
    renomear(fonte, db_path);
}

// Hyphens stand where a time would have colons, which Windows does not allow in file names. From
// year to second, the names also sort by time.
QString texto_hora(const QDateTime& quando)
{
    return quando.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

// The copies' folder under the chosen base.
QString pasta_das_copias(const QString& base)
{
    return QDir(base).filePath(QStringLiteral("Backups_PDV_System"));
}

// Where an installation kept its copies before; they stay listed and counted by the retention.
QString pasta_anterior_das_copias(const QString& base)
{
    return QDir(base).filePath(QStringLiteral("Backups do PDV"));
}

// The good backup files of the copies' folder `pasta` and of the earlier folder beside it.
QFileInfoList arquivos_de_backup(const QString& pasta)
{
    QStringList pastas{pasta};
    const QFileInfo info(pasta);
    // absolutePath() is the parent folder, so /dados/Backups_PDV_System adds /dados/Backups do
    // PDV. A folder with another name is searched alone.
    if (info.fileName() == QStringLiteral("Backups_PDV_System"))
        pastas << pasta_anterior_das_copias(info.absolutePath());
    QFileInfoList arquivos;
    for (const QString& p : pastas) {
        if (!QFileInfo::exists(p))
            continue;
        // Subfolders are not entered. The retention deletes only what this list returns, so files
        // without the backup_ prefix and the .db ending are out of its reach.
        const QFileInfoList lista = QDir(p).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& f : lista) {
            const QString nome = f.fileName();
            // A copy of a damaged database never pushes a good copy out.
            if (nome.startsWith(QStringLiteral("backup_")) && nome.endsWith(QStringLiteral(".db"))
                && !nome.contains(QStringLiteral("_CORROMPIDO")))
                arquivos << f;
        }
    }
    return arquivos;
}

} // namespace

// ---- Settings ----

int SettingsController::retencao() const
{
    // Ten copies are kept when the reading gives no value.
    return settings_->try_int(MainSettings::kBackupRetencao, 10).value_or(10);
}

void SettingsController::carregar_config_backup()
{
    guarded("[BACKUP LOCAL] Erro ao carregar configuração: ", [&] {
        emit configBackupCarregada(settings_->read_bool(MainSettings::kBackupAutoAtivo, false),
            settings_->read_text(MainSettings::kBackupPath),
            settings_->read_text(MainSettings::kBackupFreq, QStringLiteral("diario")),
            settings_->read_text(MainSettings::kBackupValor, QStringLiteral("23:00")), retencao());
    });
}

QString SettingsController::validar_config_backup(
    bool ativo, QString& caminho, const QString& freq, const QString& valor, int retencao)
{
    if (ativo && caminho.isEmpty())
        return QStringLiteral("Selecione uma pasta de destino para ativar o backup.");
    if (caminho.startsWith(QStringLiteral("file://")))
        caminho = QUrl(caminho).toLocalFile();
    else if (caminho.contains(QStringLiteral("://")))
        return QStringLiteral("Informe a pasta de backup como uma pasta deste computador, não como um endereço.");
    // Switched off, the folder may be missing (an unplugged drive): nothing is written there.
    if (ativo && !caminho.isEmpty()) {
        const QFileInfo pasta(caminho);
        if (!pasta.isDir())
            return QStringLiteral("A pasta de backup não existe: ") + caminho;
        if (!pasta.isWritable())
            return QStringLiteral("Não é possível gravar na pasta de backup: ") + caminho;
    }
    // What `valor` means depends on the frequency: a time of day for diario, a number of hours for
    // intervalo, and nothing for fechamento, where it is not tested.
    if (freq == QStringLiteral("diario")) {
        // Both parts need two digits: 07:30 and 23:59 pass, 7:30 and 24:00 do not.
        static const QRegularExpression hhmm(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
        if (!hhmm.match(valor).hasMatch())
            return QStringLiteral("Horário inválido: use HH:MM, de 00:00 a 23:59 (por exemplo 23:00).");
    } else if (freq == QStringLiteral("intervalo")) {
        bool ok = false;
        // Whole numbers only: 6 passes, also with spaces around it; 1.5 and an empty text leave ok
        // false, and 0 fails the second test.
        const int horas = valor.trimmed().toInt(&ok);
        if (!ok || horas < 1)
            return QStringLiteral("O intervalo deve ser um número inteiro de horas, de 1 em diante.");
    } else if (freq != QStringLiteral("fechamento")) {
        return QStringLiteral(
            "Frequência de backup inválida: escolha diário, por intervalo ou a cada fechamento de caixa.");
    }
    if (retencao < 1)
        return QStringLiteral("O número de cópias mantidas deve ser pelo menos 1.");
    return QString();
}

void SettingsController::salvar_config_backup(
    bool ativo, const QString& caminho, const QString& freq, const QString& valor, int retencao)
{
    guarded("[BACKUP LOCAL] Erro ao salvar configuração: ", [&] {
        // A working copy, because the check may turn a URL into a path, and the path is what gets
        // stored.
        QString pasta = caminho;
        const QString recusa = validar_config_backup(ativo, pasta, freq, valor, retencao);
        // The whole set is checked before the first write, so a refusal changes no setting.
        if (!recusa.isEmpty()) {
            emit configSalva(false, recusa);
            return;
        }
        settings_->write_bool(MainSettings::kBackupAutoAtivo, ativo);
        settings_->write_text(MainSettings::kBackupPath, pasta);
        settings_->write_text(MainSettings::kBackupFreq, freq);
        settings_->write_text(MainSettings::kBackupValor, valor.trimmed());
        settings_->write_int(MainSettings::kBackupRetencao, retencao);
        emit configSalva(true, QStringLiteral("Configuração de backup salva com sucesso!"));
        // Forgetting the day of the last daily run lets a new time count today: after a backup at
        // 23:00, saving 23:30 brings another one on the same day.
        _ultimo_backup_diario.clear();
        // The interval starts again at the moment of saving: with 6 hours, saved at 10:00, the
        // next backup is due after 16:00.
        _ultimo_backup_intervalo = static_cast<double>(agora().toMSecsSinceEpoch()) / 1000.0;
    });
}

QString SettingsController::ler_ultimo_backup()
{
    QString texto;
    guarded("[BACKUP LOCAL] Erro ao ler o último backup: ", [&] {
        const QString pasta = settings_->read_text(MainSettings::kBackupPath);
        if (pasta.isEmpty())
            return;
        // The newest modification time decides, not the time in the file name. Without a folder or
        // a good copy the text stays empty, and copies marked _CORROMPIDO do not count.
        QDateTime ultimo;
        for (const QFileInfo& f : arquivos_de_backup(pasta_das_copias(pasta)))
            if (!ultimo.isValid() || f.lastModified() > ultimo)
                ultimo = f.lastModified();
        if (ultimo.isValid())
            texto = ultimo.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    });
    return texto;
}

void SettingsController::anunciar_ultimo_backup()
{
    emit ultimoBackupAlterado(ler_ultimo_backup());
}

// ---- The backup run ----

void SettingsController::_limpar_backups_antigos(const QString& pasta, int limite)
{
    try {
        // Without this test a limit of zero would make the loop below delete every listed copy.
        if (limite <= 0)
            return;
        struct Arquivo {
            QString caminho;
            QDateTime modificado;
        };
        std::vector<Arquivo> arquivos;
        for (const QFileInfo& f : arquivos_de_backup(pasta))
            arquivos.push_back({f.absoluteFilePath(), f.lastModified()});
        // Oldest first; copies with equal times keep the order of the listing.
        std::stable_sort(arquivos.begin(), arquivos.end(),
            [](const Arquivo& a, const Arquivo& b) { return a.modificado < b.modificado; });
        // The difference is what would remain: with 12 copies and a limit of 10 it goes 12, 11,
        // 10, so indexes 0 and 1 are removed. The loop stops at the limit, before the unsigned
        // subtraction could wrap around.
        for (size_t i = 0; arquivos.size() - i > static_cast<size_t>(limite); ++i) {
            QFile f(arquivos[i].caminho);
            // The first file that cannot be removed ends the clean-up. The error is only logged,
            // and the backup just made still counts as done.
            if (!f.remove())
                throw std::runtime_error(f.errorString().toStdString());
            console_out(
                QStringLiteral("Limpeza de retenção local: ") + arquivos[i].caminho + QStringLiteral(" removido."));
        }
    } catch (...) {
        console_out("Erro na retenção de backups locais: " + current_error_text());
    }
}

// Runs on the worker thread and uses no controller state: paths, time and limit come as arguments.
// A failed copy is returned as false with the text for the user, not thrown.
std::pair<bool, QString> SettingsController::_executar_logica_backup(
    const QString& db_path, const QString& pasta_base, const QString& prefixo, const QDateTime& quando, int limite)
{
    const QString base = pasta_base.startsWith(QStringLiteral("file://")) ? QUrl(pasta_base).toLocalFile() : pasta_base;
    const QString destino = pasta_das_copias(base);
    // mkpath creates missing parents too, and succeeds when the folder is already there.
    if (!QDir().mkpath(destino))
        return {false, QStringLiteral("Erro ao criar pasta de backup: não foi possível criar ") + destino};
    const QString nome_base = QStringLiteral("backup_") + prefixo + QStringLiteral("_") + texto_hora(quando);
    QString nome = nome_base + QStringLiteral(".db");
    QString alvo = QDir(destino).filePath(nome);
    // The copy is checked, not the live file: the check then reads the one snapshot that was
    // copied and holds nothing of the live file. No compaction here (it would hold every writer
    // for as long as it rewrites the file): that is the weekly routine's and the maintenance's.
    QString aviso;
    try {
        if (e_arquivo_vivo(alvo, db_path))
            throw std::runtime_error("o destino é o próprio banco de dados em uso");
        if (!QFileInfo(db_path).isFile())
            throw std::runtime_error("banco de dados não encontrado: " + db_path.toStdString());
        // The check runs on the temporary file, before it gets a final name, so that the name can
        // tell the result.
        const QString temporario = nome_temporario(alvo);
        try {
            copiar_para(db_path, temporario, false);
            const QString resultado = resultado_integridade(temporario);
            if (resultado != QStringLiteral("ok")) {
                aviso = aviso_integridade(resultado);
                console_out(QStringLiteral("[MANUTENÇÃO] ") + aviso);
                // A damaged copy is still kept, but under a name that arquivos_de_backup leaves
                // out, so the retention neither counts nor deletes it.
                nome = nome_base + QStringLiteral("_CORROMPIDO.db");
                alvo = QDir(destino).filePath(nome);
            }
            renomear(temporario, alvo);
        } catch (...) {
            remover_temporario(temporario);
            throw;
        }
    } catch (...) {
        const std::string erro = current_error_text();
        console_out("Falha crítica no backup local: " + erro);
        return {false, QStringLiteral("Falha no backup: ") + qs(erro)};
    }
    // The result is false although a file was written. Returning before the retention keeps the
    // older copies, which may be the last good ones.
    if (!aviso.isEmpty()) {
        console_out(QStringLiteral("[BACKUP LOCAL] Cópia do banco danificado gravada: ") + alvo);
        return {false, aviso + QStringLiteral("\n\nA cópia foi gravada como ") + nome
                           + QStringLiteral(" e nenhum backup antigo foi apagado.")};
    }
    // The new copy already has its final name and counts toward the limit: with 10, it stays
    // beside nine others.
    _limpar_backups_antigos(destino, limite);
    console_out(QStringLiteral("[BACKUP LOCAL] Realizado: ") + alvo);
    return {true, QStringLiteral("Backup criado com sucesso na pasta:\n") + QFileInfo(destino).fileName()
                      + QStringLiteral("\n\nArquivo: ") + nome};
}

void SettingsController::backup_automatico(const QString& pasta, const QString& prefixo, bool intervalo)
{
    // At most one automatic backup waits or runs at a time; a further request is dropped with a
    // log line, not queued.
    if (backup_na_fila_) {
        console_out(QStringLiteral("[BACKUP LOCAL] Backup automático (") + prefixo
                    + QStringLiteral(") ignorado: outro backup automático já aguarda a vez."));
        return;
    }
    // Behind another database job the backup waits for its end; it runs then, on the same day only.
    const bool espera = trabalhos_.ocupada();
    if (espera)
        console_out(QStringLiteral("[BACKUP LOCAL] Backup automático (") + prefixo
                    + QStringLiteral(") adiado: outra operação do banco está em andamento; ele será feito assim "
                                     "que ela terminar."));
    // Path, retention and clock are taken here, so the job works on its own copies and does not
    // read the controller's members from the worker thread.
    const QString db_path = db_->get_db_path();
    const QDateTime pedido = agora();
    const int limite = retencao();
    std::function<QDateTime()> relogio = options_.agora;
    backup_na_fila_ = true;
    QPointer<SettingsController> self(this);
    trabalhos_.enfileirar([self, db_path, pasta, prefixo, pedido, limite, intervalo, espera, relogio] {
        // Clears backup_na_fila_ on every way out of the job, the early return included; if it
        // stayed set, no later automatic backup would be accepted. The change is queued to the
        // controller's thread, and the second test of self covers a controller destroyed before
        // that call runs.
        struct Fim {
            QPointer<SettingsController> self;
            ~Fim()
            {
                if (self)
                    QMetaObject::invokeMethod(
                        self.data(),
                        [self = self] {
                            if (self)
                                self->backup_na_fila_ = false;
                        },
                        Qt::QueuedConnection);
            }
        } fim{self};
        // Without a wait the time of the request names the file; after one, the time of the actual
        // start does. Asked for at 23:50 and started at 00:10, the dates differ and the backup is
        // not made.
        const QDateTime quando = !espera ? pedido : relogio ? relogio() : QDateTime::currentDateTime();
        if (quando.date() != pedido.date()) {
            console_out(QStringLiteral("[BACKUP LOCAL] Backup automático (") + prefixo
                        + QStringLiteral(") não feito: a operação que ele aguardava terminou no dia seguinte."));
            return;
        }
        const auto [ok, mensagem] = _executar_logica_backup(db_path, pasta, prefixo, quando, limite);
        if (!ok)
            console_out(QStringLiteral("[BACKUP LOCAL] Backup automático (") + prefixo + QStringLiteral(") falhou: ")
                        + mensagem);
        else if (self)
            QMetaObject::invokeMethod(self.data(), &SettingsController::anunciar_ultimo_backup, Qt::QueuedConnection);
        // The interval then counts from the end of this run, successful or not, and replaces the
        // time noted when the backup was asked for.
        if (intervalo && self)
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->_ultimo_backup_intervalo =
                            static_cast<double>(self->agora().toMSecsSinceEpoch()) / 1000.0;
                },
                Qt::QueuedConnection);
    });
}

void SettingsController::_verificar_rotina_backup()
{
    // The settings are read again at each check, so a saved change counts from the next one on.
    if (!settings_->read_bool(MainSettings::kBackupAutoAtivo, false))
        return;
    const QString pasta = settings_->read_text(MainSettings::kBackupPath);
    const QString freq = settings_->read_text(MainSettings::kBackupFreq, QStringLiteral("diario"));
    const QString valor = settings_->read_text(MainSettings::kBackupValor);
    const QDateTime agora_ = agora();
    const QString hoje = agora_.date().toString(QStringLiteral("yyyy-MM-dd"));

    bool devido = false;
    QString prefixo;
    if (freq == QStringLiteral("diario")) {
        const QTime hora = QTime::fromString(valor, QStringLiteral("HH:mm"));
        if (!hora.isValid()) {
            // Marking the day keeps the message about the bad time to one a day instead of one at
            // each check.
            if (_ultimo_backup_diario != hoje) {
                console_out(QStringLiteral("[BACKUP LOCAL] Backup diário ignorado: horário inválido '") + valor
                            + QStringLiteral("'."));
                _ultimo_backup_diario = hoje;
            }
            return;
        }
        // The first check at or after the time, once a day: a missed minute is caught up.
        const QTime minuto(agora_.time().hour(), agora_.time().minute());
        // Whole minutes are compared. With 23:00 set, 22:59 is too early, while 23:00 and 23:07
        // are due until _ultimo_backup_diario holds today's date.
        devido = minuto >= hora && _ultimo_backup_diario != hoje;
        prefixo = QStringLiteral("AUTO_DIARIO");
    } else if (freq == QStringLiteral("intervalo")) {
        bool ok = false;
        const int horas = valor.trimmed().toInt(&ok);
        if (!ok || horas < 1)
            return;
        const double agora_s = static_cast<double>(agora_.toMSecsSinceEpoch()) / 1000.0;
        // Both sides are in seconds: 6 hours are 21600, and the backup is due once more than that
        // has passed.
        devido = agora_s - _ultimo_backup_intervalo > horas * 3600.0;
        prefixo = QStringLiteral("AUTO_INTERVALO");
        if (devido)
            console_out(QStringLiteral("[BACKUP LOCAL] Iniciando backup por intervalo (") + QString::number(horas)
                        + QStringLiteral("h)"));
    } else {
        // fechamento ends here, because tentar_backup_ao_fechar_caixa starts those backups and not
        // the clock.
        return;
    }
    if (!devido)
        return;
    // Without this test, mkpath in _executar_logica_backup would try to create the path of a drive
    // that is not connected.
    if (pasta.isEmpty() || !QFileInfo::exists(pasta)) {
        console_out(QStringLiteral("[BACKUP LOCAL] Backup automático ignorado: a pasta de backup '") + pasta
                    + QStringLiteral("' não existe."));
    } else if (prefixo == QStringLiteral("AUTO_DIARIO")) {
        console_out(QStringLiteral("[BACKUP LOCAL] Iniciando backup diário automático às ")
                    + agora_.toString(QStringLiteral("HH:mm")));
        backup_automatico(pasta, prefixo, false);
    } else {
        backup_automatico(pasta, prefixo, true);
    }
    // Marked even when the folder was missing or the request was dropped, so the next try comes on
    // the next day or after a whole interval, not at the next check.
    if (prefixo == QStringLiteral("AUTO_DIARIO"))
        _ultimo_backup_diario = hoje;
    else
        _ultimo_backup_intervalo = static_cast<double>(agora_.toMSecsSinceEpoch()) / 1000.0;
}

void SettingsController::tentar_backup_ao_fechar_caixa()
{
    guarded("[BACKUP LOCAL] Erro no backup do fechamento: ", [&] {
        // With another frequency the periodic check does the work, and closing the cash session
        // adds no backup.
        if (!settings_->read_bool(MainSettings::kBackupAutoAtivo, false)
            || settings_->read_text(MainSettings::kBackupFreq, QStringLiteral("diario"))
                   != QStringLiteral("fechamento"))
            return;
        const QString pasta = settings_->read_text(MainSettings::kBackupPath);
        if (pasta.isEmpty()) {
            console_out("[BACKUP LOCAL] Backup do fechamento de caixa ignorado: nenhuma pasta de backup definida.");
            return;
        }
        console_out("Iniciando backup automático por fechamento de caixa...");
        // The last argument is false so that this backup leaves the interval's clock alone.
        backup_automatico(pasta, QStringLiteral("AUTO_FECHAMENTO"), false);
    });
}

void SettingsController::evento_do_processador(const QString& evento, const QString& payload)
{
    if (evento != QStringLiteral("CAIXA_ALTERADO"))
        return;
    guarded("[BACKUP LOCAL] Erro no backup do fechamento: ", [&] {
        // A payload that is not an object or lacks the counted cash stops at the test below. A
        // missing terminal_id reads as empty text and counts as a terminal's close.
        const Json dados = json_parse(payload.toStdString());
        // A close gives the counted cash; the principal station's own screens ask for their own
        // close's backup.
        if (!dados.is_object() || !dados.contains("valor_final_informado")
            || dados.value("terminal_id", std::string()) == "PRINCIPAL_UI")
            return;
        tentar_backup_ao_fechar_caixa();
    });
}

void SettingsController::testar_backup_agora(const QString& caminho_destino)
{
    guarded("[BACKUP LOCAL] Erro no backup de teste: ", [&] {
        // The folder comes from the caller and not from the stored settings, so it can be tried
        // before it is saved.
        if (caminho_destino.isEmpty()) {
            emit backupConcluido(false, QStringLiteral("Caminho de destino inválido."));
            return;
        }
        // A backup asked for by hand is refused while a job is under way; the automatic ones wait
        // in the queue instead.
        if (trabalhos_.ocupada()) {
            emit backupConcluido(false, kOcupado);
            return;
        }
        const QString db_path = db_->get_db_path();
        const QDateTime quando = agora();
        // The test makes a real copy, and the retention applies to it: it may push out the oldest
        // backup.
        const int limite = retencao();
        QPointer<SettingsController> self(this);
        trabalhos_.enfileirar([self, db_path, caminho_destino, quando, limite] {
            const auto resultado = _executar_logica_backup(db_path, caminho_destino, "TESTE_MANUAL", quando, limite);
            QMetaObject::invokeMethod(
                self.data(),
                [self, resultado] {
                    if (!self)
                        return;
                    emit self->backupConcluido(resultado.first, resultado.second);
                    if (resultado.first)
                        self->anunciar_ultimo_backup();
                },
                Qt::QueuedConnection);
        });
    });
}

// ---- Manual backup, restore, maintenance ----

std::pair<bool, QString> SettingsController::manutencao(const QString& db_path)
{
    // The returned pair has three meanings: false with a warning for a damaged database, true with
    // ok for finished work, and true with another text when the check or the compaction could not
    // run.
    QString mensagem;
    try {
        const QString resultado = resultado_integridade(db_path);
        if (resultado != QStringLiteral("ok")) {
            mensagem = aviso_integridade(resultado);
            console_out(QStringLiteral("[MANUTENÇÃO] ") + mensagem);
            return {false, mensagem};
        }
        // VACUUM rewrites the whole file, so it is reached only when the check has answered ok.
        Banco c(db_path, SQLITE_OPEN_READWRITE);
        c.executar("VACUUM");
        mensagem = QStringLiteral("Manutenção concluída: banco verificado e compactado com sucesso.");
        console_out(QStringLiteral("[MANUTENÇÃO] ") + mensagem);
        return {true, QStringLiteral("ok")};
    } catch (...) {
        mensagem = QStringLiteral("Erro na manutenção do banco: ") + qs(current_error_text());
        console_out(QStringLiteral("[MANUTENÇÃO] ") + mensagem);
        // A check or compaction that could not run does not mark the database as damaged.
        return {true, mensagem};
    }
}

// An empty answer means that the user may go on. Whatever reason recusa_administracao gives, the
// caller gets the one general text.
QString SettingsController::recusa_banco(bool* ilegivel_)
{
    try {
        std::shared_ptr<Connection> conn = db_->connect();
        const QString recusa = recusa_administracao(*conn);
        conn->close();
        return recusa.isEmpty() ? QString() : kSomenteAdminBanco;
    } catch (...) {
        // A file SQLite cannot read: the role this station gave the user at sign-in decides, so
        // that a restore can still replace it.
        if (ilegivel_)
            *ilegivel_ = true;
        console_out("[BACKUP LOCAL] Banco de dados ilegível: " + current_error_text());
        // Without the function or a signed-in user the role is empty, which is not ADMIN, so the
        // refusal stands. Upper case makes admin and ADMIN equal.
        const QVariantMap usuario = usuario_logado_ ? usuario_logado_() : QVariantMap();
        return usuario.value(QStringLiteral("funcao")).toString().toUpper() == QStringLiteral("ADMIN")
                   ? QString()
                   : kSomenteAdminBanco;
    }
}

// Answers with an empty text when the work was queued, otherwise with the reason it was not. With
// `silencioso` the role is not checked and no signal is sent; the outcome is then only in the log.
QString SettingsController::executar_manutencao_banco(bool silencioso)
{
    QString resposta = kOcupado;
    try {
        if (!silencioso) {
            const QString recusa = recusa_banco(nullptr);
            if (!recusa.isEmpty()) {
                emit manutencaoConcluida(false, recusa);
                return recusa;
            }
        }
        if (trabalhos_.ocupada()) {
            if (!silencioso)
                emit manutencaoConcluida(false, kOcupado);
            return kOcupado;
        }
        const QString db_path = db_->get_db_path();
        QPointer<SettingsController> self(this);
        trabalhos_.enfileirar([self, db_path, silencioso] {
            const auto [ok, mensagem] = manutencao(db_path);
            if (silencioso)
                return;
            // ok alone is not enough, because manutencao also gives true when the work could not
            // run; the text ok marks success.
            const bool sucesso = ok && mensagem == QStringLiteral("ok");
            const QString texto =
                sucesso ? QStringLiteral("Manutenção concluída: banco verificado e compactado com sucesso.") : mensagem;
            if (self)
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, sucesso, texto] {
                        if (self)
                            emit self->manutencaoConcluida(sucesso, texto);
                    },
                    Qt::QueuedConnection);
        });
        // The result arrives with manutencaoConcluida; the work has started.
        resposta = QString();
    } catch (...) {
        resposta = QStringLiteral("Erro na manutenção do banco: ") + qs(current_error_text());
        console_out(QStringLiteral("[MANUTENÇÃO] ") + resposta);
        if (!silencioso)
            emit manutencaoConcluida(false, resposta);
    }
    return resposta;
}

void SettingsController::_manutencao_semanal()
{
    console_out("[MANUTENÇÃO] Iniciando rotina semanal automática...");
    // With the queue busy nothing is queued: the routine gives up this turn and runs only when it
    // is called again.
    if (trabalhos_.ocupada()) {
        console_out("[MANUTENÇÃO] Rotina semanal adiada: outra operação do banco está em andamento.");
        return;
    }
    const QString db_path = db_->get_db_path();
    // The job captures just the path, so it does not depend on the controller, and manutencao logs
    // its own outcome.
    trabalhos_.enfileirar([db_path] { manutencao(db_path); });
}

void SettingsController::realizar_backup(const QString& caminho_destino_url)
{
    guarded("[BACKUP LOCAL] Erro no backup manual: ", [&] {
        QString destino = QUrl(caminho_destino_url).toLocalFile();
        if (destino.isEmpty()) {
            emit backupConcluido(false, QStringLiteral("Escolha o arquivo de destino do backup."));
            return;
        }
        // Done before the live-file test: a chosen name pdv becomes pdv.db, and only the full name
        // shows that it is the database in use.
        if (!destino.endsWith(QStringLiteral(".db")))
            destino += QStringLiteral(".db");
        const QString db_path = db_->get_db_path();
        if (e_arquivo_vivo(destino, db_path)) {
            emit backupConcluido(false, QStringLiteral("O destino não pode ser o próprio banco de dados em uso."));
            return;
        }
        if (trabalhos_.ocupada()) {
            emit backupConcluido(false, kOcupado);
            return;
        }
        QPointer<SettingsController> self(this);
        trabalhos_.enfileirar([self, db_path, destino] {
            bool ok = true;
            QString mensagem = QStringLiteral("Backup salvo em:\n") + destino;
            try {
                // Replaces a file already at the chosen place. The copy is not checked for
                // integrity, and no older backup is removed after it.
                copiar_banco(db_path, destino);
            } catch (...) {
                ok = false;
                mensagem = qs(current_error_text());
            }
            QMetaObject::invokeMethod(
                self.data(),
                [self, ok, mensagem] {
                    if (self)
                        emit self->backupConcluido(ok, mensagem);
                },
                Qt::QueuedConnection);
        });
    });
}

// Works in the order copy, check, fit the page size, replace. Until substituir_conteudo is called
// the live content is not changed, so a refused file costs nothing. Errors are returned as text.
std::pair<bool, QString> SettingsController::_restaurar(const QString& origem, const QString& db_path,
    const QString& seguranca, const std::function<void(const std::string&)>& pausar,
    const std::function<void()>& retomar)
{
    bool ok = false;
    QString mensagem;
    // The chosen file is read once, into a copy beside the live file; everything else
    // (the checks, the page size) works on that copy.
    const QString copia = nome_temporario(db_path);
    try {
        try {
            // The last argument has the chosen file opened only for reading, so a backup on
            // read-only media can be used.
            copiar_para(origem, copia, true);
        } catch (const ErroBanco& e) {
            throw std::runtime_error(std::string("não foi possível ler o arquivo escolhido: ") + e.what());
        }
        {
            // Opened for writing because the page size may have to change. The block closes the
            // copy before substituir_conteudo opens or renames it.
            Banco fonte(copia, SQLITE_OPEN_READWRITE);
            const QString resultado = fonte.texto("PRAGMA integrity_check");
            if (resultado != QStringLiteral("ok"))
                throw std::runtime_error("o arquivo não é um banco de dados íntegro (" + resultado.toStdString() + ")");
            // All six tables must be there; others may exist besides. A sound SQLite file of
            // another program is stopped here, before the live data is replaced.
            const QString tabelas =
                fonte.texto("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                            "('usuarios', 'produtos', 'vendas', 'caixa_sessoes', 'pagamentos', 'clientes')");
            if (tabelas != QStringLiteral("6"))
                throw std::runtime_error("o arquivo não é um banco de dados deste sistema");
            // A write-ahead-log file takes another file's pages only at its own page size.
            QString tamanho_vivo;
            // An unreadable live file has no page size to match and will be swapped whole, so
            // tamanho_vivo stays empty and the step below is left out. Other errors, such as a
            // busy file, stop the restore.
            try {
                Banco vivo(db_path, SQLITE_OPEN_READWRITE);
                tamanho_vivo = vivo.texto("PRAGMA page_size");
            } catch (const ErroBanco& e) {
                if (!ilegivel(e.codigo))
                    throw;
            }
            if (!tamanho_vivo.isEmpty() && fonte.texto("PRAGMA page_size") != tamanho_vivo) {
                // A new page size takes effect only when VACUUM rewrites the file, and not under a
                // write-ahead log, which copiar_para has taken out of the header. With 4096 in the
                // live file and 1024 in the copy, the copy is rewritten to 4096.
                fonte.executar(("PRAGMA page_size = " + QString::number(tamanho_vivo.toInt()).toStdString()).c_str());
                fonte.executar("VACUUM");
            }
        }
        {
            // The processor takes requests again only once the restored content has the schema
            // set-up and migrations this version's requests need.
            PausaProcessador pausa(pausar, retomar);
            substituir_conteudo(copia, db_path, seguranca);
            Database preparar(db_path);
        }
        remover_temporario(copia);
        ok = true;
        mensagem = QStringLiteral("Banco de dados importado com sucesso!\nO sistema foi atualizado.\n\n"
                                  "Cópia de segurança do banco anterior:\n")
                   + seguranca + QStringLiteral("\n\nReinicie o programa para continuar.");
        console_out(QStringLiteral("[BACKUP LOCAL] Banco restaurado de ") + origem
                    + QStringLiteral("; cópia de segurança: ") + seguranca);
    } catch (...) {
        // If only the set-up after the replacement failed, the restored content is already in
        // place and the former one is at `seguranca`.
        remover_temporario(copia);
        mensagem = QStringLiteral("Erro ao importar: ") + qs(current_error_text());
        console_out(QStringLiteral("[BACKUP LOCAL] ") + mensagem);
    }
    return {ok, mensagem};
}

std::optional<QString> SettingsController::banco_ilegivel(const QString& db_path)
{
    // A missing file is not a damaged one, so the caller gets no problem to report.
    if (!QFileInfo(db_path).isFile())
        return std::nullopt;
    try {
        Banco b(db_path, SQLITE_OPEN_READWRITE);
        // Makes SQLite read the file, which opening does not do, so that a bad header shows here.
        b.texto("SELECT COUNT(*) FROM sqlite_master");
        return std::nullopt;
    } catch (const ErroBanco& e) {
        // A busy or locked file gives no value either: only bad content counts as unreadable.
        if (!ilegivel(e.codigo))
            return std::nullopt;
        return QString::fromStdString(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

// The copy lies beside the live file, and its name does not begin with backup_, so the retention
// leaves it alone.
QString SettingsController::caminho_seguranca(const QString& db_path, const QDateTime& quando)
{
    return QDir(QFileInfo(db_path).absolutePath())
        .filePath(QStringLiteral("zelvorin_pdv_antes_da_restauracao_") + texto_hora(quando) + QStringLiteral(".db"));
}

// The refusals are decided before the job is queued, and each goes out with importacaoConcluida.
// The content of the chosen file is not looked at here; _restaurar checks it on the worker thread.
void SettingsController::importar_banco(const QString& caminho_origem_url)
{
    try {
        const QString origem = QUrl(caminho_origem_url).toLocalFile();
        const QString db_path = db_->get_db_path();
        auto recusar = [&](const QString& m) { emit importacaoConcluida(false, m); };
        // Stays false while the database can be read. When recusa_banco sets it, the question
        // about an open cash session is skipped, since it needs a query.
        bool ilegivel_ = false;
        const QString recusa = recusa_banco(&ilegivel_);
        if (!recusa.isEmpty())
            return recusar(recusa);
        if (!ilegivel_) {
            bool caixa_aberto = false;
            try {
                std::shared_ptr<Connection> conn = db_->connect();
                // One open session is enough to refuse, whichever station it belongs to.
                caixa_aberto = conn->query_one("SELECT id FROM caixa_sessoes WHERE status = 'ABERTO'").has_value();
                conn->close();
            } catch (...) {
                // A file that cannot be read is what a restore mends.
                console_out("[BACKUP LOCAL] Banco de dados ilegível: " + current_error_text());
            }
            if (caixa_aberto)
                return recusar(QStringLiteral("Feche o caixa aberto antes de restaurar o banco de dados."));
        }
        // The server pointer and its function may both be empty; the restore then goes on without
        // asking about terminals.
        if (network_server_ && network_server_->terminais_conectados && network_server_->terminais_conectados() > 0)
            return recusar(
                QStringLiteral("Há terminais conectados a esta estação. Desligue-os antes de restaurar o banco."));
        if (origem.isEmpty() || !QFileInfo::exists(origem))
            return recusar(QStringLiteral("Arquivo de origem não encontrado."));
        if (e_arquivo_vivo(origem, db_path))
            return recusar(QStringLiteral("Erro ao importar: o arquivo escolhido é o próprio banco de dados em uso."));
        if (trabalhos_.ocupada())
            return recusar(kOcupado);

        const QString seguranca = caminho_seguranca(db_path, agora());
        // The functions are copied so that the worker does not reach through network_server_.
        // Without a server they stay empty, which PausaProcessador accepts.
        std::function<void(const std::string&)> pausar;
        std::function<void()> retomar;
        if (network_server_) {
            pausar = network_server_->pausar_processador;
            retomar = network_server_->retomar_processador;
        }
        QPointer<SettingsController> self(this);
        trabalhos_.enfileirar([self, origem, db_path, seguranca, pausar, retomar] {
            // The two names are captured below as ok = ok and mensagem = mensagem because C++17
            // does not let a lambda capture structured bindings directly.
            const auto [ok, mensagem] = _restaurar(origem, db_path, seguranca, pausar, retomar);
            if (self)
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, ok = ok, mensagem = mensagem] {
                        if (self)
                            emit self->importacaoConcluida(ok, mensagem);
                    },
                    Qt::QueuedConnection);
        });
    } catch (...) {
        // Only failures before the job is queued arrive here; those of the restore itself come
        // back in the result of _restaurar.
        const QString mensagem = QStringLiteral("Erro ao importar: ") + qs(current_error_text());
        console_out(QStringLiteral("[BACKUP LOCAL] ") + mensagem);
        emit importacaoConcluida(false, mensagem);
    }
}

} // namespace pdv
