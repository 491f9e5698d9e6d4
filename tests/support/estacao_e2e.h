// One real station of the shop's-day test: the application (pdv_e2e_estacao: main.cpp plus a
// command channel) in a process of its own, with its own home folder, settings and database,
// driven over a local socket. Every call waits with a deadline and throws Falha with the
// station's name, so a failing step says where it failed.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace pdv::test {

struct Falha : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Estacao {
public:
    QString nome; // "principal", "terminal 1", ...
    QString home;
    QString modo;

    Estacao(const QString& nome_, const QString& raiz, const QString& modo_, const QString& programa)
        : nome(nome_)
        , modo(modo_)
        , programa_(programa)
    {
        home = raiz + "/" + QString(nome).replace(' ', '_');
        for (const char* p : {"/.config/PDV_Maruvel", "/.config/Zelvorin Software", "/.local/share", "/.cache", "/run"})
            QDir().mkpath(home + p);
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The station mode and the accepted terms, as the first screens leave them.
        QSettings(home + "/.config/PDV_Maruvel/Configuracoes.conf", QSettings::IniFormat)
            .setValue("modo_operacao", modo);
        QSettings t(home + "/.config/Zelvorin Software/TermosUso.conf", QSettings::IniFormat);
        t.setValue("versao_aceita", 1);
        t.setValue("data_aceite", "2026-01-01T00:00:00Z");
    }
    ~Estacao() { parar(); }

    [[noreturn]] void falhar(const QString& msg) const
    {
        throw Falha(QStringLiteral("%1: %2").arg(nome, msg).toStdString());
    }

