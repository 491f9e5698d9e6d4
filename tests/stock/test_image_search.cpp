// The web image search client against a loopback HTTP fixture standing in for the search
// service: headers and query checked, token variants, result lists, refusals; downloads with
// redirects, error status, oversized bodies, trickles and bodies that are not pictures; and the
// controller's download file, removed once the picture is taken.
#include "support/console_capture.h"
#include "support/test_support.h"

#include "database/connection.h"
#include "stock/estoque_controller.h"
#include "stock/image_provider.h"
#include "stock/image_search.h"
#include "stock/http_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <mutex>

using namespace pdv;
using pdv::test::HttpFixture;
using pdv::test::Request;
using pdv::test::Response;

namespace {

// Exercises the picture search, the downloads, the address checks and the controller's handling of
// web pictures against a small HTTP server on loopback. A test installs a handler that plays the
// remote side, calls the client, and then looks at the result and, where it matters, at the
// requests the fixture recorded. That record is shared with the fixture, so it is read under
// web->m and emptied before each test. The common options allow private hosts because the fixture
// is on one; tests of the address rule copy them and switch that off.
QByteArray png_bytes()
{
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// Builds a result list of n entries that differ on purpose, so one answer covers several forms of
// input. With thumbs false the entries have no thumbnail, which makes the search drop them.
QByteArray results_json(int n, bool thumbs = true)
{
    QByteArray out = "{\"results\": [";
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ", ";
        out += "{\"image\": \"http://img/" + QByteArray::number(i) + ".jpg\", ";
        if (thumbs)
            out += "\"thumbnail\": \"http://thumb/" + QByteArray::number(i) + ".jpg\", ";
        // Entry 0 has its width as a number and its height as a string, entry 1 has a null title,
        // and entries from 1 on have no size at all.
        out += "\"title\": " + (i == 1 ? QByteArray("null") : "\"Foto " + QByteArray::number(i) + "\"")
               + ", \"source\": \"Loja\""
               + (i == 0 ? QByteArray(", \"width\": 1200, \"height\": \"800\"") : QByteArray()) + "}";
    }
    return out + "]}";
}

// It has 32 characters, inside the range of 10 to 60 that token_variants checks.
const QString kToken = QStringLiteral("3-123456789012345678901234567890");

} // namespace

class TestImageSearch : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpFixture> web;
    // Set once in initTestCase. Tests that need other rules change a copy, so one test does not
    // alter the options of the next.
    ImageSearchOptions opts;
    QTemporaryDir dir;

    // The service: a search page with `page`, then the result list with `list` (403 without the
    // exact Referer, as the real service does).
    void serve(const QByteArray& page, const QByteArray& list, int list_status = 200)
    {
        const QString base = web->base();
        // The page, the list and the status are captured by copy, because the handler runs after
        // serve() has returned.
        web->handler = [=, this](const Request& r) {
            Response resp;
            if (r.path == "/") {
                resp.body = page;
                return resp;
            }
            if (r.path == "/i.js") {
                // The complete address of the search page this client asked for.
                QString referer;
                {
                    // std::mutex is not recursive, so this handler has to be called with web->m
                    // free. The block lets the lock go before the answer is put together.
                    std::lock_guard<std::mutex> l(web->m);
                    // The loop runs to the end without a break, so after several searches in one
                    // test the newest search page gives the expected Referer.
                    for (const Request& s : web->seen)
                        if (s.path == "/")
                            referer = base + s.target;
                }
                if (r.headers.value("referer") != referer) {
                    resp.status = 403;
                    return resp;
                }
                resp.status = list_status;
                resp.body = list;
                return resp;
            }
            resp.status = 404;
            return resp;
        };
    }

