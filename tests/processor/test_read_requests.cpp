// The reads against one fixture database, as one table: exact reply text (keys, order,
// value types), refusals and failures with their console line, and the sales-history figures
// over the whole filter.
#include "support/test_support.h"

#include "support/console_capture.h"
#include "support/processor_fixture.h"

#include "core/password.h"
#include "processor/command_processor.h"
#include "processor/event_broadcaster.h"
#include "processor/shared_settings.h"

using namespace pdv;
using namespace pdv::test;

namespace {

// Runs a plain password through the same hash_senha the program has, so the seeded usuarios rows
// hold real hashes and the VALIDAR_AUTORIZADOR rows can sign in with plain text. The result is
// spliced into a quoted SQL literal.
std::string digest(const char* senha)
{
    return hash_senha(QString::fromUtf8(senha)).toStdString();
}

} // namespace

// All rows of reads() share one database, seeded once, so a request that changed data would upset
// the rows after it. The other two tests do not touch it: one builds its own shop, the other
// points at a path that cannot open.
class TestReadRequests : public QObject {
    Q_OBJECT

    std::unique_ptr<ShopDb> db;

private slots:
    // Qt Test calls this once, before the first test function. The ids are written out because the
    // expected replies and payloads name them.
    void initTestCase()
    {
        db = std::make_unique<ShopDb>("reads");
        // Several rows exist for one edge each: product 3 is inactive but has a picture, user 4 is
        // an inactive ADMIN with a valid password, sessions 2 and 3 are both ABERTO, and sale 3
        // has a NULL status and an operator, 99, that matches no user. Changing a value here means
        // reworking the expected texts and the sales sums.
        db->exec(
            "INSERT INTO fornecedores (id, nome_fantasia, cnpj, telefone) VALUES"
            " (1, 'Zeta Distribuidora', '12.345/0001-00', '1199'), (2, 'Alfa Ltda', NULL, '');"
            "INSERT INTO produtos (id, nome, codigo_barras, preco, estoque, custo, unidade, ativo, tipo, categoria_id,"
            " fornecedor_id, imagem_blob, imagem_hash) VALUES"
            " (1, 'Arroz', '789', 5.5, 10, 3.2, 'UN', 1, 'PRODUTO', 1, NULL, NULL, NULL),"
            " (2, 'Banana', NULL, 2.0, 7.5, 0, 'KG', 1, 'PRODUTO', 1, 1, X'FFD8FFE1', 'hash2'),"
            " (3, 'Antigo', NULL, 1.0, 4, 0, 'UN', 0, 'PRODUTO', 1, NULL, X'FFD8FFE0', 'hash3');"
            "INSERT INTO clientes (id, nome, cpf, telefone, saldo) VALUES"
            " (1, 'Maria Souza', '111', NULL, 100.0), (2, 'Jo\xc3\xa3o Lima', '222', '9999', -20.5);"
            "INSERT INTO usuarios (id, nome, usuario, senha, funcao, acessos, ativo) VALUES"
            " (1, 'Ana Admin', 'ana', '"
            + digest("segredo")
            + "', 'ADMIN', '*', 1),"
              " (2, 'Bruno Gerente', 'bruno', '"
            + digest("g3r")
            + "', 'GERENTE', 'PDV', 1),"
              " (3, 'Olga Operadora', 'olga', '"
            + digest("olga123")
            + "', 'OPERADOR', 'PDV', 1),"
              " (4, 'Velho Admin', 'velho', '"
            + digest("segredo")
            + "', 'ADMIN', '*', 0);"
              "INSERT INTO caixa_sessoes (id, data_abertura, valor_inicial, status, operador_abertura_id) VALUES"
              " (1, '2024-05-01 08:00:00', 10, 'FECHADO', 1), (2, '2024-05-02 08:00:00', 20, 'ABERTO', 3),"
              " (3, '2024-05-03 08:00:00', 50, 'ABERTO', 3);"
              "INSERT INTO vendas (id, data_venda, total, desconto, cliente_id, operador_id, status) VALUES"
              " (1, '2024-05-01 10:00:00', 10.005, 0, 1, 3, 'CONCLUIDA'),"
              " (2, '2024-05-01 23:30:00', 20.0, 0, NULL, 1, 'CANCELADA'),"
              " (3, '2024-05-02 09:15:00', 2.675, 0.5, 2, 99, NULL),"
              " (4, '2024-05-03 12:00:00', 112.0, 0, 1, 3, 'CONCLUIDA'),"
              " (5, '2024-04-30 18:00:00', 7.5, 0, NULL, 2, 'CONCLUIDA');");
    }
    void cleanupTestCase() { db.reset(); }