    void iniciar()
    {
        canal_.reset();
        servidor_ = std::make_unique<QLocalServer>();
        servidor_->setSocketOptions(QLocalServer::UserAccessOption);
        const QString sock = home + "/run/canal";
        QLocalServer::removeServer(sock);
        if (!servidor_->listen(sock))
            falhar("canal de comandos: " + servidor_->errorString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_QUICK_CONTROLS_STYLE", "Basic");
        env.insert("PDV_E2E_CANAL", sock);
        env.remove("ZELVORIN_PDV_SAIR_APOS_CARREGAR");
        processo_ = std::make_unique<QProcess>();
        processo_->setProcessEnvironment(env);
        processo_->setWorkingDirectory(home);
        processo_->setProcessChannelMode(QProcess::MergedChannels);
        processo_->setStandardOutputFile(home + "/console.log", QIODevice::Append);
        // The driver writes its console line by line, so the log is whole even when the station
        // is killed (stdbuf's preloaded library would stop a sanitizer build from starting).
        processo_->start(programa_, {});
        if (!processo_->waitForStarted(15000))
            falhar("o programa não iniciou: " + processo_->errorString());
        QElapsedTimer t;
        t.start();
        while (!servidor_->hasPendingConnections()) {
            if (processo_->waitForFinished(0) || processo_->state() != QProcess::Running)
                falhar("o programa terminou ao iniciar; console:\n" + console().right(3000));
            if (t.elapsed() > 60000)
                falhar("o canal de comandos não conectou em 60 s");
            servidor_->waitForNewConnection(100);
        }
        canal_.reset(servidor_->nextPendingConnection());
        canal_->setParent(nullptr);
        entrada_.clear();
        // The window exists once main.qml has loaded.
        esperar(
            "a janela principal carregada",
            [&] {
                return pedir({{"cmd", "estado"}}, 15000, false).value("ok").toBool();
            },
            60000);
    }

    void parar()
    {
        if (processo_ && processo_->state() != QProcess::NotRunning) {
            processo_->terminate();
            if (!processo_->waitForFinished(5000)) {
                processo_->kill();
                processo_->waitForFinished(5000);
            }
        }
        canal_.reset();
    }
    // The process ends at once, as when the computer is switched off.
    void matar()
    {
        if (processo_ && processo_->state() != QProcess::NotRunning) {
            processo_->kill();
            processo_->waitForFinished(5000);
        }
        canal_.reset();
    }
    qint64 pid() const { return processo_ ? processo_->processId() : 0; }
    bool rodando() const { return processo_ && processo_->state() == QProcess::Running; }

    QString console() const
    {
        QFile f(home + "/console.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // One command and its answer; throws on a refused command when `exigir`.
    QJsonObject pedir(QJsonObject cmd, int ms = 20000, bool exigir = true)
    {
        if (!canal_ || canal_->state() != QLocalSocket::ConnectedState)
            falhar("sem canal com o programa (terminou?); console:\n" + console().right(2000));
        cmd.insert("id", ++seq_);
        canal_->write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        canal_->flush();
        QElapsedTimer t;
        t.start();
        for (;;) {
            const int fim = entrada_.indexOf('\n');
            if (fim >= 0) {
                const QJsonObject r = QJsonDocument::fromJson(entrada_.left(fim)).object();
                entrada_.remove(0, fim + 1);
                if (r.value("id").toInt() != seq_)
                    continue;
                if (exigir && !r.value("ok").toBool())
                    falhar("comando " + QString::fromUtf8(QJsonDocument(cmd).toJson(QJsonDocument::Compact))
                           + " recusado: " + r.value("erro").toString());
                return r;
            }
            if (t.elapsed() > ms)
                falhar(QStringLiteral("sem resposta em %1 ms a ").arg(ms)
                       + QString::fromUtf8(QJsonDocument(cmd).toJson(QJsonDocument::Compact))
                       + " (a tela está presa?)");
            if (canal_->state() != QLocalSocket::ConnectedState)
                falhar("o programa terminou; console:\n" + console().right(3000));
            canal_->waitForReadyRead(50);
            entrada_ += canal_->readAll();
        }
    }

    // JavaScript in main.qml's scope (the context objects, janela, toast...).
    QJsonValue js(const QString& expr) { return pedir({{"cmd", "eval"}, {"expr", expr}}).value("valor"); }
    bool existe(const QString& objeto)
    {
        return pedir({{"cmd", "obj"}, {"nome", objeto}, {"expr", "true"}}).value("achado").toBool();
    }
    // JavaScript in the scope of the item with that objectName (a visible one first).
    QJsonValue em(const QString& objeto, const QString& expr)
    {
        const QJsonObject r = pedir({{"cmd", "obj"}, {"nome", objeto}, {"expr", expr}});
        if (!r.value("achado").toBool())
            falhar("não há na tela o item \"" + objeto + "\"");
        return r.value("valor");
    }
    QString texto(const QString& objeto, const QString& prop = "text") { return em(objeto, prop).toString(); }

    // Keys: names such as "Return", "F4", "Ctrl+S" and plain text, one key per character.
    void teclas(const QJsonArray& seq)
    {
        QJsonArray s;
        for (const QJsonValue& v : seq)
            s.append(v);
        pedir({{"cmd", "teclas"}, {"seq", s}});
    }
    void tecla(const QString& nome, int vezes = 1)
    {
        QJsonArray s;
        for (int i = 0; i < vezes; ++i)
            s.append(QJsonObject{{"k", nome}});
        pedir({{"cmd", "teclas"}, {"seq", s}});
    }
    void digitar(const QString& t) { pedir({{"cmd", "teclas"}, {"seq", QJsonArray{t}}}); }
    // The field takes the focus (as a click or Tab gives it), its text selected, and `t` is typed.
    void preencher(const QString& campo, const QString& t)
    {
        em(campo, "forceActiveFocus(), selectAll ? selectAll() : 0");
        esperar("o foco em " + campo, [&] { return foco() == campo; });
        if (!t.isEmpty())
            digitar(t);
        else
            tecla("Backspace");
        const QString lido = texto(campo);
        if (lido != t)
            falhar("o campo " + campo + " mostra \"" + lido + "\" depois de digitado \"" + t + "\"");
    }

    QJsonObject estado() { return pedir({{"cmd", "estado"}}).value("valor").toObject(); }
    QString foco() { return estado().value("foco").toString(); }
    QJsonArray avisos() { return estado().value("avisos").toArray(); }
    int marca() { return static_cast<int>(avisos().size()); }
    // A short account of the screen for a failure message.
    QString resumo()
    {
        const QJsonObject e = estado();
        const QJsonArray a = e.value("avisos").toArray();
        return QStringLiteral("[foco: %1 (%2); diálogos abertos: %3; janelas: %4; último aviso: %5]")
            .arg(e.value("foco").toString(), e.value("focoCaminho").toString(),
                QString::fromUtf8(QJsonDocument(e.value("popups").toArray()).toJson(QJsonDocument::Compact)),
                QString::fromUtf8(QJsonDocument(e.value("janelas").toArray()).toJson(QJsonDocument::Compact)),
                a.isEmpty() ? QStringLiteral("nenhum") : a.last().toObject().value("texto").toString());
    }

    // Waits for `cond` with a deadline; the failure says what was awaited and what the screen shows.
    void esperar(const QString& o_que, const std::function<bool()>& cond, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        QString ultimo_erro;
        for (;;) {
            try {
                if (cond())
                    return;
                ultimo_erro.clear();
            } catch (const Falha& f) {
                ultimo_erro = QString::fromStdString(f.what());
            }
            if (t.elapsed() > ms)
                break;
            QTest::qWait(40);
        }
        QString detalhe;
        try {
            detalhe = resumo();
        } catch (const Falha&) {
        }
        falhar(QStringLiteral("esperou %1 s por %2%3 %4")
                   .arg(ms / 1000.0)
                   .arg(o_que, ultimo_erro.isEmpty() ? QString() : " (" + ultimo_erro + ")", detalhe));
    }

    // A notice shown after `desde` (a marca()), or on show now, that holds `parte`; its text.
    QString esperar_aviso(int desde, const QString& parte, bool sucesso = true, int ms = 10000)
    {
        QString achado;
        esperar(
            "o aviso \"" + parte + "\"",
            [&] {
                const QJsonObject e = estado();
                QJsonArray a;
                const QJsonArray todos = e.value("avisos").toArray();
                for (int i = desde; i < todos.size(); ++i)
                    a.append(todos[i]);
                for (const QJsonValue& v : e.value("visiveis").toArray())
                    a.append(v);
                for (int i = 0; i < a.size(); ++i) {
                    const QJsonObject o = a[i].toObject();
                    if (o.value("texto").toString().contains(parte, Qt::CaseInsensitive)) {
                        if (o.value("sucesso").toBool() != sucesso)
                            falhar("o aviso \"" + o.value("texto").toString() + "\" veio como "
                                   + (sucesso ? "falha" : "sucesso"));
                        achado = o.value("texto").toString();
                        return true;
                    }
                }
                return false;
            },
            ms);
        return achado;
    }
    // Notices shown after `desde`, for a message.
    QStringList avisos_desde(int desde)
    {
        QStringList l;
        const QJsonArray a = avisos();
        for (int i = desde; i < a.size(); ++i)
            l << a[i].toObject().value("texto").toString();
        return l;
    }

    // The station's own database, read only.
    QString banco() const { return home + "/.local/share/Zelvorin Software/Zelvorin PDV/zelvorin_pdv.db"; }
    // The folder of the database, where the station keeps its other data files.
    QString pasta_dados() const { return QFileInfo(banco()).absolutePath(); }
    QVariant sql(const QString& consulta) const
    {
        try {
            SQLite::Database db(banco().toStdString(), SQLite::OPEN_READONLY);
            db.setBusyTimeout(5000);
            SQLite::Statement q(db, consulta.toStdString());
            if (!q.executeStep())
                return {};
            const SQLite::Column c = q.getColumn(0);
            if (c.isNull())
                return {};
            if (c.isInteger())
                return QVariant::fromValue<qlonglong>(c.getInt64());
            if (c.isFloat())
                return c.getDouble();
            return QString::fromStdString(c.getString());
        } catch (const std::exception& e) {
            falhar("banco " + banco() + ": " + e.what() + " em " + consulta);
        }
    }

private:
    QString programa_;
    std::unique_ptr<QProcess> processo_;
    std::unique_ptr<QLocalServer> servidor_;
    std::unique_ptr<QLocalSocket> canal_;
    QByteArray entrada_;
    int seq_ = 0;
};

} // namespace pdv::test
