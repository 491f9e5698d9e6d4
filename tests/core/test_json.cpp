#include "core/json.h"
#include "core/values.h"
#include "support/test_support.h"

using pdv::Json;

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void golden_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("expected");
        auto row = [](const char* name, const char* in, const char* out) {
            QTest::newRow(name) << QString::fromUtf8(in) << QByteArray(out);
        };
        row("members", "{\"b\": 1, \"a\": [1, 2, {}], \"c\": []}", "{\"b\": 1, \"a\": [1, 2, {}], \"c\": []}");
        row("compact-in", "{\"x\":{\"y\":null,\"z\":true}}", "{\"x\": {\"y\": null, \"z\": false}}");
        row("real-integral", "[10.0, -0.0, 0.0]", "[10.0, -0.0, 0.0]");
        row("real-small", "[1e-05, 0.0001, 0.00012]", "[1e-05, 0.0001, 0.00012]");
        row("real-large", "[1e16, 1e15, 123456789012345678.0]", "[1e+16, 1000000000000000.0, 1.2345678901234568e+17]");
        row("real-short", "[0.1, 2.675, 1.5e300, 5e-324]", "[0.1, 2.675, 1.5e+300, 5e-324]");
        row("int", "[0, -7, 9007199254740993, 18446744073709551615]",
            "[0, -7, 9007199254740993, 18446744073709551615]");
        row("escapes", "[\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u007f/\"]",
            "[\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u007f/\"]");
        row("non-ascii", "[\"Sessão ção €\"]", "[\"Sess\\u00e3o \\u00e7\\u00e3o \\u20ac\"]");
        row("surrogates", "[\"\xF0\x9F\x98\x80\"]", "[\"\\ud83d\\ude00\"]");
        row("key-escape", "{\"ç\": 1}", "{\"\\u00e7\": 1}");
    }
    void golden()
    {
        QFETCH(QString, input);
        QFETCH(QByteArray, expected);
        Json v = pdv::json_parse(input.toStdString());
        if (QByteArray(QTest::currentDataTag()) == "compact-in")
            v["x"]["z"] = false;
        QCOMPARE(QByteArray::fromStdString(pdv::json_dump(v)), expected);
        // Round trip keeps the text.
        QCOMPARE(QByteArray::fromStdString(pdv::json_dump(pdv::json_parse(pdv::json_dump(v)))), expected);
    }

    void keeps_order_and_kinds()
    {
        Json v = pdv::json_parse("{\"z\": 1, \"a\": 1.0, \"m\": \"1\"}");
        QCOMPARE(v.begin().key(), std::string("z"));
        QVERIFY(v["z"].is_number_integer());
        QVERIFY(v["a"].is_number_float());
        QVERIFY(v["m"].is_string());
    }

    void rejects_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("truncated") << QByteArray("{\"a\": ");
        QTest::newRow("trailing") << QByteArray("{} x");
        QTest::newRow("bad-utf8") << QByteArray("[\"\xC3\x28\"]");
        QTest::newRow("overlong") << QByteArray("[\"\xC0\xAF\"]");
        QTest::newRow("nan") << QByteArray("[NaN]");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("too-deep") << QByteArray(65, '[') + QByteArray(65, ']');
    }
    void rejects()
    {
        QFETCH(QByteArray, text);
        Json out = 7;
        QVERIFY(!pdv::json_try_parse(text.toStdString(), out));
        QCOMPARE(out, Json(7));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, pdv::json_parse(text.toStdString()));
    }

    void nesting_limit()
    {
        const std::string ok = std::string(64, '[') + std::string(64, ']');
        QVERIFY(pdv::json_parse(ok).is_array());
        // Brackets inside strings do not count.
        const std::string quoted = "[\"" + std::string(100, '[') + "\\\"{\"]";
        QVERIFY(pdv::json_parse(quoted).is_array());
    }

    void writer_refuses()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, pdv::json_dump(Json(std::nan(""))));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, pdv::json_dump(Json(HUGE_VAL)));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, pdv::json_dump(Json(std::string("\xff"))));
    }

    void values_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QVariant>("asInt");
        QTest::addColumn<QVariant>("asReal");
        QTest::newRow("null") << "null" << false << QVariant() << QVariant();
        QTest::newRow("false") << "false" << false << QVariant(0LL) << QVariant(0.0);
        QTest::newRow("true") << "true" << true << QVariant(1LL) << QVariant(1.0);
        QTest::newRow("zero") << "0" << false << QVariant(0LL) << QVariant(0.0);
        QTest::newRow("zero-real") << "0.0" << false << QVariant(0LL) << QVariant(0.0);
        QTest::newRow("neg-real") << "-2.9" << true << QVariant(-2LL) << QVariant(-2.9);
        QTest::newRow("text-int") << "\" 42 \"" << true << QVariant(42LL) << QVariant(42.0);
        QTest::newRow("text-real") << "\"1.5\"" << true << QVariant() << QVariant(1.5);
        QTest::newRow("text-comma") << "\"1,5\"" << true << QVariant() << QVariant();
        QTest::newRow("text-nan") << "\"nan\"" << true << QVariant() << QVariant();
        QTest::newRow("text-inf") << "\"inf\"" << true << QVariant() << QVariant();
        QTest::newRow("empty-text") << "\"\"" << false << QVariant() << QVariant();
        QTest::newRow("empty-list") << "[]" << false << QVariant() << QVariant();
        QTest::newRow("empty-map") << "{}" << false << QVariant() << QVariant();
        QTest::newRow("huge") << "1e300" << true << QVariant() << QVariant(1e300);
    }
    void values()
    {
        QFETCH(QString, input);
        QFETCH(bool, set);
        QFETCH(QVariant, asInt);
        QFETCH(QVariant, asReal);
        Json v = pdv::json_parse(input.toStdString());
        QCOMPARE(pdv::is_set(v), set);
        auto i = pdv::to_int(v);
        QCOMPARE(i.has_value(), asInt.isValid());
        if (i)
            QCOMPARE(*i, asInt.toLongLong());
        auto r = pdv::to_real(v);
        QCOMPARE(r.has_value(), asReal.isValid());
        if (r)
            QCOMPARE(*r, asReal.toDouble());
    }

    void rounding_data()
    {
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<QString>("text");
        QTest::newRow("binary-below") << 2.675 << 2.67 << "2.67";
        QTest::newRow("tie-even") << 0.125 << 0.12 << "0.12";
        QTest::newRow("tie-even-up") << 0.375 << 0.38 << "0.38";
        QTest::newRow("plain") << 10.0 << 10.0 << "10.00";
        QTest::newRow("negative") << -1.005 << -1.0 << "-1.00";
    }
    void rounding()
    {
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(QString, text);
        QCOMPARE(pdv::round2(in), out);
        QCOMPARE(QString::fromStdString(pdv::fixed_text(in, 2)), text);
    }

    void money_ignores_locale()
    {
        const char* old = setlocale(LC_ALL, nullptr);
        std::string saved = old ? old : "C";
        setlocale(LC_ALL, "pt_BR.UTF-8");
        QCOMPARE(QString::fromStdString(pdv::money_text(1234.5)), QString("R$ 1234.50"));
        setlocale(LC_ALL, saved.c_str());
    }
};

PDV_TEST_MAIN(TestJson)
#include "test_json.moc"