    // Qt Test calls this before reads() and then runs reads() once per row. Each row must stream
    // its values in the order and with the exact types of the columns below.
    void reads_data()
    {
        QTest::addColumn<QString>("action");
        // Payload and settings are JSON text, parsed by reads().
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("expected"); // the reply after {"status": ..., "id": "r", ...
        // True when the failure must also leave the "Erro na leitura" line on the console.
        // Refusals the handler decides itself, such as a missing id or a wrong password, stay
        // false; values it cannot convert and engine errors are true.
        QTest::addColumn<bool>("logged");

        const QString T = "CAIXA-01", UI = "PRINCIPAL_UI", S = R"({"modo_caixa_ativo": true})";
        // Number types are part of the check: estoque was stored as 10 and stays an integer.
        // estoque_minimo is not in the seed's INSERT, so its 5 is a default.
        const QString arroz =
            R"({"id": 1, "nome": "Arroz", "codigo_barras": "789", "preco": 5.5, "estoque": 10, "custo": 3.2, "estoque_minimo": 5, "unidade": "UN", "tipo": "PRODUTO", "categoria_id": 1, "fornecedor_id": null, "imagem_hash": null})";
        // custo was inserted as 0 but is expected as 0.0, while estoque keeps its 7.5. A NULL
        // barcode stays null, and only the picture's hash is listed, not its bytes.
        const QString banana =
            R"({"id": 2, "nome": "Banana", "codigo_barras": null, "preco": 2.0, "estoque": 7.5, "custo": 0.0, "estoque_minimo": 5, "unidade": "KG", "tipo": "PRODUTO", "categoria_id": 1, "fornecedor_id": 1, "imagem_hash": "hash2"})";
        // Product 3 has ativo 0 and must not appear.
        QTest::newRow("GET_PRODUCTS") << "GET_PRODUCTS"
                                      << "{}" << T << S
                                      << R"("status": "ok", "id": "r", "message": "OK", "produtos": [)" + arroz + ", "
                                             + banana + "]"
                                      << false;
        // Ordered by name, not id: Alfa (2) comes before Zeta (1). The NULL cnpj is returned as an
        // empty string, unlike the NULL telefone in GET_CLIENTS, which stays null.
        QTest::newRow("GET_SUPPLIERS")
            << "GET_SUPPLIERS"
            << "{}" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "fornecedores": [{"id": 2, "nome": "Alfa Ltda", "cnpj": "", "telefone": ""}, {"id": 1, "nome": "Zeta Distribuidora", "cnpj": "12.345/0001-00", "telefone": "1199"}])"
            << false;

