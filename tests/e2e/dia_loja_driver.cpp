// Test hook linked beside the application's own main.cpp (pdv_e2e_estacao): the program starts,
// wires and loads ui/main.qml exactly as it ships, and this file adds a command channel for the
// shop's-day test. When PDV_E2E_CANAL names a local socket, the station connects to it once the
// application object exists and answers one JSON object per line:
//   {"id":1,"cmd":"teclas","seq":["F4","12,50",{"k":"Return"}]}  keys to the main window
//   {"id":2,"cmd":"eval","expr":"conPDV.obter_impressoras()"}   JavaScript in main.qml's scope
//   {"id":3,"cmd":"obj","nome":"campoCodigo","expr":"text"}     JavaScript in an item's scope
//   {"id":4,"cmd":"estado"}                  focus item, open popups and windows, notices shown,
//                                             events a terminal heard from the principal station
//   {"id":5,"cmd":"cortar","porta":5005}     shuts down this process's TCP connections to that
//                                             port, as a cable pulled out (the peer sees them end)
//   {"id":6,"cmd":"pedido","acao":"CANCEL_SALE","payload":{"venda_id":3}}
//                                             on the principal station: the request queued to its
//                                             request processor as its own screens queue theirs
//                                             (push_local); the reply is the processor's answer
//   {"id":7,"cmd":"pausar","motivo":"..."}   on the principal station: its request processor
//   {"id":8,"cmd":"retomar"}                  paused as a restore pauses it, and resumed
// Replies: {"id":n,"ok":true,"valor":...} or {"id":n,"ok":false,"erro":"..."}.
#include "core/json.h"
#include "network/network_client.h"
#include "network/network_server.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLocalSocket>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>

namespace {

QQuickWindow* janela_principal()
{
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->objectName() == QLatin1String("janelaPrincipal"))
            return qobject_cast<QQuickWindow*>(w);
    return nullptr;
}

// Every object under `raiz`: QObject children and visual children (a Loader's or Repeater's
// items, a popup's contents in the overlay), each once.
void percorrer(QObject* raiz, const std::function<bool(QObject*)>& visitar)
{
    QSet<QObject*> vistos;
    QList<QObject*> fila{raiz};
    while (!fila.isEmpty()) {
        QObject* o = fila.takeFirst();
        if (!o || vistos.contains(o))
            continue;
        vistos.insert(o);
        if (!visitar(o))
            return;
        for (QObject* c : o->children())
            fila.append(c);
        if (auto* item = qobject_cast<QQuickItem*>(o))
            for (QQuickItem* c : item->childItems())
                fila.append(c);
    }
}

bool herda(const QObject* o, const char* classe)
{
    for (const QMetaObject* m = o->metaObject(); m; m = m->superClass())
        if (qstrcmp(m->className(), classe) == 0)
            return true;
    return false;
}

// The first object named `nome`; a visible one is preferred (a page loaded twice, a hidden copy).
QObject* achar(const QString& nome)
{
    QQuickWindow* w = janela_principal();
    if (!w)
        return nullptr;
    QObject* primeiro = nullptr;
    QObject* visivel = nullptr;
    auto visitar = [&](QObject* o) {
        if (o->objectName() != nome)
            return true;
        if (!primeiro)
            primeiro = o;
        auto* item = qobject_cast<QQuickItem*>(o);
        if (!item || item->isVisible()) {
            visivel = o;
            return false;
        }
        return true;
    };
    if (nome == QLatin1String("janelaPrincipal"))
        return w;
    percorrer(w, visitar);
    if (!visivel)
        percorrer(w->contentItem(), visitar);
    return visivel ? visivel : primeiro;
}

QJsonValue para_json(const QVariant& v);

QJsonValue para_json(const QJSValue& v)
{
    if (v.isQObject()) {
        QObject* o = v.toQObject();
        return o ? QJsonValue(o->objectName()) : QJsonValue();
    }
    return para_json(v.toVariant());
}

