// A real ServerBeacon in a peer process and a real ClientScanner here, on the real ports and
// timings with nothing injected but the shop's key. It broadcasts for real, so it runs only inside a private
// network namespace (the only interface is the loopback).
#include "discovery/client_scanner.h"
#include "support/console_capture.h"
#include "discovery/lan_discovery.h"
#include "support/test_support.h"

#include <QNetworkInterface>
#include <QProcess>

using namespace pdv;

class TestDiscoveryTwoProcess : public QObject {
    Q_OBJECT

private slots:
    void scanner_finds_the_beacon_of_another_process()
    {
        const auto all = QNetworkInterface::allInterfaces();
        if (!(all.size() == 1 && all.first().name() == "lo"))
            QSKIP("broadcasts for real: runs only inside a private network namespace");

        QFile::remove(cache_file_path());
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const std::string key = "chave-duas-estacoes";
        peer.start(PDV_DISCOVERY_PEER, {QString::fromStdString(key)});
        QVERIFY2(peer.waitForStarted(5000), qPrintable(peer.errorString()));
        QByteArray out;
        while (!out.contains("peer ready") && peer.waitForReadyRead(5000))
            out += peer.readAllStandardOutput();
        QVERIFY2(out.contains("peer ready"), out.constData());

        pdv::test::ConsoleCapture capture;
        ClientScanner::Options options;
        options.station_key = [key] { return key; };
        ClientScanner scanner(options);
        QList<QPair<QString, int>> found;
        connect(&scanner, &ClientScanner::servidorEncontrado, this,
            [&](const QString& ip, int port) { found << qMakePair(ip, port); });
        scanner.iniciar_busca();
        // One attempt: the empty cache, then at most 6 s (+ one 3 s receive) of beacon listening.
        QTRY_VERIFY_WITH_TIMEOUT(!found.isEmpty(), 10000);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0], qMakePair(get_local_ip(), TCP_PORT_DEFAULT));
        QCOMPARE(found[0].first, QString("127.0.0.1"));
        QVERIFY(capture.contains("[SCANNER] ✅ Servidor encontrado via broadcast: 127.0.0.1:5005"));
        QVERIFY(!capture.contains("Tentativa de descoberta #2"));
        QVERIFY(!capture.contains("Escaneando"));

        peer.kill();
        peer.waitForFinished(3000);
    }
};

PDV_TEST_MAIN(TestDiscoveryTwoProcess)
#include "test_discovery_two_process.moc"
