/*
 * Finds product pictures on DuckDuckGo and downloads them, under limits on address, time and size.
 * search_images loads the search page, takes a token from it and uses that token to ask for the
 * JSON result list; download_image fetches one picture. Both go through http_get, which for each
 * hop has _checked_address choose the address, runs exchange_once against it and decides whether
 * to follow a redirect. Calls block the calling thread and share no mutable state. Failures are
 * logged and come back as an empty list or nullopt.
 */
#include "stock/image_search.h"

#include "core/console.h"
#include "core/json.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QImageReader>
#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace pdv {

namespace {

// Form-style encoding: "café 1+1" becomes "caf%C3%A9+1%2B1". A literal plus is already %2B when
// spaces turn into '+', so the two cannot be confused.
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

bool private_address(const QHostAddress& a)
{
    if (a.isLoopback() || a.isLinkLocal() || a.isNull() || a.isMulticast() || a.isBroadcast())
        return true;
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped); // IPv4, or IPv4 mapped into IPv6
    if (a.protocol() == QAbstractSocket::IPv4Protocol || mapped) {
        return (v4 >> 24) == 10 || (v4 >> 20) == (172 << 4 | 1) || (v4 >> 16) == (192 << 8 | 168) || (v4 >> 24) == 0
               || (v4 >> 24) == 127 || (v4 >> 16) == (169 << 8 | 254) || (v4 >> 22) == (100 << 2 | 1); // 100.64/10
    }
    return a.isUniqueLocalUnicast() || a.isSiteLocal();
}

bool scheme_ok(const QUrl& u)
{
    return u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https");
}

struct HttpResult {
    // Starts as a failure, so an early return has just to fill in `error`.
    bool ok = false;
    QByteArray body;
    QString error;
};

// One exchange with the host of `url`, connected to `address` (already checked) and naming the
// host in the Host header and, for https, in the certificate check. Redirects are not followed:
// a 3xx status comes back with its Location in `location`.
struct Exchange {
    int status = 0;
    QByteArray body;
    QString location;
    QString error;
};

// Waits in a local event loop until the reply finishes or a limit aborts it. A limit records its
// reason in `refusal`, because an abort by itself leaves a cancel error that is reported below as
// a timeout. `reply` is declared after `nam` so that it is destroyed first; the manager is its
// parent and would otherwise delete it too.
Exchange exchange_once(const QUrl& url, const QHostAddress& address,
    const QList<QPair<QByteArray, QByteArray>>& headers, int wait_ms, int whole_ms, qint64 max_bytes)
{
    Exchange ex;
    QUrl pinned = url;
    pinned.setHost(address.toString());
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy); // the connection goes to the checked address itself
    QNetworkRequest req(pinned);
    for (const auto& [k, v] : headers)
        req.setRawHeader(k, v);
    const int default_port = url.scheme() == QLatin1String("https") ? 443 : 80;
    // The URL now holds a numeric address, so the server learns the site's name from this header.
    // The port is added when it is not the scheme's default: "host" for https on 443, "host:8443"
    // otherwise.
    req.setRawHeader(
        "Host", (url.host(QUrl::FullyEncoded)
                    + (url.port(default_port) != default_port ? QStringLiteral(":%1").arg(url.port()) : QString()))
                    .toLatin1());
    // Without this the certificate would be matched against the numeric address instead of the
    // host name.
    if (url.scheme() == QLatin1String("https"))
        req.setPeerVerifyName(url.host());
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // This limit restarts whenever data moves, so a slow trickle could go on for long; the `whole`
    // timer below bounds the total.
    req.setTransferTimeout(wait_ms);
    std::unique_ptr<QNetworkReply> reply(nam.get(req));
    QEventLoop loop;
    QString refusal;
    QByteArray body;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        body += reply->readAll();
        if (max_bytes > 0 && body.size() > max_bytes) {
            refusal = QStringLiteral("resposta maior que %1 bytes").arg(max_bytes);
            reply->abort();
        }
    });
    // Refuses by the announced length before the body arrives. A reply without Content-Length
    // reads as 0 here and is left to the running count in readyRead.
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
    whole.start(std::max(1, whole_ms));
    // A reply that has already finished will not emit the signal again, so entering the loop then
    // would leave nothing to end it.
    if (!reply->isFinished())
        loop.exec();
    if (!refusal.isEmpty()) {
        ex.error = refusal;
        return ex;
    }
    // Picks up bytes that arrived after the last readyRead. They escape the count above, which is
    // why http_get measures the body again.
    body += reply->readAll();
    ex.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (ex.status >= 300 && ex.status < 400) {
        ex.location = QString::fromUtf8(reply->rawHeader("Location"));
        return ex;
    }
    if (reply->error() != QNetworkReply::NoError) {
        ex.error =
            reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError
                ? QStringLiteral("tempo esgotado")
                : (ex.status >= 400 ? QStringLiteral("HTTP %1").arg(ex.status) : reply->errorString());
        return ex;
    }
    ex.body = std::move(body);
    return ex;
}