QJsonValue para_json(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return QJsonValue();
    if (v.metaType() == QMetaType::fromType<QJSValue>())
        return para_json(v.value<QJSValue>());
    if (v.canConvert<QObject*>() && v.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
        QObject* o = v.value<QObject*>();
        return o ? QJsonValue(o->objectName()) : QJsonValue();
    }
    if (v.metaType().id() == QMetaType::QVariantList || v.metaType().id() == QMetaType::QStringList) {
        QJsonArray a;
        for (const QVariant& e : v.toList())
            a.append(para_json(e));
        return a;
    }
    if (v.metaType().id() == QMetaType::QVariantMap) {
        QJsonObject o;
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            o.insert(it.key(), para_json(it.value()));
        return o;
    }
    if (v.metaType().id() == QMetaType::QDateTime || v.metaType().id() == QMetaType::QDate)
        return v.toString();
    const QJsonValue j = QJsonValue::fromVariant(v);
    if (j.isNull() && v.canConvert<QString>())
        return v.toString();
    return j;
}

QJsonValue avaliar(QObject* escopo, const QString& expr, QString* erro)
{
    QQmlContext* ctx = qmlContext(escopo);
    if (!ctx) {
        QQmlEngine* e = qmlEngine(janela_principal());
        ctx = e ? e->rootContext() : nullptr;
    }
    if (!ctx) {
        *erro = QStringLiteral("sem contexto QML");
        return {};
    }
    QQmlExpression expressao(ctx, escopo, expr);
    const QVariant v = expressao.evaluate();
    if (expressao.hasError()) {
        *erro = expressao.error().toString();
        return {};
    }
    return para_json(v);
}

void tecla(QQuickWindow* w, const QJsonValue& passo)
{
    if (passo.isString()) {
        // Text, one key per character.
        for (const QChar c : passo.toString()) {
            if (c.unicode() < 128)
                QTest::keyClick(w, c.toLatin1(), Qt::NoModifier, 5);
            else
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier, 5);
            QTest::qWait(5);
        }
        return;
    }
    const QKeySequence seq = QKeySequence::fromString(passo.toObject().value("k").toString());
    if (seq.isEmpty())
        return;
    const QKeyCombination k = seq[0];
    QTest::keyClick(w, k.key(), k.keyboardModifiers(), 10);
    QTest::qWait(30);
}

// Every TCP socket of this process connected to `porta`, shut down both ways.
int cortar_conexoes(int porta)
{
    int n = 0;
    for (const QString& nome :
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = nome.toInt(&ok);
        if (!ok)
            continue;
        int tipo = 0;
        socklen_t t = sizeof tipo;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &tipo, &t) != 0 || tipo != SOCK_STREAM)
            continue;
        sockaddr_in par{};
        socklen_t tp = sizeof par;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&par), &tp) != 0 || par.sin_family != AF_INET
            || ntohs(par.sin_port) != porta)
            continue;
        if (shutdown(fd, SHUT_RDWR) == 0)
            ++n;
    }
    return n;
}

QString ancestrais(QQuickItem* item)
{
    QStringList nomes;
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->objectName().isEmpty())
            nomes << i->objectName();
    return nomes.join(QLatin1Char('<'));
}

class Canal : public QObject {
public:
    explicit Canal(const QString& nome)
    {
        connect(&socket, &QLocalSocket::readyRead, this, &Canal::ler);
        connect(&socket, &QLocalSocket::disconnected, this, [] { std::_Exit(3); });
        socket.connectToServer(nome);
        // Notices shown by the toasts (the window's and the pages' own), in order, each once: a
        // success fades by itself, so they are watched rather than read when asked.
        auto* vigia = new QTimer(this);
        connect(vigia, &QTimer::timeout, this, &Canal::observar_toasts);
        vigia->start(20);
    }

private:
    QLocalSocket socket;
    QByteArray entrada;
    QJsonArray avisos;
    struct Vigiado {
        QPointer<QObject> toast;
        bool visivel = false;
        QString texto;
    };
    QList<Vigiado> toasts;
    int rodadas = 0;
    // A terminal's events from the principal station, in order.
    QJsonArray eventos;
    bool ouvindo = false;