        const QString stock_list =
            R"("status": "ok", "id": "r", "message": "OK", "estoque": [{"id": 1, "nome": "Arroz", "estoque": 10}, {"id": 2, "nome": "Banana", "estoque": 7.5}])";
        QTest::newRow("GET_STOCK all") << "GET_STOCK"
                                       << "{}" << T << S << stock_list << false;
        // Zero, empty text and null each count as no id and give the whole list under "estoque"; a
        // real id gives a single object under "produto".
        QTest::newRow("GET_STOCK id 0") << "GET_STOCK"
                                        << R"({"produto_id": 0})" << T << S << stock_list << false;
        QTest::newRow("GET_STOCK id empty") << "GET_STOCK"
                                            << R"({"produto_id": ""})" << T << S << stock_list << false;
        QTest::newRow("GET_STOCK id null") << "GET_STOCK"
                                           << R"({"produto_id": null})" << T << S << stock_list << false;
        QTest::newRow("GET_STOCK one")
            << "GET_STOCK"
            << R"({"produto_id": 2})" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "produto": {"id": 2, "nome": "Banana", "estoque": 7.5})"
            << false;
        // An inactive product gets the same answer as an unknown id: status ok with a null
        // produto, not an error.
        QTest::newRow("GET_STOCK inactive")
            << "GET_STOCK"
            << R"({"produto_id": 3})" << T << S << R"("status": "ok", "id": "r", "message": "OK", "produto": null)"
            << false;
        QTest::newRow("GET_STOCK missing") << "GET_STOCK"
                                           << R"({"produto_id": 999})" << T << S
                                           << R"("status": "ok", "id": "r", "message": "OK", "produto": null)" << false;
        // The expected text stops after "message": because the wording comes from the engine.
        // reads() sees that ending and checks only the prefix and the number of keys.
        QTest::newRow("GET_STOCK id object")
            << "GET_STOCK"
            << R"({"produto_id": {"a": 1}})" << T << S << R"("status": "error", "id": "r", "message": )" << true;

        QTest::newRow("GET_CLIENTS")
            << "GET_CLIENTS"
            << "{}" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "clientes": [{"id": 2, "nome": "Jo\u00e3o Lima", "cpf": "222", "telefone": "9999", "saldo": -20.5}, {"id": 1, "nome": "Maria Souza", "cpf": "111", "telefone": null, "saldo": 100.0}])"
            << false;

        QTest::newRow("IMAGE no id") << "GET_PRODUCT_IMAGE"
                                     << "{}" << T << S
                                     << R"("status": "error", "id": "r", "message": "produto_id ausente")" << false;
        // Here 0 means the id is missing and is refused, whereas GET_STOCK takes 0 as a request
        // for everything.
        QTest::newRow("IMAGE id 0") << "GET_PRODUCT_IMAGE"
                                    << R"({"produto_id": 0})" << T << S
                                    << R"("status": "error", "id": "r", "message": "produto_id ausente")" << false;
        QTest::newRow("IMAGE hash, id as text")
            << "GET_PRODUCT_IMAGE"
            << R"({"produto_id": "2", "hash_only": true})" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "image_hash": "hash2")" << false;
        // The real id is cut, not rounded: 2.9 gives product 2 and "hash2", where rounding would
        // reach product 3 and "hash3". The number 1 also counts as true for hash_only.
        QTest::newRow("IMAGE hash, real id")
            << "GET_PRODUCT_IMAGE"
            << R"({"produto_id": 2.9, "hash_only": 1})" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "image_hash": "hash2")" << false;
        // A NULL hash is sent as an empty string, so the client can compare it as text.
        QTest::newRow("IMAGE hash, no picture")
            << "GET_PRODUCT_IMAGE"
            << R"({"produto_id": 1, "hash_only": true})" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "image_hash": "")" << false;
        // A product without a picture is not an error: status stays ok, the message changes to
        // "Sem imagem" and both fields are empty.
        QTest::newRow("IMAGE no picture")
            << "GET_PRODUCT_IMAGE"
            << R"({"produto_id": 1, "hash_only": false})" << T << S
            << R"("status": "ok", "id": "r", "message": "Sem imagem", "image_b64": "", "image_hash": "")" << false;
        // Pictures are served for inactive products too, unlike stock. The bytes FF D8 FF E0
        // encode as "/9j/" for the first three and "4A==" for the last.
        QTest::newRow("IMAGE of inactive product")
            << "GET_PRODUCT_IMAGE"
            << R"({"produto_id": 3})" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "image_b64": "/9j/4A==", "image_hash": "hash3")" << false;
        // Text that is not a number fails the conversion, so it is logged, unlike the absent id
        // above. The message repeats the value as JSON, with its quotes.
        QTest::newRow("IMAGE id not a number")
            << "GET_PRODUCT_IMAGE"
            << R"({"produto_id": "abc"})" << T << S
            << R"("status": "error", "id": "r", "message": "Valor inv\u00e1lido para produto_id: @abc@")" << true;

        // The inactive user 4 is left out, and the reply has no senha key at all.
        QTest::newRow("GET_USERS")
            << "GET_USERS"
            << "{}" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "usuarios": [{"id": 1, "nome": "Ana Admin", "usuario": "ana", "funcao": "ADMIN", "acessos": "*"}, {"id": 2, "nome": "Bruno Gerente", "usuario": "bruno", "funcao": "GERENTE", "acessos": "PDV"}, {"id": 3, "nome": "Olga Operadora", "usuario": "olga", "funcao": "OPERADOR", "acessos": "PDV"}])"
            << false;

        // Sessions 2 and 3 are both open; the later one, 3, is the one reported.
        const QString sessao =
            R"({"id": 3, "data_abertura": "2024-05-03 08:00:00", "data_fechamento": null, "valor_inicial": 50.0, "valor_final_informado": 0.0, "valor_sistema_calculado": 0.0, "status": "ABERTO", "operador_abertura_id": 3, "operador_fechamento_id": null})";
        // S holds only modo_caixa_ativo, so the name must come from the default.
        QTest::newRow("GET_CASH_STATUS defaults")
            << "GET_CASH_STATUS"
            << "{}" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "sessao": )" + sessao
                   + R"(, "modo_caixa_ativo": true, "nome_personalizado_pdv": "Zelvorin PDV")"
            << false;
        // An explicit false must survive; it must not be mistaken for a missing value and replaced
        // by the default true.
        QTest::newRow("GET_CASH_STATUS settings")
            << "GET_CASH_STATUS"
            << "{}" << T << R"({"modo_caixa_ativo": false, "nome_personalizado_pdv": "Mercado S\u00e3o Jo\u00e3o"})"
            << R"("status": "ok", "id": "r", "message": "OK", "sessao": )" + sessao
                   + R"(, "modo_caixa_ativo": false, "nome_personalizado_pdv": "Mercado S\u00e3o Jo\u00e3o")"
            << false;
        QTest::newRow("GET_SETTINGS empty map")
            << "GET_SETTINGS"
            << "{}" << T << "{}"
            << R"("status": "ok", "id": "r", "message": "OK", "modo_caixa_ativo": true, "nome_personalizado_pdv": "Zelvorin PDV")"
            << false;

        // Sales: 4 (05-03, 112.0), 3 (05-02, 2.675, status NULL, operator gone), 2 (05-01, 20.0,
        // cancelled), 1 (05-01, 10.005), 5 (04-30, 7.5).
        const QString v4 =
            R"({"id": 4, "data_venda": "2024-05-03 12:00:00", "total": 112.0, "desconto": 0.0, "cliente": "Maria Souza", "operador": "Olga Operadora", "status": "CONCLUIDA"})";
        // Operator 99 has no usuarios row, so the name comes back empty instead of the sale
        // vanishing from the list. The NULL status is reported as CONCLUIDA, and the sale counts
        // in the figures.
        const QString v3 =
            R"({"id": 3, "data_venda": "2024-05-02 09:15:00", "total": 2.675, "desconto": 0.5, "cliente": "Jo\u00e3o Lima", "operador": "", "status": "CONCLUIDA"})";
        const QString v2 =
            R"({"id": 2, "data_venda": "2024-05-01 23:30:00", "total": 20.0, "desconto": 0.0, "cliente": "", "operador": "Ana Admin", "status": "CANCELADA"})";
        const QString v1 =
            R"({"id": 1, "data_venda": "2024-05-01 10:00:00", "total": 10.005, "desconto": 0.0, "cliente": "Maria Souza", "operador": "Olga Operadora", "status": "CONCLUIDA"})";
        const QString v5 =
            R"({"id": 5, "data_venda": "2024-04-30 18:00:00", "total": 7.5, "desconto": 0.0, "cliente": "", "operador": "Bruno Gerente", "status": "CONCLUIDA"})";
        // Common start of the successful history replies. It leaves the vendas array open; each
        // row adds its sales, then closes the array and gives the figures.
        const QString H = R"("status": "ok", "id": "r", "message": "OK", "vendas": [)";
        // Newest first by date, so sale 5 comes last despite its id. The total is 112.0 + 2.675 +
        // 10.005 + 7.5 = 132.18: five sales are listed, but the cancelled 20.0 is neither summed
        // nor counted in qtd.
        QTest::newRow("HISTORY all") << "GET_SALE_HISTORY"
                                     << "{}" << T << S
                                     << H + v4 + ", " + v3 + ", " + v2 + ", " + v1 + ", " + v5
                                            + R"(], "total": 132.18, "qtd": 4)"
                                     << false;
        // The end date covers its whole day, since the 23:30 sale is listed. The double nearest
        // 10.005 lies slightly above it, so the total rounds to 10.01.
        QTest::newRow("HISTORY one day, cancelled listed not counted")
            << "GET_SALE_HISTORY"
            << R"({"data_ini": "2024-05-01", "data_fim": "2024-05-01", "busca": "", "limit": 200})" << T << S
            << H + v2 + ", " + v1 + R"(], "total": 10.01, "qtd": 1)" << false;
        QTest::newRow("HISTORY bounds null or empty: no bound")
            << "GET_SALE_HISTORY"
            << R"({"data_ini": null, "data_fim": "", "busca": "", "limit": 200})" << T << S
            << H + v4 + ", " + v3 + ", " + v2 + ", " + v1 + ", " + v5 + R"(], "total": 132.18, "qtd": 4)" << false;
        // The limit, accepted here as text, shortens only the list: one sale is returned while
        // total and qtd still cover all four counted sales.
        QTest::newRow("HISTORY figures cover the whole filter")
            << "GET_SALE_HISTORY"
            << R"({"limit": "1"})" << T << S << H + v4 + R"(], "total": 132.18, "qtd": 4)" << false;
        // The double nearest 2.675 lies slightly below it, so two decimals give 2.67. Rounding the
        // decimal text would give 2.68 and break this row.
        QTest::newRow("HISTORY half-even on the binary value")
            << "GET_SALE_HISTORY"
            << R"({"data_ini": "2024-05-02", "data_fim": "2024-05-02"})" << T << S
            << H + v3 + R"(], "total": 2.67, "qtd": 1)" << false;
        // Trimmed to "11", the search matches the total 112.0. Sale 1 stays out although its
        // customer's CPF is 111, so the CPF is not searched.
        QTest::newRow("HISTORY busca trimmed, total text")
            << "GET_SALE_HISTORY"
            << R"({"busca": "  11 "})" << T << S << H + v4 + R"(], "total": 112.0, "qtd": 1)" << false;
        // Letter case is ignored. The sum 112.0 + 10.005 is held as a double just under 122.005,
        // hence 122.0 and not 122.01.
        QTest::newRow("HISTORY busca customer")
            << "GET_SALE_HISTORY"
            << R"({"busca": "maria"})" << T << S << H + v4 + ", " + v1 + R"(], "total": 122.0, "qtd": 2)" << false;
        // Taken as a LIKE wildcard, "%" would match every sale. As a literal character it matches
        // none, and the empty result still gives a total of 0.0.
        QTest::newRow("HISTORY percent is literal")
            << "GET_SALE_HISTORY"
            << R"({"busca": "%"})" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "vendas": [], "total": 0.0, "qtd": 0)" << false;
        QTest::newRow("HISTORY underscore is literal")
            << "GET_SALE_HISTORY"
            << R"({"busca": "_"})" << T << S
            << R"("status": "ok", "id": "r", "message": "OK", "vendas": [], "total": 0.0, "qtd": 0)" << false;
        QTest::newRow("HISTORY limit text abc")
            << "GET_SALE_HISTORY"
            << R"({"limit": "abc"})" << T << S
            << R"("status": "error", "id": "r", "message": "Valor inv\u00e1lido para limit: @abc@")" << true;
        // A valid JSON number can still be too large for an integer limit; it is refused rather
        // than cut down to fit.
        QTest::newRow("HISTORY limit NaN-like huge")
            << "GET_SALE_HISTORY"
            << R"({"limit": 1e300})" << T << S
            << R"("status": "error", "id": "r", "message": "Valor inv\u00e1lido para limit: 1e+300")" << true;
        // Dates are seeded as year-month-day text. Compared as plain text, "01/05/2024" would sort
        // before every sale and silently act as no lower bound, so the form is refused.
        QTest::newRow("HISTORY date in another form")
            << "GET_SALE_HISTORY"
            << R"({"data_ini": "01/05/2024"})" << T << S
            << R"("status": "error", "id": "r", "message": "Data inv\u00e1lida para data_ini: 01/05/2024")" << true;
        // The number is not turned into search text, although limit does accept a number written
        // as text.
        QTest::newRow("HISTORY busca not text")
            << "GET_SALE_HISTORY"
            << R"({"busca": 12})" << T << S
            << R"("status": "error", "id": "r", "message": "Valor inv\u00e1lido para busca: 12")" << true;

        // The raw string needs the x delimiter because the display values contain a parenthesis
        // followed by a quote, which would end a plain R"( literal. Only active ADMIN and GERENTE
        // users are listed, so Olga and Velho are absent.
        QTest::newRow("GET_AUTORIZADORES")
            << "GET_AUTORIZADORES"
            << "{}" << T << S
            << R"x("status": "ok", "id": "r", "message": "OK", "autorizadores": [{"id": 1, "nome": "Ana Admin", "funcao": "ADMIN", "display": "Ana Admin (ADMIN)"}, {"id": 2, "nome": "Bruno Gerente", "funcao": "GERENTE", "display": "Bruno Gerente (GERENTE)"}])x"
            << false;

        // One message covers a wrong password, an unknown id, an inactive user and a role that may
        // not authorize, so the reply does not tell which it was.
        const QString wrong = R"("status": "error", "id": "r", "message": "Usu\u00e1rio ou senha incorretos.")";
        const QString required =
            R"("status": "error", "id": "r", "message": "autorizador_id e senha s\u00e3o obrigat\u00f3rios.")";
        // On success the message carries the authorizer's name instead of "OK".
        QTest::newRow("VALIDAR ok") << "VALIDAR_AUTORIZADOR"
                                    << R"({"autorizador_id": 1, "senha": "segredo"})" << T << S
                                    << R"("status": "ok", "id": "r", "message": "Ana Admin")" << false;
        QTest::newRow("VALIDAR id as text") << "VALIDAR_AUTORIZADOR"
                                            << R"({"autorizador_id": "2", "senha": "g3r"})" << T << S
                                            << R"("status": "ok", "id": "r", "message": "Bruno Gerente")" << false;
        // The password is compared as sent, without the trimming that busca gets.
        QTest::newRow("VALIDAR trailing space")
            << "VALIDAR_AUTORIZADOR"
            << R"({"autorizador_id": 1, "senha": "segredo "})" << T << S << wrong << false;
        QTest::newRow("VALIDAR no senha") << "VALIDAR_AUTORIZADOR"
                                          << R"({"autorizador_id": 1})" << T << S << required << false;
        QTest::newRow("VALIDAR empty senha") << "VALIDAR_AUTORIZADOR"
                                             << R"({"autorizador_id": 1, "senha": ""})" << T << S << required << false;
        QTest::newRow("VALIDAR null id") << "VALIDAR_AUTORIZADOR"
                                         << R"({"autorizador_id": null, "senha": "x"})" << T << S << required << false;
        // Zero counts as a given id here, so it passes the required-field check and then fails
        // because no user has it. A null id stops earlier, with the other message.
        QTest::newRow("VALIDAR id 0") << "VALIDAR_AUTORIZADOR"
                                      << R"({"autorizador_id": 0, "senha": "segredo"})" << T << S << wrong << false;
        QTest::newRow("VALIDAR inactive admin")
            << "VALIDAR_AUTORIZADOR"
            << R"({"autorizador_id": 4, "senha": "segredo"})" << T << S << wrong << false;
        // The password is right, but an OPERADOR may not authorize, not even from the principal
        // station, unless the request names him as the original operator.
        QTest::newRow("VALIDAR operator")
            << "VALIDAR_AUTORIZADOR"
            << R"({"autorizador_id": 3, "senha": "olga123"})" << UI << S << wrong << false;
        // The exception to the role rule: an operator may confirm himself when
        // operador_original_id equals his own id and the request comes from PRINCIPAL_UI. The id
        // may arrive as text.
        QTest::newRow("VALIDAR operator himself, principal")
            << "VALIDAR_AUTORIZADOR"
            << R"({"autorizador_id": 3, "senha": "olga123", "operador_original_id": "3"})" << UI << S
            << R"("status": "ok", "id": "r", "message": "Olga Operadora")" << false;
        // The same request from a till is refused, so the terminal id alone decides between this
        // row and the one before.
        QTest::newRow("VALIDAR operator himself, terminal")
            << "VALIDAR_AUTORIZADOR"
            << R"({"autorizador_id": 3, "senha": "olga123", "operador_original_id": 3})" << T << S << wrong << false;
        QTest::newRow("VALIDAR id not a number")
            << "VALIDAR_AUTORIZADOR"
            << R"({"autorizador_id": "x", "senha": "a"})" << T << S
            << R"("status": "error", "id": "r", "message": "Valor inv\u00e1lido para autorizador_id: @x@")" << true;
        QTest::newRow("VALIDAR senha not text")
            << "VALIDAR_AUTORIZADOR"
            << R"({"autorizador_id": 1, "senha": 123})" << T << S
            << R"("status": "error", "id": "r", "message": "Valor inv\u00e1lido para senha: 123")" << true;
    }
    // Sends one row straight to _dispatch without starting the processor, so the reply is already
    // there when the call returns and no waiting is needed.
    void reads()
    {
        QFETCH(QString, action);
        QFETCH(QString, payload);
        QFETCH(QString, terminal);
        QFETCH(QString, settings);
        QFETCH(QString, expected);
        QFETCH(bool, logged);
        // As a result, no expected reply in the table can contain a real '@'.
        expected.replace('@', "\\\""); // '@' stands for an escaped quote in the table

        CommandQueue queue;
        EventBroadcaster broadcaster;
        // Declared before the processor, which receives its address, so that it is destroyed after
        // it.
        SharedSettings shared(json_parse(settings.toStdString()));
        CommandProcessor processor(db->path(), queue, broadcaster, &shared);
        ConsoleCapture cap;
        Json reply;
        Command c;
        c.id = "r";
        c.action = action.toStdString();
        c.payload = json_parse(payload.toStdString());
        c.terminal_id = terminal.toStdString();
        c.reply_fn = [&reply](const Json& r) { reply = r; };
        processor._dispatch(std::move(c));

        // Compares the serialized text rather than the parsed values, because key order and the
        // difference between 2 and 2.0 are part of what clients receive.
        const QString got = QString::fromStdString(json_dump(reply));
        if (expected.endsWith("\"message\": ")) // the engine's own text: only the shape is fixed
            QVERIFY2(got.startsWith("{" + expected) && reply.size() == 3, got.toUtf8());
        else
            QVERIFY2(got == "{" + expected + "}", ("got " + got + "\nexpected {" + expected + "}").toUtf8());
        // Checked in both directions: an unexpected error line fails a row just as a missing one
        // does.
        QCOMPARE(cap.contains("[PROCESSOR] Erro na leitura " + action.toStdString() + ": "), logged);
        // Reads must leave no audit entry. As the database is shared, an entry written by one row
        // would also fail the rows after it.
        QCOMPARE(db->count("log_auditoria"), 0LL);
    }

    // The counter's customer lookup of a terminal: the principal station's record with the
    // balance and limit its ledger keeps, found by CPF digits or name; it needs a sign-in with
    // the counter's right, and that right alone is enough.
    void counter_customer_lookup_data()
    {
        QTest::addColumn<QString>("termo");
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("acessos"); // "-": nobody signed in
        QTest::addColumn<QString>("expected");

        // The CPF is returned as stored, with its punctuation, whatever form the search used. The
        // last two customer fields are not in the seed's INSERT and show their defaults.
        const QString rosa =
            R"("status": "ok", "id": "r", "message": "OK", "cliente": {"id": 1, "nome": "Rosa Am\u00e9lia", "saldo": -46.76, "cpf": "111.444.777-35", "limite": 150.0, "porcentagem_crediario": null, "tabela_personalizada_ativa": 0}, "candidatos": 1)";
        // Bare digits must find a CPF stored with dots and a dash, and "PDV" on its own is right
        // enough.
        QTest::newRow("CPF digits, counter only") << "11144477735"
                                                  << "CAIXA-02"
                                                  << "PDV" << rosa;
        // The access list is also put to the test here: entries are separated by commas, and
        // spaces and letter case around "pdv" do not matter.
        QTest::newRow("CPF as typed") << "111.444.777-35"
                                      << "CAIXA-02"
                                      << " pdv , estoque" << rosa;
        QTest::newRow("whole name, case and accents") << "  rosa amelia "
                                                      << "CAIXA-02"
                                                      << "*" << rosa;
        // Accents are ignored for a partial name too: "AMEL" finds "Amélia".
        QTest::newRow("part of one name") << "AMEL"
                                          << "CAIXA-02"
                                          << "PDV" << rosa;
        // Two customers match, so none is chosen: cliente is null and candidatos tells the till to
        // ask for more.
        QTest::newRow("part of two names")
            << "Silva"
            << "CAIXA-02"
            << "PDV"
            << R"("status": "ok", "id": "r", "message": "OK", "cliente": null, "candidatos": 2)";
        QTest::newRow("wildcard is literal")
            << "%"
            << "CAIXA-02"
            << "PDV"
            << R"("status": "ok", "id": "r", "message": "OK", "cliente": null, "candidatos": 0)";
        // Blank text finds nobody; treated as an empty fragment it would match every customer.
        QTest::newRow("blank") << "   "
                               << "CAIXA-02"
                               << "PDV"
                               << R"("status": "ok", "id": "r", "message": "OK", "cliente": null, "candidatos": 0)";
        // PRINCIPAL_UI needs no signed-in user for this lookup.
        QTest::newRow("principal's own screens") << "11144477735"
                                                 << "PRINCIPAL_UI"
                                                 << "-" << rosa;
        const QString negado =
            R"("status": "error", "id": "r", "message": "Acesso negado: o usu\u00e1rio conectado n\u00e3o tem permiss\u00e3o para esta opera\u00e7\u00e3o.")";
        // Having some rights is not enough: neither entry is PDV, so the refusal is the same as
        // with nobody signed in.
        QTest::newRow("stock rights only") << "11144477735"
                                           << "CAIXA-02"
                                           << "ESTOQUE,CLIENTES_X" << negado;
        QTest::newRow("nobody signed in") << "11144477735"
                                          << "CAIXA-02"
                                          << "-" << negado;
    }
    // Builds a fresh shop for each row, so these customers do not mix with the shared fixture.
    void counter_customer_lookup()
    {
        QFETCH(QString, termo);
        QFETCH(QString, terminal);
        QFETCH(QString, acessos);
        QFETCH(QString, expected);
        ShopDb shop("find-client");
        // The accent is written as UTF-8 bytes in hex escapes. Such an escape swallows any hex
        // digits that follow, so this works only because the next letter is l; before a letter
        // from a to f the literal would have to be split.
        shop.exec("INSERT INTO clientes (id, nome, cpf, saldo, limite) VALUES"
                  " (1, 'Rosa Am\xc3\xa9lia', '111.444.777-35', -46.76, 150.0),"
                  " (2, 'Ana Silva', NULL, 0, 0), (3, 'Bia Silva', '222', 0, 0);");
        CommandQueue queue;
        EventBroadcaster broadcaster;
        CommandProcessor processor(shop.path(), queue, broadcaster);
        Json reply;
        Command c;
        c.id = "r";
        c.action = "FIND_CLIENT";
        c.payload = Json{{"termo", termo.toStdString()}};
        c.terminal_id = terminal.toStdString();
        // With "-" the operador field stays unset, which is how a terminal without a sign-in looks
        // to the processor.
        if (acessos != "-")
            c.operador = SignedInUser{5, "Caio Caixa", "caio", "OPERADOR", acessos.toStdString()};
        c.reply_fn = [&reply](const Json& r) { reply = r; };
        processor._dispatch(std::move(c));
        const QString got = QString::fromStdString(json_dump(reply));
        QVERIFY2(got == "{" + expected + "}", ("got " + got + "\nexpected {" + expected + "}").toUtf8());
    }

    // The folder does not exist, so the engine cannot create the file either. The failure must
    // come back as an error reply with a console line, not as an exception out of _dispatch.
    void read_of_a_database_that_cannot_open()
    {
        CommandQueue queue;
        EventBroadcaster broadcaster;
        CommandProcessor processor("/nonexistent-folder-pdv/x/zelvorin_pdv.db", queue, broadcaster);
        ConsoleCapture cap;
        Json reply;
        Command c;
        c.id = "r";
        c.action = "GET_PRODUCTS";
        c.reply_fn = [&reply](const Json& r) { reply = r; };
        processor._dispatch(std::move(c));
        QCOMPARE(reply["status"].get<std::string>(), std::string("error"));
        // The wording belongs to the engine, so only its presence is checked.
        QVERIFY(!reply["message"].get<std::string>().empty());
        QVERIFY(cap.contains("[PROCESSOR] Erro na leitura GET_PRODUCTS: "));
    }
};

// The moc include has to stay after the class: Q_OBJECT is used in a .cpp file, and the generated
// code needs the full declaration.
PDV_TEST_MAIN(TestReadRequests)
#include "test_read_requests.moc"
