#include "stock/image_search.h"

#include "core/console.h"
#include "core/json.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QImageReader>
#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace pdv {

namespace {

QString encode(const QString& s)
{
    QByteArray e = QUrl::toPercentEncoding(s); // everything but the RFC 3986 unreserved characters
    e.replace("%20", "+");
    return QString::fromLatin1(e);
}

QString query_string(const std::vector<std::pair<QString, QString>>& pairs)
{
    QStringList parts;
    for (const auto& [k, v] : pairs)
        parts << encode(k) + QLatin1Char('=') + encode(v);
    return parts.join(QLatin1Char('&'));
}

bool private_host(const QString& host)
{
    QHostAddress a;
    if (!a.setAddress(host)) {
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            return true;
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.addresses().isEmpty())
            return false;
        a = info.addresses().first();
    }
    if (a.isLoopback() || a.isLinkLocal() || a.isNull())
        return true;
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v = a.toIPv4Address();
        return (v >> 24) == 10 || (v >> 20) == (172 << 4 | 1) || (v >> 16) == (192 << 8 | 168) || (v >> 24) == 0;
    }
    return a.isUniqueLocalUnicast() || a.isSiteLocal();
}

struct HttpResult {
    bool ok = false;
    QByteArray body;
    QString error;
};

// One GET on the calling thread, with its own event loop (never the GUI thread's).
HttpResult http_get(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers, int wait_ms,
    const ImageSearchOptions& o, qint64 max_bytes)
{
    HttpResult r;
    auto scheme_ok = [](const QUrl& u) {
        return u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https");
    };
    if (!url.isValid() || !scheme_ok(url)) {
        r.error = QStringLiteral("endereço não suportado (apenas http e https)");
        return r;
    }
    if (!o.allow_private_hosts && private_host(url.host())) {
        r.error = QStringLiteral("endereço de rede local recusado");
        return r;
    }
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    for (const auto& [k, v] : headers)
        req.setRawHeader(k, v);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    req.setMaximumRedirectsAllowed(o.max_redirects);
    req.setTransferTimeout(wait_ms);
    std::unique_ptr<QNetworkReply> reply(nam.get(req));
    QEventLoop loop;
    QString refusal;
    QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(), [&](const QUrl& to) {
        const QUrl dest = url.resolved(to);
        if (!scheme_ok(dest)) {
            refusal = QStringLiteral("redirecionamento para esquema não suportado: ") + dest.scheme();
            reply->abort();
        } else if (!o.allow_private_hosts && private_host(dest.host())) {
            refusal = QStringLiteral("redirecionamento para a rede local recusado");
            reply->abort();
        } else {
            emit reply->redirectAllowed();
        }
    });
    QByteArray body;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        body += reply->readAll();
        if (max_bytes > 0 && body.size() > max_bytes) {
            refusal = QStringLiteral("resposta maior que %1 bytes").arg(max_bytes);
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        const qint64 len = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (max_bytes > 0 && len > max_bytes) {
            refusal = QStringLiteral("resposta maior que %1 bytes").arg(max_bytes);
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer whole;
    whole.setSingleShot(true);
    QObject::connect(&whole, &QTimer::timeout, reply.get(), [&] {
        refusal = QStringLiteral("tempo esgotado");
        reply->abort();
    });
    whole.start(o.whole_request_ms);
    if (!reply->isFinished())
        loop.exec();
    if (!refusal.isEmpty()) {
        r.error = refusal;
        return r;
    }
    body += reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        r.error =
            reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError
                ? QStringLiteral("tempo esgotado")
                : (status >= 400 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString());
        return r;
    }
    if (status >= 400) {
        r.error = QStringLiteral("HTTP %1").arg(status);
        return r;
    }
    if (max_bytes > 0 && body.size() > max_bytes) {
        r.error = QStringLiteral("resposta maior que %1 bytes").arg(max_bytes);
        return r;
    }
    r.ok = true;
    r.body = std::move(body);
    return r;
}

QString json_text(const Json& o, const char* key)
{
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer())
        return QString::number(it->get<long long>());
    if (it->is_number())
        return QString::fromStdString(json_dump(*it));
    return QString::fromStdString(json_dump(*it));
}

} // namespace

QString _build_search_url(const QString& base, const QString& query)
{
    return base + QStringLiteral("/?")
           + query_string({{"q", query}, {"iar", "images"}, {"iax", "images"}, {"ia", "images"}});
}

