// A terminal's cash side: the requests it sends, how the principal station's replies become
// signals, the status asked again after a refused open or close, and the authorisation that a
// movement needs before anything is sent.
#include "cash_fixture.h"

using namespace pdv;
using pdv::test::CashFixture;

namespace {

// One request as the controller handed it over, payload included, so that a test can check both
// the order of the requests and their exact JSON.
struct Pedido {
    std::string action;
    Json payload;
};

// Answers each request at once with the next scripted reply for its action.
struct Principal {
    // Requests in the order sent. Each is stored before its reply is delivered, so a request sent
    // from inside a reply callback lands after the one that caused it.
    std::vector<Pedido> pedidos;
    // Scripted replies by action, used up from the front. When none is left the request is still
    // recorded but its callback never runs, as if the station had not answered.
    std::map<std::string, std::vector<Json>> respostas;

    // The lambda keeps a pointer to this object, so the object must stay in place for as long as
    // the controller can send.
    PdvController::Sender sender()
    {
        return [this](const std::string& action, const Json& payload, PdvController::ReplyFn cb, const std::string&) {
            pedidos.push_back({action, payload});
            auto& fila = respostas[action];
            if (!fila.empty()) {
                // The reply is copied and taken off the queue before cb runs, because cb may send
                // again through this same lambda. Erasing afterwards would hand a nested request
                // for the same action the same reply.
                Json r = fila.front();
                fila.erase(fila.begin());
                cb(r);
            }
            return std::string("id");
        };
    }
    QStringList acoes() const
    {
        QStringList l;
        for (auto& p : pedidos)
            l << QString::fromStdString(p.action);
        return l;
    }
};

Json j(const char* text)
{
    return json_parse(text);
}

} // namespace