// One GET on the calling thread, with its own event loop (never the GUI thread's). Every host,
// the first and each a redirect names, is resolved once here and all its addresses checked; the
// connection then goes to one of those very addresses, so a second look-up can never lead
// elsewhere. Redirects follow the no-less-safe rule (https never to http), at most
// `max_redirects` of them.
HttpResult http_get(const QUrl& first, const QList<QPair<QByteArray, QByteArray>>& headers, int wait_ms,
    const ImageSearchOptions& o, qint64 max_bytes)
{
    HttpResult r;
    QElapsedTimer clock;
    clock.start();
    QUrl url = first;
    for (int hop = 0;; ++hop) {
        if (!url.isValid() || !scheme_ok(url) || url.host().isEmpty()) {
            r.error = hop == 0 ? QStringLiteral("endereço não suportado (apenas http e https)")
                               : QStringLiteral("redirecionamento para esquema não suportado: ") + url.scheme();
            return r;
        }
        const std::optional<QHostAddress> address = _checked_address(url.host(), o, &r.error);
        if (!address) {
            // Matches the exact text that _checked_address sets; change both together, or a
            // refused redirect is reported as a refused first address.
            if (hop > 0 && r.error == QLatin1String("endereço de rede local recusado"))
                r.error = QStringLiteral("redirecionamento para a rede local recusado");
            return r;
        }
        // One time budget covers all hops, name look-ups included: with 20000 ms allowed and 15000
        // spent, the next exchange gets 5000.
        const int left = o.whole_request_ms - static_cast<int>(clock.elapsed());
        if (left <= 0) {
            r.error = QStringLiteral("tempo esgotado");
            return r;
        }
        Exchange ex = exchange_once(url, *address, headers, wait_ms, left, max_bytes);
        if (!ex.error.isEmpty()) {
            r.error = ex.error;
            return r;
        }
        if (ex.status >= 300 && ex.status < 400) {
            if (ex.location.isEmpty()) {
                r.error = QStringLiteral("HTTP %1 sem destino").arg(ex.status);
                return r;
            }
            // With max_redirects at 3, hops 0, 1 and 2 may redirect and the reply at hop 3 may
            // not, so at most four exchanges take place.
            if (hop >= o.max_redirects) {
                r.error = QStringLiteral("redirecionamentos demais");
                return r;
            }
            // Location may be relative, so it is resolved against the URL with the host name, not
            // the numeric one used for the connection. The next turn of the loop checks the new
            // host from scratch.
            const QUrl next = url.resolved(QUrl(ex.location));
            if (!_redirect_allowed(url, next)) {
                r.error = scheme_ok(next)
                              ? QStringLiteral("redirecionamento de https para http recusado")
                              : QStringLiteral("redirecionamento para esquema não suportado: ") + next.scheme();
                return r;
            }
            url = next;
            continue;
        }
        if (ex.status >= 400) {
            r.error = QStringLiteral("HTTP %1").arg(ex.status);
            return r;
        }
        if (max_bytes > 0 && ex.body.size() > max_bytes) {
            r.error = QStringLiteral("resposta maior que %1 bytes").arg(max_bytes);
            return r;
        }
        r.ok = true;
        r.body = std::move(ex.body);
        return r;
    }
}

// Gives a field as text whatever its JSON type: 640 and "640" both yield "640", a missing or null
// field yields an empty string, and other values yield their JSON form. `o` must be an object.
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

// Moving from http to https, or staying on the same scheme, is allowed; https to http is not.
bool _redirect_allowed(const QUrl& from, const QUrl& to)
{
    if (!scheme_ok(to))
        return false;
    return !(from.scheme() == QLatin1String("https") && to.scheme() == QLatin1String("http"));
}

// A numeric host needs no look-up; other names go to `o.resolve` when it is set, else to the
// system's blocking resolver. One private address among several refuses the whole host, even if
// the first one is public. `error` may be null.
std::optional<QHostAddress> _checked_address(const QString& host, const ImageSearchOptions& o, QString* error)
{
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(host))
        addresses = {literal};
    else if (o.resolve)
        addresses = o.resolve(host);
    else
        addresses = QHostInfo::fromName(host).addresses();
    if (addresses.isEmpty()) {
        if (error)
            *error = QStringLiteral("endereço não encontrado: ") + host;
        return std::nullopt;
    }
    if (!o.allow_private_hosts) {
        for (const QHostAddress& a : addresses) {
            if (private_address(a)) {
                if (error)
                    *error = QStringLiteral("endereço de rede local recusado");
                return std::nullopt;
            }
        }
    }
    return addresses.first();
}

// "arroz 5kg" gives base + "/?q=arroz+5kg&iar=images&iax=images&ia=images". search_images also
// sends this address as the Referer of its second request.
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
    // Tries the quoted, bare and JSON spellings in turn. A first match whose length is outside 10
    // to 60 is passed over in favour of the next spelling.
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

// The list request needs the token from the page, so the order of the two requests is fixed.
// Errors are thrown inside the block and caught at its end, which drops results already gathered:
// the caller gets the full list or an empty one.
QVariantList search_images(const QString& query_in, const ImageSearchOptions& o)
{
    const QString query = query_in.trimmed();
    if (query.isEmpty())
        return {};
    QVariantList out;
    try {
        const QString search_url = _build_search_url(o.base_url, query);
        const QByteArray lang = "pt-BR,pt;q=0.9,en;q=0.8";
        // The address is already percent-encoded, and fromEncoded takes it as such.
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
        // No "results" field, or a null one, counts as no hits and is not logged, unlike a field
        // of the wrong type.
        if (it == doc.end() || it->is_null())
            return {};
        if (!it->is_array())
            throw std::runtime_error("'results' não é uma lista");
        int examined = 0;
        for (const Json& e : *it) {
            // Counts entries looked at, not kept, so entries skipped for lacking an address also
            // use up the limit.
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

// An empty `url` returns nullopt without a log line and leaves `error` untouched; later failures
// go through `fail`, which does both.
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
    // Checks that the content looks like a readable image format, without decoding the pixels. The
    // caller still has to handle a picture that fails to decode.
    if (!reader.canRead())
        return fail(QStringLiteral("o conteúdo baixado não é uma imagem"));
    return r.body;
}

} // namespace pdv