QString _extract_vqd(const QString& page)
{
    static const QRegularExpression exprs[] = {
        QRegularExpression(QStringLiteral("vqd=['\"]([^'\"]+)['\"]")),
        QRegularExpression(QStringLiteral("vqd=([^&\\s'\">]+)")),
        QRegularExpression(QStringLiteral("\"vqd\"\\s*:\\s*\"([^\"]+)\"")),
    };
    for (const auto& re : exprs) {
        const auto m = re.match(page);
        if (m.hasMatch()) {
            const QString c = m.captured(1);
            if (c.size() >= 10 && c.size() <= 60)
                return c;
        }
    }
    return QString();
}

QVariantList search_images(const QString& query_in, const ImageSearchOptions& o)
{
    const QString query = query_in.trimmed();
    if (query.isEmpty())
        return {};
    QVariantList out;
    try {
        const QString search_url = _build_search_url(o.base_url, query);
        const QByteArray lang = "pt-BR,pt;q=0.9,en;q=0.8";
        HttpResult page = http_get(QUrl::fromEncoded(search_url.toLatin1()),
            {{"User-Agent", USER_AGENT},
                {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
                {"Accept-Language", lang}},
            o.search_timeout_ms, o, MAX_DOWNLOAD);
        if (!page.ok)
            throw std::runtime_error(page.error.toStdString());
        const QString vqd = _extract_vqd(QString::fromUtf8(page.body));
        if (vqd.isEmpty()) {
            console_out("[IMAGE_SEARCH] Não foi possível obter token vqd do DuckDuckGo.");
            return {};
        }
        const QString list_url =
            o.base_url + QStringLiteral("/i.js?")
            + query_string({{"q", query}, {"vqd", vqd}, {"o", "json"}, {"p", "-1"}, {"f", ",,,,,"}, {"l", "us-en"}});
        HttpResult list = http_get(QUrl::fromEncoded(list_url.toLatin1()),
            {{"User-Agent", USER_AGENT}, {"Accept", "application/json, text/plain, */*"}, {"Accept-Language", lang},
                {"Referer", search_url.toUtf8()}},
            o.search_timeout_ms, o, MAX_DOWNLOAD);
        if (!list.ok)
            throw std::runtime_error(list.error.toStdString());
        const Json doc = json_parse(std::string_view(list.body.constData(), static_cast<size_t>(list.body.size())));
        if (!doc.is_object())
            throw std::runtime_error("a lista de resultados não é um objeto JSON");
        auto it = doc.find("results");
        if (it == doc.end() || it->is_null())
            return {};
        if (!it->is_array())
            throw std::runtime_error("'results' não é uma lista");
        int examined = 0;
        for (const Json& e : *it) {
            if (examined++ >= MAX_RESULTS)
                break;
            if (!e.is_object())
                throw std::runtime_error("resultado que não é um objeto JSON");
            const QString image = json_text(e, "image");
            const QString thumb = json_text(e, "thumbnail");
            if (image.isEmpty() || thumb.isEmpty())
                continue;
            const QString w = json_text(e, "width"), h = json_text(e, "height");
            out.push_back(QVariantMap{{"url", image}, {"thumb_url", thumb}, {"title", json_text(e, "title")},
                {"width", w.isEmpty() ? QStringLiteral("0") : w}, {"height", h.isEmpty() ? QStringLiteral("0") : h},
                {"source", json_text(e, "source")}});
        }
    } catch (const std::exception& e) {
        console_out(QStringLiteral("[IMAGE_SEARCH] Erro na busca '") + query + QStringLiteral("': ")
                    + QString::fromUtf8(e.what()));
        return {};
    }
    return out;
}

std::optional<QByteArray> download_image(const QString& url, const ImageSearchOptions& o, QString* error)
{
    if (url.isEmpty())
        return std::nullopt;
    auto fail = [&](const QString& why) -> std::optional<QByteArray> {
        console_out(QStringLiteral("[IMAGE_SEARCH] Falha ao baixar ") + url.left(80) + QStringLiteral(": ") + why);
        if (error)
            *error = why;
        return std::nullopt;
    };
    HttpResult r = http_get(QUrl(url), {{"User-Agent", USER_AGENT}, {"Accept", "image/*,*/*;q=0.8"}},
        o.download_timeout_ms, o, MAX_DOWNLOAD);
    if (!r.ok)
        return fail(r.error);
    if (r.body.isEmpty())
        return fail(QStringLiteral("resposta vazia"));
    QBuffer buf(&r.body);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    if (!reader.canRead())
        return fail(QStringLiteral("o conteúdo baixado não é uma imagem"));
    return r.body;
}

} // namespace pdv