class TestCashTerminal : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function. The status test leaves a shop name in the
    // settings, so it is removed here along with setting terminal mode and cash control.
    void init()
    {
        auto s = open_main_settings();
        s->setValue("modo_operacao", "TERMINAL");
        s->setValue("modo_caixa_ativo", "true");
        s->remove("nome_personalizado_pdv");
    }
    void cleanupTestCase() { open_main_settings()->remove("modo_operacao"); }

    void status_reply_takes_switch_and_name()
    {
        CashFixture f;
        Principal p;
        f.pdv->set_network_client(nullptr, p.sender());
        // No reply has come yet, so the switch is still on as init() set it; the first scripted
        // reply turns it off.
        QCOMPARE(f.pdv->verificar_status_caixa().value("modo_ativo").toBool(), true);
        p.respostas["GET_CASH_STATUS"] = {
            j(R"({"status":"ok","sessao":{"id":4},"modo_caixa_ativo":false,"nome_personalizado_pdv":"Loja X"})"),
            j(R"({"status":"ok","sessao":null})"),
            j(R"({"status":"error","message":"Conexão perdida. Tente novamente."})")};
        f.pdv->verificar_status_caixa_async();
        f.pdv->verificar_status_caixa_async();
        f.pdv->verificar_status_caixa_async();
        // A session object counts as open (1) and a null session as closed (0). An error also
        // gives 0, but with the station's message.
        QCOMPARE(f.ordem, QStringList({"status:1:", "status:0:", "status:0:Conexão perdida. Tente novamente."}));
        // Only the first reply carried modo_caixa_ativo. The switch is still off after the other
        // two, so a reply without that key must not reset it.
        QCOMPARE(f.pdv->verificar_status_caixa().value("modo_ativo").toBool(), false);
        // QTRY_COMPARE keeps the event loop running until the value matches or time runs out, so
        // the name need not be stored by the time the call returns.
        QTRY_COMPARE(open_main_settings()->value("nome_personalizado_pdv").toString(), QString("Loja X"));
        // -1 means no session: the id 4 of the first reply must not outlive the null session that
        // followed.
        QCOMPARE(f.pdv->verificar_status_caixa().value("id").toInt(), -1);
    }

    void open_and_close()
    {
        CashFixture f;
        Principal p;
        f.pdv->set_network_client(nullptr, p.sender());
        p.respostas["OPEN_CASH"] = {j(R"({"status":"ok","message":"Caixa aberto com sucesso."})"),
            j(R"({"status":"error","message":"Já existe um caixa aberto."})")};
        // One status reply for each refusal below, in order: the refused open finds session 1, the
        // refused close finds none.
        p.respostas["GET_CASH_STATUS"] = {
            j(R"({"status":"ok","sessao":{"id":1}})"), j(R"({"status":"ok","sessao":null})")};
        p.respostas["CLOSE_CASH"] = {j(R"({"status":"ok","message":"Caixa fechado com sucesso.","valor_sistema":140.0,
                 "valor_final_informado":135.0,"diferenca":-5.0,"vendas":50.0,"sangrias":30.0,"suprimentos":20.0})"),
            j(R"({"status":"error","message":"Nenhum caixa aberto encontrado."})")};
        f.pdv->abrir_caixa(100.0, 3);
        // Refused: the state is asked again, never guessed.
        f.pdv->abrir_caixa(100.0, 3);
        f.pdv->fechar_caixa(135.0, 3);
        f.pdv->fechar_caixa(135.0, 3);
        // Four calls make six requests: a success is trusted as it stands, and just the two
        // refusals are followed by GET_CASH_STATUS.
        QCOMPARE(p.acoes(),
            QStringList({"OPEN_CASH", "OPEN_CASH", "GET_CASH_STATUS", "CLOSE_CASH", "CLOSE_CASH", "GET_CASH_STATUS"}));
        QCOMPARE(p.pedidos[0].payload, j(R"({"valor_inicial":100.0,"operador_id":3})"));
        QCOMPARE(p.pedidos[3].payload, j(R"({"valor_final_informado":135.0,"operador_id":3})"));
        // After a refusal the flag comes from the status reply and the text from the refusal
        // itself, hence an open till with "Já existe um caixa aberto.". A successful close signals
        // "fechado" before the new status.
        QCOMPARE(f.ordem, QStringList({"status:1:Caixa aberto com sucesso.", "status:1:Já existe um caixa aberto.",
                              "fechado", "status:0:Caixa Fechado.", "status:0:Nenhum caixa aberto encontrado."}));
        // The figures are the station's, passed on under shorter keys. They agree with each other:
        // 100 + 50 + 20 - 30 = 140 expected, and 135 counted leaves -5.
        QCOMPARE(f.fechamento.value("sistema").toDouble(), 140.0);
        QCOMPARE(f.fechamento.value("diferenca").toDouble(), -5.0);
        QCOMPARE(f.fechamento.value("vendas").toDouble(), 50.0);
        QCOMPARE(f.fechamento.value("suprimentos").toDouble(), 20.0);
        // Nothing is written on the terminal's own file.
        QCOMPARE(f.count("caixa_sessoes"), 0LL);
        QCOMPARE(f.count("log_operacoes_pdv"), 0LL);
    }

    void movement_needs_a_validated_authoriser()
    {
        CashFixture f;
        Principal p;
        f.pdv->set_network_client(nullptr, p.sender());
        f.pdv->realizar_sangria(10.0, "Banco", 2);
        // Authorisation is missing here as well, yet the message is about the amount: the value is
        // checked first.
        f.pdv->realizar_sangria(0.0, "Banco", 2);
        QCOMPARE(p.pedidos.size(), size_t(0));
        p.respostas["VALIDAR_AUTORIZADOR"] = {j(R"({"status":"error","message":"Usuário ou senha incorretos."})"),
            j(R"({"status":"ok","message":"Gil Gerente"})")};
        p.respostas["CASH_MOVEMENT"] = {j(R"({"status":"ok","message":"SANGRIA de R$ 12.50 registrada."})")};
        f.pdv->validar_autorizador(2, "errada");
        // The failed validation just before must leave nothing behind that would let this through.
        f.pdv->realizar_sangria(12.5, "Banco", 2);
        f.pdv->validar_autorizador(2, "g2");
        f.pdv->realizar_sangria(12.5, "Banco", 2);
        f.pdv->realizar_suprimento(5.0, "Troco", 2); // the authorisation was used
        QCOMPARE(f.ordem, QStringList({"sangria:0:Autorização necessária.", "sangria:0:Valor deve ser positivo.",
                              "autorizador:0:Usuário ou senha incorretos.", "sangria:0:Autorização necessária.",
                              "autorizador:1:Gil Gerente", "sangria:1:SANGRIA de R$ 12.50 registrada.",
                              "suprimento:0:Autorização necessária."}));
        // Seven calls, three requests: the refused movements stop on the terminal and never reach
        // the station.
        QCOMPARE(p.acoes(), QStringList({"VALIDAR_AUTORIZADOR", "VALIDAR_AUTORIZADOR", "CASH_MOVEMENT"}));
        QCOMPARE(p.pedidos[1].payload, j(R"({"autorizador_id":2,"senha":"g2"})"));
        QCOMPARE(
            p.pedidos[2].payload, j(R"({"tipo":"SANGRIA","valor":12.5,"motivo":"Banco","usuario_autorizou_id":2})"));
    }

    void lists_log_and_recovery()
    {
        CashFixture f;
        Principal p;
        f.pdv->set_network_client(nullptr, p.sender());
        // Starts with a plain integer, which gives an empty map, so the display check passes only
        // once the signal has replaced the list.
        QVariantList lista{1};
        QObject::connect(
            f.pdv.get(), &PdvController::listaAutorizadoresObtida, [&](const QVariantList& l) { lista = l; });
        // The J delimiter is needed because the text contains a closing parenthesis followed by a
        // quote, in "Ana (ADMIN)", which would end a plain raw string early.
        p.respostas["GET_AUTORIZADORES"] = {
            j(R"J({"status":"ok","autorizadores":[{"id":1,"nome":"Ana","funcao":"ADMIN","display":"Ana (ADMIN)"}]})J"),
            j(R"({"status":"error","message":"x"})")};
        f.pdv->obter_autorizadores();
        QCOMPARE(lista.size(), 1);
        QCOMPARE(lista[0].toMap().value("display").toString(), QString("Ana (ADMIN)"));
        // An error still emits the signal, with an empty list, so the names from the earlier reply
        // do not linger.
        f.pdv->obter_autorizadores();
        QCOMPARE(lista.size(), 0);
        f.pdv->obter_autorizadores_recuperacao(3);
        QCOMPARE(lista.size(), 0);

        p.respostas["LOG_PDV_OP"] = {j(R"({"status":"ok"})")};
        f.ordem.clear();
        f.pdv->registrar_operacao_pdv("TESTE", "d", 1.0, -1, "", "");
        QCOMPARE(f.ordem, QStringList({"log:1:"}));

        f.ordem.clear();
        // Taken before the recovery calls, which must be turned down on a terminal without a
        // request.
        const size_t antes = p.pedidos.size();
        f.pdv->validar_autorizador_recuperacao(1, "a1", 0);
        f.pdv->recuperar_caixa_apos_queda(1, 10, 0, false, 1, "Ana", 3);
        f.pdv->verificar_recuperacao_caixa();
        // Three calls but two entries: on a terminal verificar_recuperacao_caixa() adds nothing to
        // the recorded signals.
        QCOMPARE(f.ordem, QStringList({"autorizador:0:Recuperação só ocorre no PC Principal.",
                              "recuperacao:0:Recuperação só pode ser executada no PC Principal."}));
        QCOMPARE(p.pedidos.size(), antes);
    }
};

PDV_TEST_MAIN(TestCashTerminal)
#include "test_cash_terminal.moc"