private slots:
    void initTestCase()
    {
        web = std::make_unique<HttpFixture>();
        // Sends the search to the fixture in place of the public service.
        opts.base_url = web->base();
        // The fixture listens on loopback, which the address check refuses unless this is set;
        // refused_addresses shows that side.
        opts.allow_private_hosts = true;
        opts.search_timeout_ms = 2000;
        opts.download_timeout_ms = 2000;
        opts.whole_request_ms = 3000;
    }
    void init()
    {
        std::lock_guard<std::mutex> l(web->m);
        // Qt Test calls init() before each test function and each data row, so the request counts
        // in the tests start from zero.
        web->seen.clear();
    }

    void search_requests_and_results()
    {
        // 45 entries are offered and 30 come back: the search cuts the list at 30.
        serve(("<script>vqd='" + kToken + "';</script>").toUtf8(), results_json(45));
        const QVariantList r = search_images("  café com leite ", opts);
        QCOMPARE(r.size(), 30);
        const QVariantMap first = r.at(0).toMap();
        QCOMPARE(first.value("url").toString(), QStringLiteral("http://img/0.jpg"));
        QCOMPARE(first.value("thumb_url").toString(), QStringLiteral("http://thumb/0.jpg"));
        // Sizes are read whether they came as a number (1200) or as a string ("800"). Further
        // down, a null title becomes an empty string and a missing width becomes 0.
        QCOMPARE(first.value("width").toString(), QStringLiteral("1200"));
        QCOMPARE(first.value("height").toString(), QStringLiteral("800"));
        QCOMPARE(r.at(1).toMap().value("title").toString(), QString());
        QCOMPARE(r.at(1).toMap().value("width").toString(), QStringLiteral("0"));
        std::lock_guard<std::mutex> l(web->m);
        // One search makes exactly two requests, in this order: the page that holds the token,
        // then the list that needs it.
        QCOMPARE(web->seen.size(), 2);
        const Request& page = web->seen.at(0);
        // The outer spaces of the query are gone, the inner ones have become plus signs, and é is
        // encoded as its UTF-8 bytes C3 A9.
        QCOMPARE(page.target, QStringLiteral("/?q=caf%C3%A9+com+leite&iar=images&iax=images&ia=images"));
        QCOMPARE(page.headers.value("user-agent"), QString::fromLatin1(USER_AGENT));
        QCOMPARE(page.headers.value("accept-language"), QStringLiteral("pt-BR,pt;q=0.9,en;q=0.8"));
        const Request& list = web->seen.at(1);
        QCOMPARE(list.query.queryItemValue("vqd"), kToken);
        QCOMPARE(list.query.queryItemValue("o"), QStringLiteral("json"));
        // FullyDecoded turns %2C back into a comma, so the check holds whether or not the client
        // encoded the commas.
        QCOMPARE(list.query.queryItemValue("f", QUrl::FullyDecoded), QStringLiteral(",,,,,"));
        QCOMPARE(list.headers.value("accept"), QStringLiteral("application/json, text/plain, */*"));
    }

    void token_variants_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("token");
        const QString t40 = QString(40, 'b');
        QTest::newRow("quoted") << "x vqd=\"" + kToken + "\" y" << kToken;
        QTest::newRow("in an address") << "<a href='/?q=a&vqd=" + kToken + "&x=1'>" << kToken;
        QTest::newRow("json member") << "{\"vqd\" : \"" + kToken + "\"}" << kToken;
        // The quoted value has 5 characters, too few for a token, so the search goes on and takes
        // the 40 characters of the address form.
        QTest::newRow("short quoted, then address") << "vqd='abcde' ... vqd=" + t40 + "&" << t40;
        // The shortest and the longest accepted lengths, 10 and 60, are both tested at the exact
        // limit.
        QTest::newRow("exactly 10") << "vqd='0123456789'"
                                    << "0123456789";
        QTest::newRow("exactly 60") << "vqd='" + QString(60, 'c') + "'" << QString(60, 'c');
        // One character too many yields no token at all, not the first 60 characters.
        QTest::newRow("61 is too long") << "vqd='" + QString(61, 'c') + "'"
                                        << "";
        QTest::newRow("none") << "<html>sem token</html>"
                              << "";
    }

    void token_variants()
    {
        QFETCH(QString, page);
        QFETCH(QString, token);
        QCOMPARE(_extract_vqd(page), token);
    }

    void failed_searches_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<int>("status");
        // The expected start of the first console line. An empty text means that nothing may be
        // printed.
        QTest::addColumn<QString>("log");
        const QByteArray ok_page = ("vqd='" + kToken + "'").toUtf8();
        // Without a token there is nothing to ask the list with, so the empty list of this row
        // does not matter.
        QTest::newRow("no token") << QByteArray("<html/>") << QByteArray() << 200
                                  << "[IMAGE_SEARCH] Não foi possível obter token vqd do DuckDuckGo.";
        // A proper object without results is an ordinary empty answer, so it is not logged. Broken
        // JSON and a top-level array are logged as errors.
        QTest::newRow("no results member") << ok_page << QByteArray("{\"next\": 1}") << 200 << "";
        QTest::newRow("bad json") << ok_page << QByteArray("{resultados") << 200
                                  << "[IMAGE_SEARCH] Erro na busca 'pao': ";
        QTest::newRow("not an object") << ok_page << QByteArray("[1, 2]") << 200
                                       << "[IMAGE_SEARCH] Erro na busca 'pao': ";
        QTest::newRow("server error") << ok_page << QByteArray("{}") << 500
                                      << "[IMAGE_SEARCH] Erro na busca 'pao': HTTP 500";
        // The entries are well formed but have no thumbnail, so none is kept; this too is an empty
        // result without a log line.
        QTest::newRow("no thumbnails in the first 30") << ok_page << results_json(30, false) << 200 << "";
    }

    void failed_searches()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, list);
        QFETCH(int, status);
        QFETCH(QString, log);
        serve(page, list, status);
        test::ConsoleCapture cap;
        // Each kind of failure comes back as an empty list, so a caller cannot tell an error from
        // a search without matches; the console line makes the difference.
        QVERIFY(search_images("pao", opts).isEmpty());
        const auto lines = cap.lines();
        if (log.isEmpty())
            QVERIFY(lines.empty());
        else
            QVERIFY2(!lines.empty() && QString::fromStdString(lines.at(0)).startsWith(log),
                lines.empty() ? "sem linha" : lines.at(0).c_str());
    }

    void referer_must_be_exact()
    {
        // A list request with another Referer is refused with 403 by the fixture: the client's
        // own requests pass, so a 403 here would mean the client sent something less.
        serve(("vqd='" + kToken + "'").toUtf8(), results_json(2));
        // The query has a space in it, so the Referer matches only if it repeats the encoded
        // address of the search page exactly.
        QCOMPARE(search_images("x y", opts).size(), 2);
        QVERIFY(search_images("   ", opts).isEmpty());
        std::lock_guard<std::mutex> l(web->m);
        QCOMPARE(web->seen.size(), 2); // the blank query made no request
    }

    void downloads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("a picture") << "/foto.png" << true << "";
        QTest::newRow("via a redirect") << "/redir" << true << "";
        QTest::newRow("redirect to file:") << "/redir-file" << false << ""; // refused by Qt or by the client
        QTest::newRow("not found") << "/nada" << false << "HTTP 404";
        QTest::newRow("not a picture") << "/texto" << false << "o conteúdo baixado não é uma imagem";
        // The body has 25 x 1024 x 1024 = 26214400 bytes, above the limit of 20971520 (20 MiB)
        // named in the message.
        QTest::newRow("25 MiB body refused") << "/grande" << false << "resposta maior que 20971520 bytes";
        QTest::newRow("a trickle past the time-out") << "/lento" << false << "tempo esgotado";
    }

    void downloads()
    {
        QFETCH(QString, path);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        const QByteArray png = png_bytes();
        web->handler = [png](const Request& r) {
            Response resp;
            if (r.path == "/foto.png")
                resp.body = png;
            else if (r.path == "/redir") {
                resp.status = 302;
                // The Location is a bare path, so the client has to resolve it against the address
                // it asked for.
                resp.headers << qMakePair(QByteArray("Location"), QByteArray("/foto.png"));
            } else if (r.path == "/redir-file") {
                resp.status = 302;
                resp.headers << qMakePair(QByteArray("Location"), QByteArray("file:///etc/passwd"));
            } else if (r.path == "/texto")
                resp.body = "apenas texto";
            else if (r.path == "/grande")
                resp.body = QByteArray(25 * 1024 * 1024, 'x');
            else if (r.path == "/lento") {
                resp.body = png;
                // The body is a valid picture that keeps arriving in small pieces, 100 ms apart.
                // Steady progress must not keep the download alive past its time limit.
                resp.trickle_ms = 100;
            } else
                resp.status = 404;
            return resp;
        };
        QString err;
        test::ConsoleCapture cap;
        const auto bytes = download_image(web->base() + path, opts, &err);
        QCOMPARE(bytes.has_value(), ok);
        if (ok) {
            // The bytes come back exactly as sent. Scaling and conversion to JPEG are not part of
            // the download.
            QCOMPARE(*bytes, png);
        } else {
            // An empty expected error asks for some message without fixing its text, as in the row
            // for the redirect to a file.
            if (error.isEmpty())
                QVERIFY(!err.isEmpty());
            else
                QCOMPARE(err, error);
            QVERIFY(QString::fromStdString(cap.lines().at(0)).startsWith("[IMAGE_SEARCH] Falha ao baixar "));
        }
    }

    void refused_addresses()
    {
        ImageSearchOptions strict = opts;
        // This flag is the one difference from the options used in downloads(), so the refusal
        // must come from the address rule.
        strict.allow_private_hosts = false;
        QString err;
        QVERIFY(!download_image(web->base() + "/foto.png", strict, &err));
        QCOMPARE(err, QStringLiteral("endereço de rede local recusado"));
        // Private hosts are allowed in these options, so the scheme alone is the reason for the
        // refusal.
        QVERIFY(!download_image("ftp://127.0.0.1/x.png", opts, &err));
        QCOMPARE(err, QStringLiteral("endereço não suportado (apenas http e https)"));
        QVERIFY(!download_image("", opts, &err));
    }

    // A chain of redirects is followed up to five; a sixth is refused.
    void redirect_chains_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("error");
        QTest::newRow("two") << 2 << "";
        QTest::newRow("five") << 5 << "";
        QTest::newRow("six") << 6 << "redirecionamentos demais";
    }
    void redirect_chains()
    {
        QFETCH(int, hops);
        QFETCH(QString, error);
        const QByteArray png = png_bytes();
        web->handler = [png](const Request& r) {
            Response resp;
            if (r.path.startsWith("/salto/")) {
                // "/salto/" has 7 characters, so mid(7) is the number. Each step leads to n - 1
                // and /salto/1 to the picture, so /salto/n costs n redirects: /salto/2, /salto/1,
                // /foto.png makes two.
                const int n = r.path.mid(7).toInt();
                // Odd steps answer 301 and even ones 302, so a chain of two or more mixes both
                // codes.
                resp.status = n % 2 ? 301 : 302;
                resp.headers << qMakePair(QByteArray("Location"),
                    n <= 1 ? QByteArray("/foto.png") : QByteArray("/salto/") + QByteArray::number(n - 1));
            } else if (r.path == "/foto.png") {
                resp.body = png;
            } else {
                resp.status = 404;
            }
            return resp;
        };
        QString err;
        const auto bytes = download_image(web->base() + "/salto/" + QString::number(hops), opts, &err);
        // On success the expected error is empty, so a completed chain must also leave err without
        // a message.
        QCOMPARE(err, error);
        QCOMPARE(bytes.has_value(), error.isEmpty());
        if (bytes)
            QCOMPARE(*bytes, png);
    }

    void redirect_rule_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("http to https") << "http://a.example/x"
                                       << "https://b.example/y" << true;
        QTest::newRow("https to https") << "https://a.example/x"
                                        << "https://b.example/y" << true;
        QTest::newRow("http to http") << "http://a.example/x"
                                      << "http://b.example/y" << true;
        // Going from https down to http is refused, while the other three pairs of http and https
        // pass.
        QTest::newRow("https to http") << "https://a.example/x"
                                       << "http://a.example/y" << false;
        QTest::newRow("to file") << "http://a.example/x"
                                 << "file:///etc/passwd" << false;
    }
    void redirect_rule()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        // The rule is tested on its own with two addresses and no request, so the example hosts
        // need not exist.
        QCOMPARE(_redirect_allowed(QUrl(from), QUrl(to)), allowed);
    }

    // Every address a name resolves to is checked: one private address among public ones
    // refuses the host; literal addresses of every private range are refused.
    void checked_addresses_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("resolved");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("public name") << "fotos.example" << QStringList{"93.184.216.34"} << true;
        QTest::newRow("public and loopback") << "fotos.example" << QStringList{"93.184.216.34", "127.0.0.1"} << false;
        QTest::newRow("public and private v6") << "fotos.example" << QStringList{"2001:db8::1", "fd00::5"} << false;
        // A name without addresses is refused; an empty answer does not pass for having no private
        // address in it.
        QTest::newRow("unresolved") << "nada.example" << QStringList{} << false;
        // These hosts are addresses already, and the resolver has nothing for them, so the address
        // itself must be judged. The two ::ffff: entries are IPv4 addresses in IPv6 form, and the
        // IPv4 rules have to apply to them as well.
        for (const char* a : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "192.168.1.1", "169.254.1.1", "100.64.0.1",
                 "0.0.0.0", "::1", "fe80::1", "fc00::1", "::ffff:127.0.0.1", "::ffff:192.168.0.1"})
            QTest::newRow(a) << a << QStringList{} << false;
        // Allowed although the resolver list is empty, which shows that a literal address does not
        // depend on the resolver.
        QTest::newRow("8.8.8.8") << "8.8.8.8" << QStringList{} << true;
    }
    void checked_addresses()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, resolved);
        QFETCH(bool, allowed);
        ImageSearchOptions strict = opts;
        strict.allow_private_hosts = false;
        // The list is captured by copy, so the resolver stored in the options keeps its own data.
        strict.resolve = [resolved](const QString&) {
            QList<QHostAddress> out;
            for (const QString& a : resolved)
                out << QHostAddress(a);
            return out;
        };
        QString err;
        QCOMPARE(_checked_address(host, strict, &err).has_value(), allowed);
        if (!allowed)
            QVERIFY(!err.isEmpty());
    }

    // The connection goes to the address the check resolved, never to a second look-up: a name
    // the system cannot resolve reaches the fixture through the test's resolver, and the host
    // it named is in the Host header. A refused name sends nothing.
    void connection_uses_the_checked_address()
    {
        const QByteArray png = png_bytes();
        web->handler = [png](const Request& r) {
            Response resp;
            resp.body = r.path == "/foto.png" ? png : QByteArray();
            resp.status = r.path == "/foto.png" ? 200 : 404;
            return resp;
        };
        ImageSearchOptions pinned = opts;
        pinned.resolve = [](const QString& host) {
            // Names under .invalid are reserved and do not resolve in the public DNS, so a second
            // look-up by the system would fail and the download with it.
            return host == "fotos.invalid" ? QList<QHostAddress>{QHostAddress::LocalHost} : QList<QHostAddress>{};
        };
        QString err;
        const auto bytes =
            download_image(QStringLiteral("http://fotos.invalid:%1/foto.png").arg(web->port), pinned, &err);
        QVERIFY2(bytes.has_value(), qPrintable(err));
        {
            std::lock_guard<std::mutex> l(web->m);
            QCOMPARE(web->seen.size(), 1);
            // The Host header keeps the name and port from the address, although the connection
            // went to the resolved loopback address.
            QCOMPARE(web->seen.at(0).headers.value("host"), QStringLiteral("fotos.invalid:%1").arg(web->port));
        }
        ImageSearchOptions strict = pinned;
        strict.allow_private_hosts = false;
        strict.resolve = [](const QString&) {
            // The first address is public and would pass alone; the loopback address after it
            // refuses the whole host.
            return QList<QHostAddress>{QHostAddress("93.184.216.34"), QHostAddress::LocalHost};
        };
        QVERIFY(!download_image(QStringLiteral("http://fotos.invalid:%1/foto.png").arg(web->port), strict, &err));
        QCOMPARE(err, QStringLiteral("endereço de rede local recusado"));
        std::lock_guard<std::mutex> l(web->m);
        // The count is still 1 from the first download, so the refused one did not reach the
        // fixture.
        QCOMPARE(web->seen.size(), 1);
    }

    void controller_download_file_is_removed_after_use()
    {
        const QByteArray png = png_bytes();
        web->handler = [png](const Request&) {
            Response r;
            r.body = png;
            return r;
        };
        EstoqueController c(dir.filePath("loja.db"));
        c.set_image_search_options(opts);
        QSignalSpy baixada(&c, &EstoqueController::imagemBaixadaWeb);
        c.baixar_imagem_url(web->base() + "/foto.png");
        // The download runs in the background and answers through the signal: success flag, file
        // path, then the product it was started for.
        QTRY_COMPARE(baixada.count(), 1);
        QVERIFY(baixada.at(0).at(0).toBool());
        const QString path = baixada.at(0).at(1).toString();
        QVERIFY(QFileInfo(path).fileName().startsWith("zelvorin_img_"));
        QVERIFY(path.endsWith(".img"));
        // The file holds the body as received; the conversion comes when the picture is attached
        // to a product.
        QCOMPARE(QFileInfo(path).size(), png.size());

        {
            Connection k(dir.filePath("loja.db").toStdString());
            // The picture can be attached only to an existing product, so row 1 is made in the
            // controller's own database. The block closes the connection before the controller
            // writes.
            k.execute("INSERT INTO produtos (id, nome, preco) VALUES (1, 'P', 1)");
            k.commit();
        }
        QVERIFY(c.set_imagem_produto(1, path));
        // Attaching the picture uses up the download: set_imagem_produto has stored it, and the
        // temporary file is gone.
        QVERIFY(!QFile::exists(path));

        web->handler = [](const Request&) {
            Response r;
            r.body = "<html>erro</html>";
            return r;
        };
        c.baixar_imagem_url(web->base() + "/x"); // not a picture this time: no file
        QSignalSpy busca(&c, &EstoqueController::imagensWebEncontradas);
        QTRY_COMPARE(baixada.count(), 2);
        // A failed download is reported too, with false, so the screen that waits for it gets an
        // answer.
        QVERIFY(!baixada.at(1).at(0).toBool());
        // A blank query still emits the signal, with an empty list, so a search that asks nothing
        // of the web also ends for the screen.
        c.pesquisar_imagens_web("   ");
        QTRY_COMPARE(busca.count(), 1);
        QVERIFY(busca.at(0).at(0).toList().isEmpty());
    }

    // Downloaded picture files of this process's temporary folder.
    static QStringList arquivos_baixados()
    {
        // Matches the same name prefix that the test above checks on a downloaded file; both have
        // to change together.
        return QDir(QDir::tempPath()).entryList({QStringLiteral("zelvorin_img_*")}, QDir::Files);
    }

    // A download belongs to the product it was started for; a cancelled one, or one a later
    // download replaced, is never reported and leaves no file; the controller removes the files
    // never attached when it goes.
    void downloads_cancelled_replaced_and_owned()
    {
        const QByteArray png = png_bytes();
        web->handler = [png](const Request& r) {
            Response resp;
            resp.body = png;
            if (r.path == "/lenta.png")
                resp.trickle_ms = 2; // about a second
            return resp;
        };
        // The temporary folder may already hold such files, so later checks compare with this list
        // and do not expect an empty folder.
        const QStringList antes = arquivos_baixados();
        auto c = std::make_unique<EstoqueController>(dir.filePath("dono.db"));
        c->set_image_search_options(opts);
        QSignalSpy baixada(c.get(), &EstoqueController::imagemBaixadaWeb);

        c->baixar_imagem_url(web->base() + "/lenta.png", 7);
        c->cancelar_download_web();
        // An absent signal proves something only after the work has ended: first the task count
        // must fall to 0, then processEvents() delivers what is still queued, and then the spy may
        // be read.
        QTRY_COMPARE_WITH_TIMEOUT(EstoqueController::tarefas_em_andamento(), 0, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(baixada.count(), 0);
        QCOMPARE(arquivos_baixados(), antes);

        c->baixar_imagem_url(web->base() + "/lenta.png", 7);
        c->baixar_imagem_url(web->base() + "/foto.png", 8); // chosen again before the first ended
        QTRY_COMPARE_WITH_TIMEOUT(EstoqueController::tarefas_em_andamento(), 0, 10000);
        QCoreApplication::processEvents();
        // Two downloads were started but one signal arrives, and it carries product 8: the slow
        // one for product 7 was replaced and stays silent.
        QCOMPARE(baixada.count(), 1);
        QVERIFY(baixada.at(0).at(0).toBool());
        QCOMPARE(baixada.at(0).at(2).toInt(), 8);
        const QString path = baixada.at(0).at(1).toString();
        QVERIFY(QFile::exists(path));
        // One file more than before, so the replaced download has left none behind.
        QCOMPARE(arquivos_baixados().size(), antes.size() + 1);

        // Not attached: discarded by the screen, or removed with the controller.
        c->descartar_imagem_baixada(path);
        QVERIFY(!QFile::exists(path));
        c->baixar_imagem_url(web->base() + "/foto.png", 9);
        QTRY_COMPARE(baixada.count(), 2);
        QVERIFY(QFile::exists(baixada.at(1).at(1).toString()));
        // Destroys the controller while its last download is still unattached. The spy keeps its
        // own record of the signal, so the path can be read afterwards.
        c.reset();
        QVERIFY(!QFile::exists(baixada.at(1).at(1).toString()));
        QCOMPARE(arquivos_baixados(), antes);
    }

    // Result thumbnails come through image://miniatura/, fetched by the checked client: the last
    // search's results only, and never from a refused address.
    void thumbnails_through_the_checked_client()
    {
        const QByteArray png = png_bytes();
        const QString base = web->base();
        web->handler = [png, base](const Request& r) {
            Response resp;
            if (r.path == "/")
                resp.body = "vqd='4-1234567890abcdef'";
            else if (r.path == "/i.js")
                resp.body = ("{\"results\": [{\"image\": \"" + base + "/foto.png\", \"thumbnail\": \"" + base
                             + "/mini.png\"}]}")
                                .toUtf8();
            else
                resp.body = png;
            return resp;
        };
        EstoqueController c(dir.filePath("mini.db"));
        c.set_image_search_options(opts);
        QSignalSpy achadas(&c, &EstoqueController::imagensWebEncontradas);
        c.pesquisar_imagens_web("cafe");
        QTRY_COMPARE(achadas.count(), 1);
        const QString miniatura = achadas.at(0).at(0).toList().at(0).toMap().value("miniatura").toString();
        QVERIFY2(miniatura.startsWith("image://miniatura/"), qPrintable(miniatura));
        // What remains after the prefix has two parts split by a slash: one for the search and the
        // position in its results.
        const QString id = miniatura.mid(QStringLiteral("image://miniatura/").size());

        ThumbnailImageProvider provider;
        provider.set_controller(&c);
        QSize size;
        const QImage img = provider.requestImage(id, &size, QSize(20, 20));
        QVERIFY(!img.isNull());
        // The size reported is that of the fetched picture, 40 x 30, and not the 20 x 20 asked
        // for.
        QCOMPARE(size, QSize(40, 30));
        {
            std::lock_guard<std::mutex> l(web->m);
            QCOMPARE(web->seen.last().path, QStringLiteral("/mini.png"));
        }
        // Keeps the search part and asks for position 5, while the search returned a single result
        // at position 0.
        QVERIFY(provider.requestImage(id.section('/', 0, 0) + "/5", &size, QSize()).isNull()); // not a result
        QVERIFY(provider.requestImage("0/0", &size, QSize()).isNull()); // an older search
        ImageSearchOptions strict = opts;
        strict.allow_private_hosts = false;
        // The new options take effect for the next request: the id that has just given a picture
        // is refused now, so the earlier success does not bypass the check.
        c.set_image_search_options(strict);
        QVERIFY(provider.requestImage(id, &size, QSize()).isNull()); // 127.0.0.1: refused
    }
};

PDV_TEST_MAIN(TestImageSearch)
#include "test_image_search.moc"