    void ouvir_eventos(QQuickWindow* w)
    {
        QQmlEngine* engine = qmlEngine(w);
        if (ouvindo || !engine)
            return;
        auto* cliente =
            qobject_cast<pdv::NetworkClient*>(engine->rootContext()->contextProperty("netClient").value<QObject*>());
        if (!cliente)
            return;
        ouvindo = true;
        connect(cliente, &pdv::NetworkClient::eventoRecebido, this, [this](const QString& evento, const QString& p) {
            eventos.append(QJsonObject{{"evento", evento}, {"payload", QJsonDocument::fromJson(p.toUtf8()).object()}});
        });
    }

    void observar_toasts()
    {
        if (rodadas++ % 25 == 0) {
            if (QQuickWindow* w = janela_principal()) {
                ouvir_eventos(w);
                percorrer(w, [this](QObject* o) {
                    if (QString::fromLatin1(o->metaObject()->className()).startsWith(QLatin1String("Toast_QMLTYPE"))) {
                        bool novo = true;
                        for (const Vigiado& v : toasts)
                            novo = novo && v.toast != o;
                        if (novo)
                            toasts.append({o, false, {}});
                    }
                    return true;
                });
            }
        }
        for (Vigiado& v : toasts) {
            if (!v.toast)
                continue;
            const bool visivel = v.toast->property("visible").toBool();
            const QString texto = v.toast->property("texto").toString();
            if (visivel && (!v.visivel || texto != v.texto))
                avisos.append(QJsonObject{{"texto", texto}, {"sucesso", v.toast->property("sucesso").toBool()},
                    {"onde", v.toast->objectName()}});
            v.visivel = visivel;
            v.texto = visivel ? texto : QString();
        }
    }

    void ler()
    {
        entrada += socket.readAll();
        for (int fim; (fim = entrada.indexOf('\n')) >= 0;) {
            const QByteArray linha = entrada.left(fim);
            entrada.remove(0, fim + 1);
            const QJsonObject pedido = QJsonDocument::fromJson(linha).object();
            if (pedido.value("cmd").toString() == QLatin1String("pedido")) {
                pedir_ao_processador(pedido);
                continue;
            }
            QJsonObject resposta = executar(pedido);
            resposta.insert("id", pedido.value("id"));
            socket.write(QJsonDocument(resposta).toJson(QJsonDocument::Compact) + '\n');
            socket.flush();
        }
    }

    void responder(const QJsonValue& id, QJsonObject resposta)
    {
        resposta.insert("id", id);
        socket.write(QJsonDocument(resposta).toJson(QJsonDocument::Compact) + '\n');
        socket.flush();
    }

    static pdv::NetworkServer* servidor_da_estacao()
    {
        QQuickWindow* w = janela_principal();
        QQmlEngine* engine = w ? qmlEngine(w) : nullptr;
        return engine ? qobject_cast<pdv::NetworkServer*>(
                   engine->rootContext()->contextProperty("netServer").value<QObject*>())
                      : nullptr;
    }

    // The reply comes on the processor's thread; it is written from this one.
    void pedir_ao_processador(const QJsonObject& p)
    {
        const QJsonValue id = p.value("id");
        auto* servidor = servidor_da_estacao();
        if (!servidor) {
            responder(id, {{"ok", false}, {"erro", "sem servidor da estação principal"}});
            return;
        }
        const pdv::Json payload =
            pdv::json_parse(QJsonDocument(p.value("payload").toObject()).toJson(QJsonDocument::Compact).toStdString());
        QPointer<Canal> canal(this);
        servidor->push_local(p.value("acao").toString().toStdString(), payload, [canal, id](const pdv::Json& r) {
            const QJsonObject valor = QJsonDocument::fromJson(QByteArray::fromStdString(pdv::json_dump(r))).object();
            QMetaObject::invokeMethod(
                qApp,
                [canal, id, valor] {
                    if (canal)
                        canal->responder(id, {{"ok", true}, {"achado", true}, {"valor", valor}});
                },
                Qt::QueuedConnection);
        });
    }

