// Backups, restore and maintenance of this station's database file. Copies use SQLite's online
// backup, so a copy taken while other threads write is consistent; the work runs on the
// controller's worker thread and its result returns to the GUI thread as the slot's signal.
#include "settings/settings_controller.h"

#include "core/console.h"
#include "core/guard.h"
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

// A raw SQLite handle closed on every path.
class Banco {
public:
    Banco(const QString& caminho, int flags)
    {
        const int rc = sqlite3_open_v2(caminho.toUtf8().constData(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const std::string erro = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error(erro);
        }
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Banco() { sqlite3_close(db_); }
    Banco(const Banco&) = delete;
    Banco& operator=(const Banco&) = delete;
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Copies every page of `origem` into `destino` in one step (the online backup).
void copiar_paginas(sqlite3* origem, sqlite3* destino)
{
    sqlite3_backup* b = sqlite3_backup_init(destino, "main", origem, "main");
    if (!b)
        throw std::runtime_error(sqlite3_errmsg(destino));
    const int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errstr(rc));
}

// A consistent copy of the database at `origem` written to `destino` through a temporary file
// renamed into place, so `destino` is never a partial copy.
void copiar_banco(const QString& origem, const QString& destino)
{
    if (!QFileInfo(origem).isFile())
        throw std::runtime_error("banco de dados não encontrado: " + origem.toStdString());
    const QString temporario =
        destino + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".tmp");
    try {
        {
            Banco src(origem, SQLITE_OPEN_READWRITE);
            Banco dst(temporario, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            // The temporary file needs no journal and no syncs of its own: it gets its final name
            // only once it is complete and flushed to disk.
            sqlite3_exec(dst.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
            // The copy reaches the disk a little at a time while it is written, so the final sync
            // never holds other writers' syncs behind a whole database's worth of pages.
            std::atomic<bool> fim{false};
            std::thread descarga([&] {
#ifndef Q_OS_WIN
                const int fd = ::open(temporario.toLocal8Bit().constData(), O_RDONLY);
                if (fd < 0)
                    return;
                while (!fim.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(15));
                    ::fdatasync(fd);
                }
                ::close(fd);
#endif
            });
            try {
                copiar_paginas(src.get(), dst.get());
            } catch (...) {
                fim = true;
                descarga.join();
                throw;
            }
            fim = true;
            descarga.join();
        }
        {
            QFile f(temporario);
            if (!f.open(QIODevice::ReadWrite))
                throw std::runtime_error(f.errorString().toStdString());
#ifndef Q_OS_WIN
            ::fsync(f.handle());
#endif
        }
        std::error_code ec;
        std::filesystem::rename(temporario.toStdString(), destino.toStdString(), ec);
        if (ec)
            throw std::runtime_error(ec.message());
    } catch (...) {
        QFile::remove(temporario);
        QFile::remove(temporario + QStringLiteral("-journal"));
        throw;
    }
}

// True when `caminho` names the live database file or one of its side files.
bool e_arquivo_vivo(const QString& caminho, const QString& db_path)
{
    const QString alvo = QFileInfo(caminho).absoluteFilePath();
    const QString vivo = QFileInfo(db_path).absoluteFilePath();
    const QString canon_vivo = QFileInfo(db_path).canonicalFilePath();
    for (const QString& sufixo :
        {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        if (alvo == vivo + sufixo)
            return true;
        const QString canon = QFileInfo(caminho).canonicalFilePath();
        if (!canon.isEmpty() && !canon_vivo.isEmpty() && canon == canon_vivo + sufixo)
            return true;
    }
    return false;
}

QString resultado_integridade(const QString& caminho)
{
    Connection c(caminho.toStdString());
    const auto linhas = c.query("PRAGMA integrity_check");
    c.close();
    return linhas.empty() ? QStringLiteral("?") : qs(linhas.front()[0].as_text());
}

QString texto_hora(const QDateTime& quando)
{
    return quando.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

// The copies' folder under the chosen base: "Backups do PDV", or the older "Backups_PDV_System"
// where an existing installation already keeps its copies there.
QString pasta_das_copias(const QString& base)
{
    const QString antiga = QDir(base).filePath(QStringLiteral("Backups_PDV_System"));
    if (QFileInfo(antiga).isDir())
        return antiga;
    return QDir(base).filePath(QStringLiteral("Backups do PDV"));
}

} // namespace

// ---- Settings ----

int SettingsController::retencao() const
{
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
    if (!caminho.isEmpty()) {
        const QFileInfo pasta(caminho);
        if (!pasta.isDir())
            return QStringLiteral("A pasta de backup não existe: ") + caminho;
        if (!pasta.isWritable())
            return QStringLiteral("Não é possível gravar na pasta de backup: ") + caminho;
    }
    if (freq == QStringLiteral("diario")) {
        static const QRegularExpression hhmm(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
        if (!hhmm.match(valor).hasMatch())
            return QStringLiteral("Horário inválido: use HH:MM, de 00:00 a 23:59 (por exemplo 23:00).");
    } else if (freq == QStringLiteral("intervalo")) {
        bool ok = false;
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
        QString pasta = caminho;
        const QString recusa = validar_config_backup(ativo, pasta, freq, valor, retencao);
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
        _ultimo_backup_diario.clear();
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
        QDateTime ultimo;
        const QFileInfoList lista =
            QDir(pasta_das_copias(pasta)).entryInfoList({QStringLiteral("backup_*.db")}, QDir::Files);
        for (const QFileInfo& f : lista)
            if (!f.fileName().contains(QStringLiteral("_CORROMPIDO"))
                && (!ultimo.isValid() || f.lastModified() > ultimo))
                ultimo = f.lastModified();
        if (ultimo.isValid())
            texto = ultimo.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    });
    return texto;
}

// ---- The backup run ----

void SettingsController::_limpar_backups_antigos(const QString& pasta, int limite)
{
    try {
        if (limite <= 0 || !QFileInfo::exists(pasta))
            return;
        struct Arquivo {
            QString caminho;
            QDateTime modificado;
        };
        std::vector<Arquivo> arquivos;
        const QFileInfoList lista = QDir(pasta).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& f : lista) {
            const QString nome = f.fileName();
            // A copy of a damaged database never pushes a good copy out.
            if (nome.startsWith(QStringLiteral("backup_")) && nome.endsWith(QStringLiteral(".db"))
                && !nome.contains(QStringLiteral("_CORROMPIDO")))
                arquivos.push_back({f.absoluteFilePath(), f.lastModified()});
        }
        std::stable_sort(arquivos.begin(), arquivos.end(),
            [](const Arquivo& a, const Arquivo& b) { return a.modificado < b.modificado; });
        for (size_t i = 0; arquivos.size() - i > static_cast<size_t>(limite); ++i) {
            QFile f(arquivos[i].caminho);
            if (!f.remove())
                throw std::runtime_error(f.errorString().toStdString());
            console_out(
                QStringLiteral("Limpeza de retenção local: ") + arquivos[i].caminho + QStringLiteral(" removido."));
        }
    } catch (...) {
        console_out("Erro na retenção de backups locais: " + current_error_text());
    }
}

std::pair<bool, QString> SettingsController::_executar_logica_backup(
    const QString& db_path, const QString& pasta_base, const QString& prefixo, const QDateTime& quando, int limite)
{
    // The check (and compaction) first; a damaged database is still copied, under its own name.
    const auto [intacto, aviso] = manutencao(db_path);

    const QString base = pasta_base.startsWith(QStringLiteral("file://")) ? QUrl(pasta_base).toLocalFile() : pasta_base;
    const QString destino = pasta_das_copias(base);
    if (!QDir().mkpath(destino))
        return {false, QStringLiteral("Erro ao criar pasta de backup: não foi possível criar ") + destino};
    const QString nome = QStringLiteral("backup_") + prefixo + QStringLiteral("_") + texto_hora(quando)
                         + (intacto ? QString() : QStringLiteral("_CORROMPIDO")) + QStringLiteral(".db");
    const QString alvo = QDir(destino).filePath(nome);
    try {
        if (e_arquivo_vivo(alvo, db_path))
            throw std::runtime_error("o destino é o próprio banco de dados em uso");
        copiar_banco(db_path, alvo);
    } catch (...) {
        const std::string erro = current_error_text();
        console_out("Falha crítica no backup local: " + erro);
        return {false, QStringLiteral("Falha no backup: ") + qs(erro)};
    }
    if (!intacto) {
        console_out(QStringLiteral("[BACKUP LOCAL] Cópia do banco danificado gravada: ") + alvo);
        return {false, aviso + QStringLiteral("\n\nA cópia foi gravada como ") + nome
                           + QStringLiteral(" e nenhum backup antigo foi apagado.")};
    }
    _limpar_backups_antigos(destino, limite);
    console_out(QStringLiteral("[BACKUP LOCAL] Realizado: ") + alvo);
    return {true, QStringLiteral("Backup criado com sucesso na pasta:\n") + QFileInfo(destino).fileName()
                      + QStringLiteral("\n\nArquivo: ") + nome};
}

void SettingsController::backup_automatico(const QString& pasta, const QString& prefixo, bool intervalo)
{
    if (trabalhos_.ocupada()) {
        console_out(
            QStringLiteral("[BACKUP LOCAL] Backup automático adiado: outra operação do banco está em andamento."));
        return;
    }
    const QString db_path = db_->get_db_path();
    const QDateTime quando = agora();
    const int limite = retencao();
    QPointer<SettingsController> self(this);
    trabalhos_.enfileirar([self, db_path, pasta, prefixo, quando, limite, intervalo] {
        const auto [ok, mensagem] = _executar_logica_backup(db_path, pasta, prefixo, quando, limite);
        if (!ok)
            console_out(QStringLiteral("[BACKUP LOCAL] Backup automático (") + prefixo + QStringLiteral(") falhou: ")
                        + mensagem);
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
            if (_ultimo_backup_diario != hoje) {
                console_out(QStringLiteral("[BACKUP LOCAL] Backup diário ignorado: horário inválido '") + valor
                            + QStringLiteral("'."));
                _ultimo_backup_diario = hoje;
            }
            return;
        }
        // The first check at or after the time, once a day: a missed minute is caught up.
        const QTime minuto(agora_.time().hour(), agora_.time().minute());
        devido = minuto >= hora && _ultimo_backup_diario != hoje;
        prefixo = QStringLiteral("AUTO_DIARIO");
    } else if (freq == QStringLiteral("intervalo")) {
        bool ok = false;
        const int horas = valor.trimmed().toInt(&ok);
        if (!ok || horas < 1)
            return;
        const double agora_s = static_cast<double>(agora_.toMSecsSinceEpoch()) / 1000.0;
        devido = agora_s - _ultimo_backup_intervalo > horas * 3600.0;
        prefixo = QStringLiteral("AUTO_INTERVALO");
        if (devido)
            console_out(QStringLiteral("[BACKUP LOCAL] Iniciando backup por intervalo (") + QString::number(horas)
                        + QStringLiteral("h)"));
    } else {
        return;
    }
    if (!devido)
        return;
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
    if (prefixo == QStringLiteral("AUTO_DIARIO"))
        _ultimo_backup_diario = hoje;
    else
        _ultimo_backup_intervalo = static_cast<double>(agora_.toMSecsSinceEpoch()) / 1000.0;
}

void SettingsController::tentar_backup_ao_fechar_caixa()
{
    guarded("[BACKUP LOCAL] Erro no backup do fechamento: ", [&] {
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
        backup_automatico(pasta, QStringLiteral("AUTO_FECHAMENTO"), false);
    });
}

void SettingsController::testar_backup_agora(const QString& caminho_destino)
{
    guarded("[BACKUP LOCAL] Erro no backup de teste: ", [&] {
        if (caminho_destino.isEmpty()) {
            emit backupConcluido(false, QStringLiteral("Caminho de destino inválido."));
            return;
        }
        if (trabalhos_.ocupada()) {
            emit backupConcluido(false, kOcupado);
            return;
        }
        const QString db_path = db_->get_db_path();
        const QDateTime quando = agora();
        const int limite = retencao();
        QPointer<SettingsController> self(this);
        trabalhos_.enfileirar([self, db_path, caminho_destino, quando, limite] {
            const auto resultado = _executar_logica_backup(db_path, caminho_destino, "TESTE_MANUAL", quando, limite);
            QMetaObject::invokeMethod(
                self.data(),
                [self, resultado] {
                    if (self)
                        emit self->backupConcluido(resultado.first, resultado.second);
                },
                Qt::QueuedConnection);
        });
    });
}

// ---- Manual backup, restore, maintenance ----

std::pair<bool, QString> SettingsController::manutencao(const QString& db_path)
{
    QString mensagem;
    try {
        QString resultado;
        try {
            resultado = resultado_integridade(db_path);
        } catch (const std::exception& e) {
            // SQLite refuses to read a damaged file at all: that is the check's answer.
            const QString erro = QString::fromUtf8(e.what());
            if (!erro.contains(QStringLiteral("malformed")) && !erro.contains(QStringLiteral("not a database"))
                && !erro.contains(QStringLiteral("corrupt")))
                throw;
            resultado = erro;
        }
        if (resultado != QStringLiteral("ok")) {
            mensagem = QStringLiteral("\u26A0\uFE0F integrity_check retornou: '") + resultado
                       + QStringLiteral("'.\nO banco pode estar corrompido. Restaure um backup imediatamente.");
            console_out(QStringLiteral("[MANUTENÇÃO] ") + mensagem);
            return {false, mensagem};
        }
        Connection c(db_path.toStdString());
        c.execute("VACUUM");
        c.close();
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

QString SettingsController::executar_manutencao_banco(bool silencioso)
{
    QString resposta;
    guarded("[MANUTENÇÃO] Erro: ", [&] {
        if (!silencioso) {
            std::shared_ptr<Connection> conn = db_->connect();
            const QString recusa = recusa_administracao(*conn).isEmpty() ? QString() : kSomenteAdminBanco;
            conn->close();
            if (!recusa.isEmpty()) {
                emit manutencaoConcluida(false, recusa);
                resposta = recusa;
                return;
            }
        }
        if (trabalhos_.ocupada()) {
            if (!silencioso)
                emit manutencaoConcluida(false, kOcupado);
            resposta = kOcupado;
            return;
        }
        const QString db_path = db_->get_db_path();
        QPointer<SettingsController> self(this);
        trabalhos_.enfileirar([self, db_path, silencioso] {
            const auto [ok, mensagem] = manutencao(db_path);
            if (silencioso)
                return;
            const bool sucesso = ok && mensagem == QStringLiteral("ok");
            const QString texto =
                sucesso ? QStringLiteral("Manutenção concluída: banco verificado e compactado com sucesso.") : mensagem;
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
    });
    return resposta;
}

void SettingsController::_manutencao_semanal()
{
    console_out("[MANUTENÇÃO] Iniciando rotina semanal automática...");
    if (trabalhos_.ocupada()) {
        console_out("[MANUTENÇÃO] Rotina semanal adiada: outra operação do banco está em andamento.");
        return;
    }
    const QString db_path = db_->get_db_path();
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

void SettingsController::importar_banco(const QString& caminho_origem_url)
{
    guarded("[BACKUP LOCAL] Erro na restauração: ", [&] {
        const QString origem = QUrl(caminho_origem_url).toLocalFile();
        const QString db_path = db_->get_db_path();
        auto recusar = [&](const QString& m) { emit importacaoConcluida(false, m); };
        {
            std::shared_ptr<Connection> conn = db_->connect();
            const bool admin = recusa_administracao(*conn).isEmpty();
            const bool caixa_aberto =
                conn->query_one("SELECT id FROM caixa_sessoes WHERE status = 'ABERTO'").has_value();
            conn->close();
            if (!admin)
                return recusar(kSomenteAdminBanco);
            if (caixa_aberto)
                return recusar(QStringLiteral("Feche o caixa aberto antes de restaurar o banco de dados."));
        }
        if (network_server_ && network_server_->terminais_conectados && network_server_->terminais_conectados() > 0)
            return recusar(
                QStringLiteral("Há terminais conectados a esta estação. Desligue-os antes de restaurar o banco."));
        if (origem.isEmpty() || !QFileInfo::exists(origem))
            return recusar(QStringLiteral("Arquivo de origem não encontrado."));
        if (e_arquivo_vivo(origem, db_path))
            return recusar(QStringLiteral("Erro ao importar: o arquivo escolhido é o próprio banco de dados em uso."));
        if (trabalhos_.ocupada())
            return recusar(kOcupado);

        const QString seguranca = QDir(QFileInfo(db_path).absolutePath())
                                      .filePath(QStringLiteral("zelvorin_pdv_antes_da_restauracao_")
                                                + texto_hora(agora()) + QStringLiteral(".db"));
        QPointer<SettingsController> self(this);
        trabalhos_.enfileirar([self, origem, db_path, seguranca] {
            bool ok = false;
            QString mensagem;
            try {
                // The source must be an intact database of this system.
                {
                    Banco fonte(origem, SQLITE_OPEN_READONLY);
                    sqlite3_stmt* st = nullptr;
                    if (sqlite3_prepare_v2(fonte.get(), "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
                        throw std::runtime_error(sqlite3_errmsg(fonte.get()));
                    const int rc = sqlite3_step(st);
                    const QString resultado =
                        rc == SQLITE_ROW ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))
                                         : QString::fromUtf8(sqlite3_errmsg(fonte.get()));
                    sqlite3_finalize(st);
                    if (resultado != QStringLiteral("ok"))
                        throw std::runtime_error(
                            "o arquivo não é um banco de dados íntegro (" + resultado.toStdString() + ")");
                    int tabelas = 0;
                    const char* sql = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                      "('usuarios', 'produtos', 'vendas', 'caixa_sessoes', 'pagamentos', 'clientes')";
                    if (sqlite3_prepare_v2(fonte.get(), sql, -1, &st, nullptr) != SQLITE_OK)
                        throw std::runtime_error(sqlite3_errmsg(fonte.get()));
                    if (sqlite3_step(st) == SQLITE_ROW)
                        tabelas = sqlite3_column_int(st, 0);
                    sqlite3_finalize(st);
                    if (tabelas != 6)
                        throw std::runtime_error("o arquivo não é um banco de dados deste sistema");
                }
                // A safety copy of the current content, then the replacement through SQLite's own
                // locking and journal, then the schema set-up on the restored content.
                copiar_banco(db_path, seguranca);
                {
                    Banco fonte(origem, SQLITE_OPEN_READONLY);
                    Banco vivo(db_path, SQLITE_OPEN_READWRITE);
                    copiar_paginas(fonte.get(), vivo.get());
                }
                Database preparar(db_path);
                ok = true;
                mensagem = QStringLiteral("Banco de dados importado com sucesso!\nO sistema foi atualizado.\n\n"
                                          "Cópia de segurança do banco anterior:\n")
                           + seguranca + QStringLiteral("\n\nReinicie o programa para continuar.");
                console_out(QStringLiteral("[BACKUP LOCAL] Banco restaurado de ") + origem
                            + QStringLiteral("; cópia de segurança: ") + seguranca);
            } catch (...) {
                mensagem = QStringLiteral("Erro ao importar: ") + qs(current_error_text());
            }
            QMetaObject::invokeMethod(
                self.data(),
                [self, ok, mensagem] {
                    if (self)
                        emit self->importacaoConcluida(ok, mensagem);
                },
                Qt::QueuedConnection);
        });
    });
}

} // namespace pdv