    QJsonObject executar(const QJsonObject& p)
    {
        observar_toasts();
        const QString cmd = p.value("cmd").toString();
        QQuickWindow* w = janela_principal();
        if (!w)
            return {{"ok", false}, {"erro", "janela principal ainda não carregada"}};
        QString erro;
        QJsonValue valor;
        if (cmd == QLatin1String("teclas")) {
            if (!w->isActive())
                w->requestActivate();
            for (const QJsonValue& passo : p.value("seq").toArray())
                tecla(w, passo);
        } else if (cmd == QLatin1String("eval")) {
            valor = avaliar(w, p.value("expr").toString(), &erro);
        } else if (cmd == QLatin1String("obj")) {
            QObject* o = achar(p.value("nome").toString());
            if (!o)
                return {{"ok", true}, {"achado", false}};
            valor = avaliar(o, p.value("expr").toString(), &erro);
        } else if (cmd == QLatin1String("cortar")) {
            valor = cortar_conexoes(p.value("porta").toInt());
        } else if (cmd == QLatin1String("estado")) {
            valor = estado(w);
        } else if (cmd == QLatin1String("pausar") || cmd == QLatin1String("retomar")) {
            pdv::NetworkServer* servidor = servidor_da_estacao();
            if (!servidor)
                erro = QStringLiteral("sem servidor da estação principal");
            else if (cmd == QLatin1String("pausar"))
                servidor->pause_processor(p.value("motivo").toString().toStdString());
            else
                servidor->resume_processor();
        } else {
            erro = QStringLiteral("comando desconhecido: ") + cmd;
        }
        if (!erro.isEmpty())
            return {{"ok", false}, {"erro", erro}};
        return {{"ok", true}, {"achado", true}, {"valor", valor}};
    }

    QJsonObject estado(QQuickWindow* w)
    {
        QJsonObject e;
        QQuickItem* foco = w->activeFocusItem();
        e.insert("foco", foco ? foco->objectName() : QString());
        e.insert("focoClasse", foco ? QString::fromLatin1(foco->metaObject()->className()) : QString());
        e.insert("focoCaminho", ancestrais(foco));
        QJsonArray popups;
        percorrer(w, [&](QObject* o) {
            if (herda(o, "QQuickPopup") && o->property("opened").toBool())
                popups.append(
                    o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName());
            return true;
        });
        e.insert("popups", popups);
        QJsonArray janelas;
        for (QWindow* j : QGuiApplication::topLevelWindows())
            if (j != w && j->isVisible() && herda(j, "QQuickWindow"))
                janelas.append(j->objectName().isEmpty() ? j->title() : j->objectName());
        e.insert("janelas", janelas);
        e.insert("avisos", avisos);
        e.insert("eventos", eventos);
        QJsonArray visiveis; // the notices on show now (one shown again with the same text is one entry above)
        for (const Vigiado& v : toasts)
            if (v.toast && v.toast->property("visible").toBool())
                visiveis.append(QJsonObject{{"texto", v.toast->property("texto").toString()},
                    {"sucesso", v.toast->property("sucesso").toBool()}, {"onde", v.toast->objectName()}});
        e.insert("visiveis", visiveis);
        e.insert("ativa", w->isActive());
        return e;
    }
};

void iniciar_canal()
{
    const QString nome = qEnvironmentVariable("PDV_E2E_CANAL");
    if (nome.isEmpty())
        return;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // the console log stays whole when the station is killed
    new Canal(nome); // lives as long as the process; the application is never deleted
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(iniciar_canal)
