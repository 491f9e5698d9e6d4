// A shop's day on three real stations: a principal station and two terminals, each the real
// application in its own process with its own home folder, settings and database, driven by the
// keys and the controllers' slots the screens use (the real ui/, offscreen). The terminals are
// paired by typing the key the principal station shows. Each step is one test function run in
// order over the same day; its checks read the stations' databases (read only) and screens, and
// a failure names the station. Only inside a private network namespace (nothing but loopback):
// the principal station binds the real station ports and its beacon broadcasts.
#include "support/estacao_e2e.h"
#include "support/pdf_probe.h"
#include "support/print_queues.h"
#include "support/test_support.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QUrl>
#include <QRegularExpression>
#include <QPrinterInfo>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace pdv::test;

namespace {

struct Usuario {
    QString nome, login, senha, funcao;
};
const Usuario kDona{"Ana Dona", "ana", "senha-ana", "ADMIN"};
const Usuario kCaixa1{"Bia Caixa", "bia", "senha-bia", "OPERADOR"};
const Usuario kCaixa2{"Caio Caixa", "caio", "senha-caio", "OPERADOR"};
const Usuario kGerente{"Davi Gerente", "davi", "senha-davi", "GERENTE"};

struct Produto {
    QString nome, codigo, unidade;
    double preco, custo, estoque;
};
const Produto kArroz{"Arroz Tipo 1 5kg", "7891000100011", "UN", 25.00, 18.00, 100};
const Produto kCafe{"Cafe Torrado 500g", "7891000200028", "UN", 15.90, 11.00, 60};
const Produto kBanana{"Banana Prata", "2000001", "KG", 2.25, 1.20, 40};

const QString kLoja = QStringLiteral("Mercadinho Boa Vista");
const double kTaxa = 2.5; // the instalment fee, percent
const double kFundo = 100.0;
const double kPrecoNovo = 27.90;
const QString kCliente = QStringLiteral("Rita Souza");
const QString kCpf = QStringLiteral("52998224725");

// Half to even on the exact binary value, as the system rounds money.
double centavos(double v)
{
    return std::nearbyint(v * 100.0) / 100.0;
}
QString br(double v)
{
    return QString::number(v, 'f', 2).replace('.', ',');
}

// "R$ 1.234,50", "R$ 48.83": the amount shown.
double valor_mostrado(QString t)
{
    t.remove("R$").remove(' ').remove(QChar(0xA0));
    if (t.contains(','))
        t.remove('.').replace(',', '.');
    return t.toDouble();
}

// The test's own record of the day, from which every expected figure is computed.
struct Venda {
    QString estacao;
    double total = 0;
    QList<QPair<QString, double>> pagamentos; // as recorded: change already taken out of the cash
    bool cancelada = false;
    qlonglong id = 0; // on the principal station's database
};

} // namespace

// One part of a step: the step ends at its first failure.
#define PASSO(...)                                                                                                     \
    if (!passo(__VA_ARGS__))                                                                                           \
    return

class TestE2eDiaLoja : public QObject {
    Q_OBJECT

    QTemporaryDir raiz{QDir::tempPath() + "/pdv-dia-XXXXXX"};
    std::unique_ptr<Estacao> principal, terminal1, terminal2;
    std::vector<Venda> vendas;
    double sangrias = 0, suprimentos = 0;
    QHash<QString, double> saiu;
    // Text receipts sent to the roll queue: what was printed, when, and by whom.
    struct Cupom {
        QString texto;
        QDateTime quando;
        QString de;
        QStringList arquivos; // "job_<id>-": how cups-pdf names each job's file
    };
    // "QUEUE-id" of every job the CUPS server knows ("all"), or of those it has "completed".
    static QStringList jobs_cups(const QString& quais = "all")
    {
        QStringList l;
        for (auto m = QRegularExpression("^(PDV_\\w+-\\d+)\\s", QRegularExpression::MultilineOption)
                          .globalMatch(run_tool("lpstat", {"-W", quais, "-o"}));
             m.hasNext();)
            l << m.next().captured(1);
        return l;
    }
    QList<Cupom> cupons_rolo;
    bool filas_de_impressao = false; // quantity sold of each product code, by the test's record
    QString chave;
    bool pronto = false;

    QList<Estacao*> terminais() { return {terminal1.get(), terminal2.get()}; }
    QList<Estacao*> todas() { return {principal.get(), terminal1.get(), terminal2.get()}; }
    Estacao* por_nome(const QString& n)
    {
        for (Estacao* e : todas())
            if (e->nome == n)
                return e;
        return nullptr;
    }

    // Runs one part of a step; a Falha becomes the step's failure with its station named, and
    // false ends the step.
    bool passo(const std::function<void()>& corpo)
    {
        if (!pronto) {
            QTest::qSkip("the stations did not start (see initTestCase)", __FILE__, __LINE__);
            return false;
        }
        try {
            corpo();
            return !QTest::currentTestFailed();
        } catch (const Falha& f) {
            QTest::qFail(f.what(), __FILE__, __LINE__);
            return false;
        }
    }

    // What the user sees that is wrong but lets the day go on (a message, the focus): kept, and
    // the step fails with all of them at its end.
    QStringList avisos_errados;
    void conferir(Estacao& e, bool ok, const QString& msg)
    {
        if (!ok)
            avisos_errados << e.nome + ": " + msg;
    }

    // --- screens -------------------------------------------------------------------------------

    // The menu's screen with this title, chosen as a click on the menu chooses it; the page then
    // takes the focus (as a click on it gives it, when its loading did not).
    void ir(Estacao& e, const QString& titulo, const QString& pagina)
    {
        const QJsonArray telas = e.em("telaPrincipal", "telas.map(function(t) { return t.titulo })").toArray();
        int i = -1;
        for (int k = 0; k < telas.size(); ++k)
            if (telas[k].toString() == titulo)
                i = k;
        if (i < 0)
            e.falhar("o menu não tem \"" + titulo + "\" (tem "
                     + QString::fromUtf8(QJsonDocument(telas).toJson(QJsonDocument::Compact)) + ")");
        e.em("menu", QStringLiteral("currentIndex = %1").arg(i));
        e.esperar("a tela " + titulo, [&] {
            return e.em("telaPrincipal", "telaAtual.titulo").toString() == titulo && e.existe(pagina)
                   && e.em(pagina, "visible").toBool();
        });
        if (!e.estado().value("focoCaminho").toString().contains(pagina))
            e.em(pagina, "forceActiveFocus()");
        e.esperar(
            "o foco na tela " + titulo, [&] { return e.estado().value("focoCaminho").toString().contains(pagina); });
    }

    // The counter is ready for the next code: focus in its code field, no dialog open.
    // Otherwise that is noted, and the cashier clicks the field to go on.
    void balcao_livre(Estacao& e, const QString& depois_de)
    {
        const auto no_campo = [&] {
            const QJsonObject s = e.estado();
            return s.value("foco").toString() == "campoCodigo"
                   && s.value("focoCaminho").toString().contains("paginaPdv") && s.value("popups").toArray().isEmpty();
        };
        try {
            e.esperar("o foco de volta no campo de código depois de " + depois_de, no_campo, 4000);
        } catch (const Falha& f) {
            avisos_errados << QString::fromStdString(f.what());
            e.em("paginaPdv", "campoCodigo.forceActiveFocus()");
        }
        QStringList abertos;
        for (const char* d : {"dialogoPagamento", "dialogoCupom", "caixaAbertura", "caixaMovimento", "caixaFechamento",
                 "caixaRecuperacao", "caixaComprovante"})
            if (e.existe(d) && e.em(d, "visible").toBool())
                abertos << d;
        if (e.em("paginaPdv", "quantidade.visible").toBool())
            abertos << "quantidade";
        if (!abertos.isEmpty())
            e.falhar("ficou aberto depois de " + depois_de + ": " + abertos.join(", ") + " " + e.resumo());
    }

    // A notice the user should see after an action (marked by `desde`); its absence is noted.
    void aviso(Estacao& e, int desde, const QString& parte, bool sucesso = true)
    {
        try {
            e.esperar_aviso(desde, parte, sucesso, 8000);
        } catch (const Falha& f) {
            avisos_errados << QString::fromStdString(f.what());
        }
    }

    // F6 (withdrawal) or F7 (supply): amount and reason typed, the authoriser chosen with the
    // arrow keys and the password typed; the receipt closed; back at the counter.
    void movimento(Estacao& t, const QString& tecla, double valor, const QString& motivo, const Usuario& autorizador)
    {
        const QString nome = tecla == "F6" ? "sangria" : "suprimento";
        t.tecla(tecla);
        t.esperar("o valor da " + nome, [&] { return t.foco() == "campoValorMovimento"; });
        t.digitar(br(valor));
        t.tecla("Return");
        t.digitar(motivo);
        t.tecla("Return");
        t.esperar("a lista de autorizadores", [&] { return t.foco() == "listaAutorizadores"; });
        t.esperar("os autorizadores na lista", [&] { return t.em("listaAutorizadores", "count").toInt() > 0; });
        const int n = t.em("listaAutorizadores", "count").toInt();
        for (int i = 0; i < n && !t.em("listaAutorizadores", "currentText").toString().contains(autorizador.nome); ++i)
            t.tecla("Down");
        if (!t.em("listaAutorizadores", "currentText").toString().contains(autorizador.nome))
            t.falhar(autorizador.nome + " não está entre os autorizadores");
        t.tecla("Return");
        t.esperar("a senha do autorizador", [&] { return t.foco() == "campoSenhaAutorizador"; });
        const int desde = t.marca();
        t.digitar(autorizador.senha);
        t.tecla("Return");
        t.esperar(
            "a " + nome + " registrada",
            [&] {
                const QString erro = t.em("caixaMovimento", "erro").toString();
                if (!erro.isEmpty())
                    t.falhar("a " + nome + " mostra \"" + erro + "\"");
                return t.em("caixaComprovante", "visible").toBool() || !t.em("caixaMovimento", "visible").toBool()
                       || !t.avisos_desde(desde).isEmpty();
            },
            15000);
        if (t.em("caixaComprovante", "visible").toBool())
            fechar_comprovante(t, nome);
        aviso(t, desde, nome);
        if (t.em("caixaMovimento", "visible").toBool()) {
            try {
                t.esperar(
                    "o diálogo da " + nome + " fechado", [&] { return !t.em("caixaMovimento", "visible").toBool(); },
                    3000);
            } catch (const Falha& f) {
                avisos_errados << QString::fromStdString(f.what());
                t.em("caixaMovimento", "visible = false");
            }
        }
        balcao_livre(t, "a " + nome);
    }

    // The till's receipt shown with the focus on it; Esc closes it.
    void fechar_comprovante(Estacao& e, const QString& de)
    {
        e.esperar("o comprovante de " + de, [&] {
            return e.em("caixaComprovante", "visible").toBool()
                   && e.estado().value("focoCaminho").toString().startsWith("caixaComprovante");
        });
        e.tecla("Escape");
        try {
            e.esperar(
                "o comprovante de " + de + " fechado com Esc",
                [&] { return !e.em("caixaComprovante", "visible").toBool(); }, 3000);
        } catch (const Falha& f) {
            avisos_errados << QString::fromStdString(f.what());
            e.em("caixaComprovante", "fechar()");
        }
    }

    void entrar(Estacao& e, const Usuario& u)
    {
        e.esperar(
            "a tela de entrada", [&] { return e.js("janela.pagina").toString() == "login"; }, 20000);
        // A terminal's sign-in waits for the principal station (the screen says so meanwhile).
        if (e.modo == "TERMINAL")
            e.esperar(
                "a conexão com a estação principal",
                [&] { return e.js("janela.estadoConexao").toString() == "conectado"; }, 30000);
        e.preencher("campoUsuario", u.login);
        e.tecla("Return");
        e.esperar("o foco na senha", [&] { return e.foco() == "campoSenha"; });
        e.digitar(u.senha);
        e.tecla("Return");
        e.esperar(
            "a entrada de " + u.login,
            [&] {
                if (e.js("janela.pagina").toString() == "principal")
                    return true;
                const QString erro = e.existe("erroLogin") ? e.texto("erroLogin", "texto") : QString();
                if (!erro.isEmpty() && !e.em("telaLogin", "aguardando").toBool())
                    e.falhar("a entrada de " + u.login + " mostra \"" + erro + "\"");
                return false;
            },
            20000);
        e.esperar("o menu com o foco", [&] { return e.estado().value("focoCaminho").toString().startsWith("menu"); });
    }

    // The menu's "Sair": back to the sign-in screen.
    void sair(Estacao& e)
    {
        e.js("janela.sair()");
        e.esperar("a tela de entrada depois de sair", [&] { return e.js("janela.pagina").toString() == "login"; });
    }

    // A product line typed at the counter: code (with a "3x" prefix where given) and Enter.
    void passar(Estacao& e, const QString& termo, int linhas_depois)
    {
        e.digitar(termo);
        e.tecla("Return");
        e.esperar("o item " + termo + " no carrinho", [&] {
            const QString erro = e.em("paginaPdv", "erro").toString();
            if (!erro.isEmpty())
                e.falhar("o balcão mostra \"" + erro + "\" para " + termo);
            return e.em("paginaPdv", "carrinho.count").toInt() == linhas_depois;
        });
        balcao_livre(e, "passar " + termo);
    }
    // The cart's selected line taken out: Delete with the code field empty.
    void tirar_linha(Estacao& e)
    {
        const int antes = e.em("paginaPdv", "carrinho.count").toInt();
        e.tecla("Delete");
        e.esperar(
            "a linha tirada do carrinho", [&] { return e.em("paginaPdv", "carrinho.count").toInt() == antes - 1; });
    }
    double total_carrinho(Estacao& e) { return e.em("paginaPdv", "subtotal").toDouble(); }
    double preco_no_carrinho(Estacao& e, const QString& codigo)
    {
        return e
            .em("paginaPdv",
                QStringLiteral("(function() { for (var i = 0; i < carrinho.count; ++i) if "
                               "(carrinho.get(i).codigo === '%1') return carrinho.get(i).valor; return -1 })()")
                    .arg(codigo))
            .toDouble();
    }

    // F4, then each payment: the type chosen with Down from "Dinheiro" and the amount typed with
    // Enter; Enter on the empty field finishes. The receipt shows; Enter starts a new sale.
    // `taxa`: the instalment fee typed over the one suggested (a terminal suggests its own
    // setting's, which the principal station's settings do not reach).
    void pagar(Estacao& e, const QList<QPair<int, QString>>& pagamentos, const QString& quem, bool imprimir = false,
        const QString& taxa = QString())
    {
        e.tecla("F4");
        e.esperar("o diálogo de pagamento", [&] { return e.foco() == "campoValorPagamento"; });
        int tipo = 0;
        for (const auto& [t, valor] : pagamentos) {
            while (tipo < t) {
                e.tecla("Down");
                ++tipo;
            }
            while (tipo > t) {
                e.tecla("Up");
                --tipo;
            }
            e.preencher("campoValorPagamento", valor);
            if (!taxa.isEmpty() && e.em("campoTaxaCrediario", "visible").toBool())
                e.preencher("campoTaxaCrediario", taxa);
            e.tecla("Return");
            const QString erro = e.em("dialogoPagamento", "erro + alertaCredito").toString();
            if (!erro.isEmpty())
                e.falhar("o pagamento de " + valor + " em " + quem + " mostra \"" + erro + "\"");
        }
        e.esperar("o total coberto", [&] { return e.em("dialogoPagamento", "coberto").toBool(); });
        e.em("campoValorPagamento", "text = ''"); // what is suggested, cleared: Enter finishes
        e.tecla("Return");
        e.esperar(
            "o cupom da venda de " + quem,
            [&] {
                const QString erro = e.em("dialogoPagamento", "erro").toString();
                if (!erro.isEmpty())
                    e.falhar("a venda de " + quem + " foi recusada: \"" + erro + "\"");
                return e.em("dialogoCupom", "visible").toBool();
            },
            15000);
        // The sale's result is shown on the receipt itself: "Venda 12 realizada!" at the principal
        // station's counter, "Venda #12 realizada!" on a terminal ("#?" for a resent request
        // the principal station had already booked).
        {
            static const QRegularExpression formato(R"(^Venda (#?)(\d+|\?) realizada!$)");
            QString mensagem;
            try {
                e.esperar("\"Venda N realizada!\" no cupom", [&] {
                    mensagem = e.em("dialogoCupom", "mensagem").toString();
                    return !mensagem.isEmpty();
                });
                const auto m = formato.match(mensagem);
                const QString numero = m.captured(2);
                const bool terminal = e.modo == "TERMINAL";
                const QString id = principal->sql("SELECT MAX(id) FROM vendas").toString();
                conferir(e,
                    m.hasMatch() && (m.captured(1) == "#") == terminal && (numero == id || (terminal && numero == "?")),
                    "o cupom da venda de " + quem + " diz \"" + mensagem + "\" (a venda é a #" + id + ")");
            } catch (const Falha& f) {
                avisos_errados << QString::fromStdString(f.what());
            }
        }
        if (imprimir && filas_de_impressao) {
            // I prints the text receipt on the roll queue chosen in the receipt's list.
            e.esperar(
                "o foco no cupom", [&] { return e.estado().value("focoCaminho").toString().contains("dialogoCupom"); });
            e.em("comboImpressoras", "currentIndex = find('PDV_ROLO')");
            if (e.em("comboImpressoras", "currentText").toString() != "PDV_ROLO")
                e.falhar("a lista de impressoras do cupom não tem PDV_ROLO");
            const QDateTime quando = QDateTime::currentDateTime().addSecs(-1);
            const QStringList antes_jobs = jobs_cups();
            const int antes = e.marca();
            e.digitar("i");
            aviso(e, antes, "Impressão enviada");
            QStringList novos;
            e.esperar("o trabalho na fila de impressão", [&] {
                novos.clear();
                for (const QString& j : jobs_cups())
                    if (!antes_jobs.contains(j))
                        novos << j;
                return !novos.isEmpty();
            });
            QStringList rolo;
            for (const QString& j : novos)
                if (j.startsWith("PDV_ROLO-"))
                    rolo << "job_" + j.mid(9) + "-";
            conferir(e, !rolo.isEmpty(), "o cupom impresso em PDV_ROLO foi para " + novos.join(", "));
            cupons_rolo.append({e.em("dialogoCupom", "texto").toString(), quando, e.nome + ": " + quem, rolo});
        }
        e.tecla("Return"); // a new sale
        balcao_livre(e, "a venda de " + quem);
        if (e.em("paginaPdv", "carrinho.count").toInt() != 0)
            e.falhar("o carrinho não ficou vazio depois da venda de " + quem);
    }

    // A product written in Estoque's form (new, or the one open) and saved with Ctrl+S.
    void salvar_produto(Estacao& p, const Produto& x, const QString& acao)
    {
        p.preencher("campoNome", x.nome);
        p.preencher("campoCodigo", x.codigo);
        p.preencher("campoUnidade", x.unidade);
        p.preencher("campoPreco", br(x.preco));
        p.preencher("campoCusto", br(x.custo));
        p.preencher("campoEstoque", QString::number(x.estoque));
        const int desde = p.marca();
        p.tecla("Ctrl+S");
        p.esperar("o produto " + x.nome + " salvo (" + acao + ")", [&] {
            const QString erro = p.texto("erroForm", "texto");
            if (!erro.isEmpty())
                p.falhar("salvar " + x.nome + " mostra \"" + erro + "\"");
            return !p.em("estoquePage", "salvando").toBool() && p.em("estoquePage", "produtoId").toInt() > 0;
        });
        aviso(p, desde, acao == "novo" ? "cadastrado" : "atualizado");
    }
    // Estoque's search, then Enter on the first line found: the product opens in the form.
    void abrir_produto(Estacao& p, const Produto& x)
    {
        p.preencher("campoBusca", x.codigo);
        p.tecla("Return");
        p.esperar("o produto " + x.nome + " na lista", [&] {
            return p.em("produtosModel", "count").toInt() == 1
                   && p.em("produtosModel", "get(0).codigo").toString() == x.codigo;
        });
        p.tecla("Down");
        p.tecla("Return");
        p.esperar("o produto aberto",
            [&] { return p.em("estoquePage", "produtoId").toInt() > 0 && p.texto("campoNome") == x.nome; });
    }
    qlonglong id_produto(Estacao& e, const Produto& x)
    {
        return e.sql("SELECT id FROM produtos WHERE codigo_barras = '" + x.codigo + "'").toLongLong();
    }

    // The sale just recorded is on the principal station's database once, with its total and
    // payments.
    void conferir_ultima_venda(Estacao& e)
    {
        Venda& v = vendas.back();
        principal->esperar("a venda de " + e.nome + " no banco da estação principal",
            [&] { return principal->sql("SELECT COUNT(*) FROM vendas").toInt() == static_cast<int>(vendas.size()); });
        const qlonglong id = principal->sql("SELECT MAX(id) FROM vendas").toLongLong();
        v.id = id;
        const double total =
            principal->sql(QStringLiteral("SELECT total FROM vendas WHERE id = %1").arg(id)).toDouble();
        conferir(e, std::abs(total - v.total) < 0.001,
            QStringLiteral("a venda #%1 tem total %2 em vez de %3").arg(id).arg(br(total), br(v.total)));
        QStringList esperado, gravado;
        for (const auto& [t, valor] : v.pagamentos)
            esperado << t + "=" + br(valor);
        const QString g =
            principal
                ->sql(QStringLiteral("SELECT group_concat(tipo || '=' || printf('%.2f', valor), '|') "
                                     "FROM (SELECT tipo, valor FROM pagamentos WHERE venda_id = %1 ORDER BY tipo)")
                          .arg(id))
                .toString()
                .replace('.', ',');
        esperado.sort();
        conferir(e, g == esperado.join('|'),
            QStringLiteral("a venda #%1 tem os pagamentos \"%2\" em vez de \"%3\"").arg(id).arg(g, esperado.join('|')));
    }

    // F11, the customer's CPF and Enter, then Enter again on the customer found.
    void escolher_cliente(Estacao& t)
    {
        t.tecla("F11");
        t.esperar("a busca de cliente", [&] { return t.foco() == "campoClientePicker"; });
        t.digitar(kCpf);
        t.tecla("Return");
        t.esperar("o cliente encontrado", [&] {
            const QString m = t.em("clientePicker", "mensagem").toString();
            if (!m.isEmpty() && !t.em("clientePicker", "aguardando").toBool())
                t.falhar("a busca do cliente mostra \"" + m + "\"");
            return t.em("clientePicker", "temCliente").toBool();
        });
        t.tecla("Return");
        t.esperar("o cliente na venda", [&] { return t.texto("nomeClienteVenda").contains(kCliente); });
        balcao_livre(t, "escolher o cliente");
    }

    // The principal station stopped (SIGSTOP), the payments typed and the sale sent: returns
    // once the terminal's console shows the request went out. The caller lets the principal
    // station go on (SIGCONT).
    QString enviar_sem_resposta(Estacao& t, const QList<QPair<int, QString>>& pagamentos)
    {
        t.tecla("F4");
        t.esperar("o diálogo de pagamento", [&] { return t.foco() == "campoValorPagamento"; });
        int tipo = 0;
        for (const auto& [k, valor] : pagamentos) {
            t.tecla(k > tipo ? "Down" : "Up", std::abs(k - tipo));
            tipo = k;
            t.preencher("campoValorPagamento", valor);
            t.tecla("Return");
        }
        t.esperar("o total coberto", [&] { return t.em("dialogoPagamento", "coberto").toBool(); });
        const int linhas = static_cast<int>(t.console().count("→ FINALIZE_SALE"));
        ::kill(static_cast<pid_t>(principal->pid()), SIGSTOP);
        t.em("campoValorPagamento", "text = ''");
        t.tecla("Return");
        try {
            t.esperar("a venda enviada", [&] { return t.console().count("→ FINALIZE_SALE") > linhas; });
        } catch (...) {
            ::kill(static_cast<pid_t>(principal->pid()), SIGCONT);
            throw;
        }
        const auto m = QRegularExpression("\\[(\\w+)\\] → FINALIZE_SALE").globalMatch(t.console());
        QString id;
        for (auto it = m; it.hasNext();)
            id = it.next().captured(1);
        return id;
    }

    QString pasta_backup() const { return principal->home + "/backups"; }

    // PDFs written under the station's home after `desde`, newest last.
    static QStringList pdfs_desde(const Estacao& e, const QDateTime& desde)
    {
        QList<QFileInfo> achados;
        QDirIterator it(e.home, {"*.pdf", "*.PDF"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo f(it.next());
            if (f.lastModified() >= desde)
                achados << f;
        }
        std::sort(achados.begin(), achados.end(),
            [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
        QStringList l;
        for (const QFileInfo& f : achados)
            l << f.absoluteFilePath();
        return l;
    }
    // Every text of the PDF at 7 pt or more, no two boxes of a page overlapping.
    void conferir_pdf(Estacao& e, const QString& pdf, const QString& qual)
    {
        const QStringList problemas = pdf_text_problems(pdf);
        conferir(e, problemas.isEmpty(),
            qual + " (" + QFileInfo(pdf).fileName() + "): " + problemas.mid(0, 6).join("; ")
                + (problemas.size() > 6 ? QStringLiteral(" (+%1)").arg(problemas.size() - 6) : QString()));
    }
    // The amount after a label in a PDF's text ("Total de Pagamentos: R$ 10.00").
    static double valor_apos(const QString& texto, const QString& rotulo, bool* achou)
    {
        const auto m =
            QRegularExpression(QRegularExpression::escape(rotulo) + "\\s*(-?)\\s*R\\$\\s*(-?[\\d.,]+)").match(texto);
        *achou = m.hasMatch();
        if (!m.hasMatch())
            return 0;
        const double v = valor_mostrado(m.captured(2));
        return m.captured(1) == "-" ? -v : v;
    }

    // The day's sales that count (all but the cancelled): how many, and their total to the cent.
    struct Faturamento {
        int n = 0;
        double total = 0;
    };
    Faturamento faturamento_do_dia() const
    {
        Faturamento f;
        for (const Venda& v : vendas)
            if (!v.cancelada) {
                f.total += v.total;
                ++f.n;
            }
        f.total = centavos(f.total);
        return f;
    }

    // The day's cash sales on one station's till (the principal station's: the only till).
    double dinheiro_do_dia() const
    {
        double s = 0;
        for (const Venda& v : vendas)
            if (!v.cancelada)
                for (const auto& [t, valor] : v.pagamentos)
                    if (t == "Dinheiro")
                        s += valor;
        return centavos(s);
    }

private slots:
    void initTestCase()
    {
        if (!only_loopback())
            QSKIP("needs a private network namespace with only the loopback interface");
        QVERIFY(raiz.isValid());
        principal = std::make_unique<Estacao>("principal", raiz.path(), "PRINCIPAL", PDV_E2E_ESTACAO_PATH);
        terminal1 = std::make_unique<Estacao>("terminal 1", raiz.path(), "TERMINAL", PDV_E2E_ESTACAO_PATH);
        terminal2 = std::make_unique<Estacao>("terminal 2", raiz.path(), "TERMINAL", PDV_E2E_ESTACAO_PATH);
        try {
            principal->iniciar();
            for (Estacao* t : terminais())
                t->iniciar();
            principal->esperar(
                "o cadastro do primeiro administrador",
                [&] { return principal->js("janela.pagina").toString() == "admin"; }, 20000);
            // A terminal without the shop's key asks for it on its sign-in screen.
            for (Estacao* t : terminais())
                t->esperar(
                    "o pedido da chave da loja", [&] { return t->existe("campoChave") && t->foco() == "campoChave"; },
                    20000);
        } catch (const Falha& f) {
            QFAIL(f.what());
        }
        pronto = true;
    }

    // A step that failed half-way may leave a dialog open: Esc closes it before the next.
    void init()
    {
        avisos_errados.clear();
        if (!pronto)
            return;
        try {
            for (Estacao* e : todas())
                for (int i = 0; i < 3 && e->rodando() && !e->estado().value("popups").toArray().isEmpty(); ++i)
                    e->tecla("Escape");
            // A counter left with a half-done sale: its dialogs closed, its cart emptied.
            for (Estacao* e : todas()) {
                if (!e->rodando() || !e->existe("paginaPdv") || !e->em("paginaPdv", "visible").toBool())
                    continue;
                for (int i = 0;
                     i < 3 && e->em("paginaPdv", "pagamento.visible || cupom.visible || quantidade.visible").toBool();
                     ++i)
                    e->tecla("Escape");
                e->em("paginaPdv", "limparVenda(), focarCodigo()");
            }
            // A cashier sent back to the sign-in screen signs in again (once the terminals have
            // the shop's key: before, they cannot reach the principal station).
            const Usuario* caixas[] = {&kCaixa1, &kCaixa2};
            for (int i = 0; i < 2 && !chave.isEmpty(); ++i) {
                Estacao& t = *terminais()[i];
                if (t.rodando() && t.js("janela.pagina").toString() == "login") {
                    entrar(t, *caixas[i]);
                    ir(t, "Vendas (PDV)", "paginaPdv");
                }
            }
        } catch (const Falha& f) {
            qWarning("%s", f.what());
        }
    }
    void cleanup()
    {
        if (!avisos_errados.isEmpty())
            QTest::qFail(qPrintable(avisos_errados.join("\n      ")), __FILE__, __LINE__);
    }

    void cleanupTestCase()
    {
        for (Estacao* e : todas())
            if (e)
                e->parar();
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("PDV_E2E_MANTER"))
            raiz.setAutoRemove(false);
    }

    // 1. The owner registers, names the shop, sets the fee, creates the cashiers and the
    //    manager; each terminal is given the key the principal station shows; the receipt
    //    printers are chosen.
    void passo1_dono_configura()
    {
        PASSO([&] {
            Estacao& p = *principal;
            // The first administrator, by keys.
            p.esperar(
                "o foco no nome", [&] { return p.estado().value("focoClasse").toString().contains("TextField"); });
            int desde = p.marca();
            for (const QString& t : {kDona.nome, kDona.login, kDona.senha, kDona.senha}) {
                p.digitar(t);
                p.tecla("Return");
            }
            p.esperar_aviso(desde, "Administrador cadastrado");
            entrar(p, kDona);

            // The shop: name, till control, instalment fee.
            ir(p, "Configurações", "paginaConfiguracoes");
            p.esperar("a seção Loja", [&] { return p.em("secaoLoja", "visible").toBool(); });
            p.preencher("campoNomeLoja", kLoja);
            if (!p.em("caixaModoCaixa", "checked").toBool()) {
                p.em("caixaModoCaixa", "forceActiveFocus()");
                p.tecla("Space");
            }
            p.preencher("campoTaxa", br(kTaxa));
            desde = p.marca();
            p.em("botaoSalvarLoja", "clicked()");
            aviso(p, desde, "");
            if (!p.texto("erroLoja", "texto").isEmpty())
                p.falhar("salvar a loja mostra \"" + p.texto("erroLoja", "texto") + "\"");
            if (QSettings(p.home + "/.config/PDV_Maruvel/Configuracoes.conf", QSettings::IniFormat)
                    .value("nome_personalizado_pdv")
                    .toString()
                != kLoja)
                p.falhar("o nome da loja não foi gravado");

            // Backups: at each till close, into a folder of the principal station's home.
            p.tecla("Ctrl+4");
            p.esperar("a seção Backup", [&] { return p.em("secaoBackup", "visible").toBool(); });
            if (!p.em("caixaBackupAtivo", "checked").toBool()) {
                p.em("caixaBackupAtivo", "forceActiveFocus()");
                p.tecla("Space");
            }
            QDir().mkpath(pasta_backup());
            p.preencher("campoPastaBackup", pasta_backup());
            p.em("comboFrequencia", "currentIndex = 2");
            desde = p.marca();
            p.em("botaoSalvarBackup", "clicked()");
            aviso(p, desde, "");
            if (!p.texto("erroBackup", "texto").isEmpty())
                p.falhar("salvar o backup mostra \"" + p.texto("erroBackup", "texto") + "\"");

            // The cashiers (the counter only) and the manager.
            p.tecla("Ctrl+3");
            p.esperar("a seção Usuários", [&] { return p.em("secaoUsuarios", "visible").toBool(); });
            for (const Usuario& u : {kCaixa1, kCaixa2, kGerente}) {
                p.em("botaoNovoUsuario", "clicked()");
                p.esperar("o diálogo de usuário", [&] { return p.foco() == "campoNomeUsuario"; });
                p.preencher("campoNomeUsuario", u.nome);
                p.preencher("campoLoginUsuario", u.login);
                p.em("comboFuncao", QStringLiteral("currentIndex = %1").arg(u.funcao == "GERENTE" ? 1 : 0));
                p.preencher("campoSenhaUsuario", u.senha);
                p.preencher("campoConfirmaSenha", u.senha);
                desde = p.marca();
                p.tecla("Ctrl+Return");
                p.esperar("o diálogo de usuário fechado", [&] { return !p.em("dialogoUsuario", "visible").toBool(); });
                const QString erro = p.texto("erroUsuarios", "texto");
                if (!erro.isEmpty())
                    p.falhar("criar " + u.login + " mostra \"" + erro + "\"");
                const QString acessos =
                    p.sql("SELECT acessos || '/' || funcao FROM usuarios WHERE usuario = '" + u.login + "'").toString();
                if (acessos != "PDV/" + u.funcao)
                    p.falhar(
                        "o usuário " + u.login + " ficou com \"" + acessos + "\" em vez de \"PDV/" + u.funcao + "\"");
            }
        });
        PASSO([&] {
            // The shop's products, in Estoque.
            Estacao& p = *principal;
            ir(p, "Estoque", "estoquePage");
            for (const Produto& x : {kArroz, kCafe, kBanana}) {
                p.tecla("Ctrl+N");
                p.esperar("o formulário vazio",
                    [&] { return p.em("estoquePage", "produtoId").toInt() == 0 && p.texto("campoNome").isEmpty(); });
                salvar_produto(p, x, "novo");
                QString linha =
                    p.sql("SELECT preco || '/' || estoque || '/' || unidade FROM produtos WHERE codigo_barras = '"
                          + x.codigo + "'")
                        .toString();
                const QString esperado = QString::number(x.preco) + "/" + QString::number(x.estoque) + "/" + x.unidade;
                if (linha.replace(".0/", "/") != esperado)
                    p.falhar("o produto " + x.nome + " ficou no banco como \"" + linha + "\" em vez de \"" + esperado
                             + "\"");
            }
        });
        PASSO([&] {
            Estacao& p = *principal;
            ir(p, "Configurações", "paginaConfiguracoes");
            // The shop's key, as the principal station shows it.
            p.tecla("Ctrl+5");
            p.esperar("a seção Chave da loja", [&] { return p.em("secaoChave", "visible").toBool(); });
            p.em("botaoMostrarChave", "clicked()");
            p.esperar("a chave mostrada", [&] { return !p.texto("textoChave").trimmed().isEmpty(); });
            chave = p.texto("textoChave").trimmed();
        });
        PASSO([&] {
            // Each terminal: the key typed on its sign-in screen, then the cashier signs in.
            const Usuario* caixas[] = {&kCaixa1, &kCaixa2};
            int i = 0;
            for (Estacao* t : terminais()) {
                const int desde = t->marca();
                t->preencher("campoChave", chave);
                t->tecla("Return");
                aviso(*t, desde, "");
                if (!t->texto("erroChave", "texto").isEmpty())
                    t->falhar("a chave digitada mostra \"" + t->texto("erroChave", "texto") + "\"");
                t->esperar(
                    "a conexão com a estação principal",
                    [&] { return t->js("janela.estadoConexao").toString() == "conectado"; }, 30000);
                entrar(*t, *caixas[i++]);
                const QJsonArray telas = t->em("telaPrincipal", "telas.map(function(t) { return t.chave })").toArray();
                if (telas != QJsonArray{"INICIO", "PDV"})
                    t->falhar("o caixa vê as telas "
                              + QString::fromUtf8(QJsonDocument(telas).toJson(QJsonDocument::Compact))
                              + " em vez de só o balcão");
            }
        });
        PASSO([&] {
            // The receipt printers: the roll queue for text receipts, the PDF queue for A4.
            Estacao& p = *principal;
            if (!motivo_sem_filas().isEmpty())
                QSKIP(qPrintable(motivo_sem_filas()));
            p.tecla("Ctrl+2");
            p.esperar("a seção Comprovantes", [&] { return p.em("secaoComprovantes", "visible").toBool(); });
            p.em("comboTermica", "currentIndex = find('PDV_ROLO')");
            p.em("comboA4", "currentIndex = find('PDV_PDF')");
            p.em("comboModoComprovante", "currentIndex = 0");
            const int desde = p.marca();
            p.em("botaoSalvarComprovantes", "clicked()");
            aviso(p, desde, "");
            if (p.js("conSettings.ler_impressora_comprovante_termica()").toString() != "PDV_ROLO")
                p.falhar("a impressora de comprovantes não ficou PDV_ROLO");
            filas_de_impressao = true;
        });
    }

    // 2. The till opens on the principal station with a fund of 100,00; both terminals' till
    //    panels show it open.
    void passo2_abre_caixa()
    {
        PASSO([&] {
            Estacao& p = *principal;
            ir(p, "Vendas (PDV)", "paginaPdv");
            balcao_livre(p, "abrir o balcão");
            p.tecla("F5");
            p.esperar("o campo do fundo", [&] { return p.foco() == "campoFundo"; });
            p.preencher("campoFundo", br(kFundo));
            const int desde = p.marca();
            p.tecla("Return");
            fechar_comprovante(p, "abertura");
            aviso(p, desde, "aberto");
            balcao_livre(p, "abrir o caixa");
            if (p.sql("SELECT COUNT(*) FROM caixa_sessoes WHERE status = 'ABERTO' AND valor_inicial = 100").toInt()
                != 1)
                p.falhar("o banco não tem um caixa aberto com 100,00");
            if (!p.texto("estadoCaixa").contains("CAIXA ABERTO"))
                p.falhar("o painel mostra \"" + p.texto("estadoCaixa") + "\"");
        });
        PASSO([&] {
            for (Estacao* t : terminais()) {
                ir(*t, "Vendas (PDV)", "paginaPdv");
                balcao_livre(*t, "abrir o balcão");
                t->esperar(
                    "o caixa aberto no painel", [&] { return t->texto("estadoCaixa").contains("CAIXA ABERTO"); });
            }
        });
    }

    // 3. The principal station changes a product's price; both terminals sell it at the new
    //    price within 2 s of the save.
    void passo3_preco_nos_terminais()
    {
        PASSO([&] {
            Estacao& p = *principal;
            ir(p, "Estoque", "estoquePage");
            abrir_produto(p, kArroz);
            Produto novo = kArroz;
            novo.preco = kPrecoNovo;
            novo.estoque =
                p.sql("SELECT estoque FROM produtos WHERE codigo_barras = '" + kArroz.codigo + "'").toDouble();
            salvar_produto(p, novo, "novo preço");
            QElapsedTimer desde_o_salvar;
            desde_o_salvar.start();
            if (std::abs(p.sql("SELECT preco FROM produtos WHERE codigo_barras = '" + kArroz.codigo + "'").toDouble()
                         - kPrecoNovo)
                > 1e-9)
                p.falhar("o banco não tem o preço novo");
            // Each terminal passes the product until its price is the new one, for at most 2 s.
            for (Estacao* t : terminais()) {
                double visto = -1;
                for (;;) {
                    passar(*t, kArroz.codigo, 1);
                    visto = preco_no_carrinho(*t, kArroz.codigo);
                    if (std::abs(visto - kPrecoNovo) < 1e-9 || desde_o_salvar.elapsed() > 2000)
                        break;
                    tirar_linha(*t);
                }
                conferir(*t, std::abs(visto - kPrecoNovo) < 1e-9,
                    QStringLiteral("%1 ms depois de salvo o preço novo %2, o terminal vende a %3")
                        .arg(desde_o_salvar.elapsed())
                        .arg(br(kPrecoNovo), br(visto)));
            }
        });
        PASSO([&] {
            for (Estacao* t : terminais()) {
                pagar(*t, {{0, br(kPrecoNovo)}}, "1 arroz");
                vendas.push_back({t->nome, kPrecoNovo, {{"Dinheiro", kPrecoNovo}}});
                saiu[kArroz.codigo] += 1;
                conferir_ultima_venda(*t);
            }
        });
    }

    // 4. Sales on all three stations: a quantity prefix, a weighed item at an exact half cent,
    //    split payment with change, a store-credit sale with the fee to a customer registered on
    //    the principal station; a withdrawal on a terminal authorised by a manager's password.
    void passo4a_venda_com_prefixo_e_peso()
    {
        PASSO([&] {
            // The principal station: 3 x coffee by the prefix, 0,5 kg of bananas at 2,25 (1,125).
            Estacao& p = *principal;
            ir(p, "Vendas (PDV)", "paginaPdv");
            balcao_livre(p, "voltar ao balcão");
            passar(p, "3x" + kCafe.codigo, 1);
            passar(p, "0,5x" + kBanana.codigo, 2);
            const double total = centavos(3 * kCafe.preco) + centavos(0.5 * kBanana.preco);
            conferir(p, std::abs(valor_mostrado(p.texto("textoTotal")) - total) < 0.001,
                "o total mostra \"" + p.texto("textoTotal") + "\" em vez de " + br(total)
                    + " (0,5 kg a 2,25 = 1,125: 1,12)");
            pagar(p, {{0, "50"}}, "café e banana", true);
            vendas.push_back({p.nome, total, {{"Dinheiro", total}}});
            saiu[kCafe.codigo] += 3;
            saiu[kBanana.codigo] += 0.5;
            conferir_ultima_venda(p);
        });
    }

    void passo4b_pagamento_dividido_com_troco()
    {
        PASSO([&] {
            // Terminal 1: two of rice, 20,00 by PIX and 50,00 in cash, change in cash.
            Estacao& t = *terminal1;
            passar(t, "2x" + kArroz.codigo, 1);
            const double total = centavos(2 * kPrecoNovo);
            pagar(t, {{1, "20"}, {0, "50"}}, "arroz em PIX e dinheiro");
            vendas.push_back({t.nome, total, {{"PIX", 20.0}, {"Dinheiro", centavos(total - 20.0)}}});
            saiu[kArroz.codigo] += 2;
            conferir_ultima_venda(t);
        });
    }

    void passo4c_sangria_autorizada_no_terminal()
    {
        PASSO([&] {
            // Terminal 1: a withdrawal of 30,00 authorised by the manager's password.
            movimento(*terminal1, "F6", 30, "Deposito no banco", kGerente);
            sangrias += 30;
            const qlonglong gerente = principal->sql("SELECT id FROM usuarios WHERE usuario = 'davi'").toLongLong();
            if (principal
                    ->sql(
                        QStringLiteral("SELECT COUNT(*) FROM caixa_movimentacoes WHERE tipo = 'SANGRIA' AND valor = 30 "
                                       "AND usuario_autorizou_id = %1")
                            .arg(gerente))
                    .toInt()
                != 1)
                principal->falhar("a sangria do terminal 1 não está no banco com o gerente como autorizador");
        });
    }

    void passo4d_cliente_na_principal()
    {
        PASSO([&] {
            // The customer, registered on the principal station.
            Estacao& p = *principal;
            ir(p, "Clientes", "telaClientes");
            p.tecla("F2");
            p.esperar("o cadastro do cliente", [&] { return p.em("dialogoCliente", "opened").toBool(); });
            p.preencher("campoNome", kCliente);
            p.preencher("campoCpf", kCpf);
            p.preencher("campoLimite", "500");
            const int desde = p.marca();
            p.tecla("Return");
            p.esperar("o cadastro fechado", [&] { return !p.em("dialogoCliente", "visible").toBool(); });
            conferir(p, !p.avisos_desde(desde).isEmpty(), "salvar o cliente não mostrou aviso");
            if (p.sql("SELECT COUNT(*) FROM clientes WHERE nome = '" + kCliente + "'").toInt() != 1)
                p.falhar("o cliente não está no banco");
        });
    }

    void passo4e_crediario_com_taxa_no_terminal()
    {
        PASSO([&] {
            // The customer is registered on the principal station only, and terminal 2's cashier
            // has the counter's right alone: the counter finds her through the principal station.
            Estacao& t = *terminal2;
            if (t.sql("SELECT COUNT(*) FROM clientes").toInt() != 0)
                t.falhar("o terminal 2 tem clientes no próprio banco; o cliente devia estar só na estação principal");
            const QString acessos =
                principal->sql("SELECT acessos FROM usuarios WHERE usuario = '" + kCaixa2.login + "'").toString();
            if (acessos != "PDV")
                principal->falhar("o caixa do terminal 2 tem os acessos \"" + acessos + "\" em vez de só \"PDV\"");
            balcao_livre(t, "voltar ao balcão");
        });
        PASSO([&] {
            // Terminal 2: one coffee on instalments to that customer, with the shop's fee; found
            // by the CPF's digits through the principal station, which shows her account (nothing
            // owed yet, limit 500,00), and booked on the principal station's ledger.
            Estacao& t = *terminal2;
            passar(t, kCafe.codigo, 1);
            escolher_cliente(t);
            if (t.texto("saldoClienteVenda") != "Saldo R$ 0,00" || t.texto("limiteClienteVenda") != "Limite R$ 500,00")
                t.falhar("o balcão mostra \"" + t.texto("saldoClienteVenda") + " / " + t.texto("limiteClienteVenda")
                         + "\" em vez da conta da estação principal (Saldo R$ 0,00 / Limite R$ 500,00)");
            const double taxa = centavos(kCafe.preco * kTaxa / 100.0);
            // The shop's fee typed by the cashier.
            pagar(t, {{4, br(kCafe.preco)}}, "café no crediário", false, br(taxa));
            vendas.push_back({t.nome, kCafe.preco, {{"Crediário / A Prazo", kCafe.preco}}});
            saiu[kCafe.codigo] += 1;
            conferir_ultima_venda(t);
            const double divida = centavos(kCafe.preco + taxa);
            if (principal
                    ->sql("SELECT u.usuario FROM vendas v JOIN usuarios u ON u.id = v.operador_id WHERE v.id = "
                          + QString::number(vendas.back().id))
                    .toString()
                != kCaixa2.login)
                principal->falhar("a venda no crediário do terminal 2 não é do caixa " + kCaixa2.login);
            const qlonglong cliente =
                principal->sql("SELECT id FROM clientes WHERE nome = '" + kCliente + "'").toLongLong();
            const double saldo =
                principal->sql(QStringLiteral("SELECT saldo FROM clientes WHERE id = %1").arg(cliente)).toDouble();
            if (std::abs(saldo + divida) > 0.001)
                principal->falhar(QStringLiteral("o saldo do cliente é %1 em vez de -%2 (%3 e a taxa de %4%% = %5)")
                                      .arg(br(saldo), br(divida), br(kCafe.preco), br(kTaxa), br(taxa)));
            const QString venda = QString::number(vendas.back().id);
            const double debito =
                principal
                    ->sql(QStringLiteral("SELECT COALESCE(SUM(valor), 0) FROM historico_financeiro WHERE cliente_id = "
                                         "%1 AND tipo = 'DEBITO' AND descricao LIKE 'Compra no Crediário (Venda #%2)%'")
                              .arg(cliente)
                              .arg(venda))
                    .toDouble();
            if (std::abs(debito - divida) > 0.001)
                principal->falhar(QStringLiteral("o razão do cliente tem a dívida %1 da venda #%2 em vez de %3")
                                      .arg(br(debito), venda, br(divida)));
            if (principal
                    ->sql(QStringLiteral("SELECT COUNT(*) FROM log_operacoes_pdv WHERE tipo = 'VENDA_FIADO_CREDIARIO' "
                                         "AND abs(valor - %1) < 0.001 AND descricao LIKE 'Venda #%2 %'")
                              .arg(taxa)
                              .arg(venda))
                    .toInt()
                != 1)
                principal->falhar("o registro da taxa da venda #" + venda + " não está no log de operações");
            // The terminal's counter now shows the principal station's balance, the debt with its
            // fee, and says where it comes from.
            passar(t, kCafe.codigo, 1);
            escolher_cliente(t);
            const bool saldo_visivel = t.em("saldoClienteVenda", "visible").toBool();
            const QString saldo_mostrado = t.texto("saldoClienteVenda");
            const bool aviso_saldo = t.em("avisoSaldoClienteVenda", "visible").toBool();
            // F9 and S cancel the sale on show.
            const int desde = t.marca();
            t.tecla("F9");
            t.digitar("s");
            try {
                t.esperar(
                    "o carrinho vazio com F9 e S", [&] { return t.em("paginaPdv", "carrinho.count").toInt() == 0; },
                    3000);
                aviso(t, desde, "Venda cancelada");
            } catch (const Falha& f) {
                avisos_errados << QString::fromStdString(f.what());
                t.em("campoCodigo", "text = ''");
                tirar_linha(t);
            }
            t.tecla("Shift+F11");
            balcao_livre(t, "cancelar a venda aberta");
            if (!saldo_visivel || saldo_mostrado != "Saldo R$ -" + br(divida) || !aviso_saldo)
                t.falhar("o balcão mostra \"" + saldo_mostrado + "\" em vez do saldo da estação principal (Saldo R$ -"
                         + br(divida) + ") com o aviso de onde ele vem");
        });
        PASSO([&] {
            // Over the limit on the principal station's ledger (500,00, owing 16,30): refused with
            // its alert, nothing booked.
            Estacao& t = *terminal2;
            const int antes = principal->sql("SELECT COUNT(*) FROM vendas").toInt();
            const double saldo_antes =
                principal->sql("SELECT saldo FROM clientes WHERE nome = '" + kCliente + "'").toDouble();
            passar(t, "31x" + kCafe.codigo, 1);
            escolher_cliente(t);
            const double total = centavos(31 * kCafe.preco);
            t.tecla("F4");
            t.esperar("o diálogo de pagamento", [&] { return t.foco() == "campoValorPagamento"; });
            t.tecla("Down", 4);
            t.preencher("campoValorPagamento", br(total));
            t.tecla("Return");
            // The counter's alert on the principal station's account is accepted.
            if (!t.em("dialogoPagamento", "alertaCredito").toString().isEmpty())
                t.tecla("Return");
            t.esperar("o total coberto", [&] { return t.em("dialogoPagamento", "coberto").toBool(); });
            t.em("campoValorPagamento", "text = ''");
            t.tecla("Return");
            t.esperar(
                "a recusa da estação principal",
                [&] {
                    if (t.em("dialogoCupom", "visible").toBool())
                        t.falhar("a venda acima do limite foi aceita");
                    return t.em("dialogoPagamento", "erro").toString().contains("acima do limite");
                },
                15000);
            if (principal->sql("SELECT COUNT(*) FROM vendas").toInt() != antes)
                principal->falhar("a venda acima do limite foi gravada");
            if (std::abs(principal->sql("SELECT saldo FROM clientes WHERE nome = '" + kCliente + "'").toDouble()
                         - saldo_antes)
                > 0.001)
                principal->falhar("a venda recusada mexeu no saldo do cliente");
            t.tecla("Escape");
            t.esperar("o pagamento fechado", [&] { return !t.em("dialogoPagamento", "visible").toBool(); });
            t.tecla("F9");
            t.digitar("s");
            t.esperar("o carrinho vazio", [&] { return t.em("paginaPdv", "carrinho.count").toInt() == 0; });
            t.tecla("Shift+F11");
            balcao_livre(t, "desistir da venda acima do limite");
        });
    }

    // 5. A terminal loses its connection after sending a sale and before the answer; the
    //    cashier retries (once with the payments typed in another order); the sale is booked
    //    once. A terminal is killed with a sale uncertain and restarted; it is booked once.
    void passo5a_conexao_perdida_e_repeticao()
    {
        PASSO([&] {
            Estacao& t = *terminal1;
            const int antes = principal->sql("SELECT COUNT(*) FROM vendas").toInt();
            passar(t, kArroz.codigo, 1);
            passar(t, kCafe.codigo, 2);
            const double total = centavos(kPrecoNovo + kCafe.preco);
            // The principal station stops answering; the sale goes out, then the link is cut.
            const QString id = enviar_sem_resposta(t, {{1, "10"}, {0, br(total - 10)}});
            // Sent once: the day has this sale once, whatever the link does.
            vendas.push_back({t.nome, total, {{"PIX", 10.0}, {"Dinheiro", centavos(total - 10)}}});
            saiu[kArroz.codigo] += 1;
            saiu[kCafe.codigo] += 1;
            t.pedir({{"cmd", "cortar"}, {"porta", 5005}});
            ::kill(static_cast<pid_t>(principal->pid()), SIGCONT);
            t.esperar(
                "a venda incerta no balcão",
                [&] {
                    return t.em("paginaPdv", "vendaIncerta").toBool() && !t.em("paginaPdv", "vendaPendente").toBool();
                },
                30000);
            // The counter's own words for a request whose answer was lost with the link.
            const QString esperado = QStringLiteral(
                "Conexão perdida. Tente novamente. A venda pode ter chegado à estação principal: use \"Tentar de "
                "novo\" para confirmar, sem risco de venda em dobro.");
            const QString msg = t.em("dialogoPagamento", "visible").toBool()
                                    ? t.em("dialogoPagamento", "erro").toString()
                                    : t.em("paginaPdv", "erro").toString();
            conferir(t, msg == esperado, "a venda sem resposta mostra \"" + msg + "\" em vez de \"" + esperado + "\"");
            t.esperar(
                "a conexão de volta", [&] { return t.js("janela.estadoConexao").toString() == "conectado"; }, 30000);
            // The link dropped: the principal station freed the cashier's session, so the terminal
            // asks for the sign-in again; the sale waits in its file meanwhile.
            t.esperar(
                "a tela de entrada depois da conexão perdida",
                [&] { return t.js("janela.pagina").toString() == "login"; }, 15000);
            if (!QFileInfo::exists(t.pasta_dados() + "/venda_sem_resposta.json"))
                t.falhar("a venda sem resposta não está em " + t.pasta_dados() + "/venda_sem_resposta.json");
            entrar(t, kCaixa1);
            ir(t, "Vendas (PDV)", "paginaPdv");
            // Offered again, frozen as it was sent: two lines, PIX first.
            t.esperar("a venda sem resposta de volta no balcão", [&] {
                return t.em("paginaPdv", "vendaIncerta").toBool() && t.em("paginaPdv", "carrinho.count").toInt() == 2;
            });
            const QString pagamentos = t.em("paginaPdv", "pagamentosIncertos").toString();
            conferir(t, pagamentos.indexOf("PIX") >= 0 && pagamentos.indexOf("PIX") < pagamentos.indexOf("Dinheiro"),
                "a venda sem resposta mostra os pagamentos \"" + pagamentos + "\"");
            t.esperar("o foco no campo de código", [&] { return t.foco() == "campoCodigo"; });
            // The cashier tries to change it: another product, a line taken out, the payments typed
            // again in another order. The frozen sale takes none of it.
            t.digitar(kArroz.codigo);
            t.tecla("Return");
            t.tecla("Delete");
            t.em("campoCodigo", "text = ''");
            if (t.em("paginaPdv", "carrinho.count").toInt() != 2)
                t.falhar(QStringLiteral("a venda sem resposta ficou com %1 linha(s) em vez de 2")
                             .arg(t.em("paginaPdv", "carrinho.count").toInt()));
            const qsizetype envios = t.console().count("→ FINALIZE_SALE");
            t.tecla("F4"); // on the frozen sale: "Tentar de novo", never a new payment
            if (t.em("dialogoPagamento", "visible").toBool()) {
                // The payments typed the other way round: Dinheiro first, then PIX.
                pagar(t, {{0, br(total - 10)}, {1, "10"}}, "arroz e café de novo");
                t.falhar("a venda sem resposta abriu o pagamento para ser digitada de novo");
            }
            t.esperar("a venda reenviada", [&] { return t.console().count("→ FINALIZE_SALE") > envios; });
            const auto ids = QRegularExpression("\\[(\\w+)\\] → FINALIZE_SALE").globalMatch(t.console());
            QString reenviado;
            for (auto it = ids; it.hasNext();)
                reenviado = it.next().captured(1);
            if (reenviado != id)
                t.falhar("a repetição saiu com o pedido " + reenviado + " em vez do mesmo " + id);
            t.esperar(
                "o cupom da venda repetida",
                [&] {
                    const QString erro = t.em("paginaPdv", "erro").toString();
                    if (!t.em("paginaPdv", "vendaIncerta").toBool() && !erro.isEmpty())
                        t.falhar("a repetição mostra \"" + erro + "\"");
                    return t.em("dialogoCupom", "visible").toBool();
                },
                15000);
            t.tecla("Return"); // a new sale
            balcao_livre(t, "a venda repetida");
            const int depois = principal->sql("SELECT COUNT(*) FROM vendas").toInt();
            if (depois != antes + 1)
                t.falhar(
                    QStringLiteral("a venda %1 sem resposta e repetida ficou %2 vez(es) no banco da estação principal")
                        .arg(id)
                        .arg(depois - antes));
            if (QFileInfo::exists(t.pasta_dados() + "/venda_sem_resposta.json"))
                t.falhar("a venda confirmada continua em venda_sem_resposta.json");
            conferir_ultima_venda(t);
        });
    }

    void passo5b_terminal_morto_e_reiniciado()
    {
        PASSO([&] {
            Estacao& t = *terminal2;
            const int antes = principal->sql("SELECT COUNT(*) FROM vendas").toInt();
            passar(t, "2x" + kCafe.codigo, 1);
            const double total = centavos(2 * kCafe.preco);
            enviar_sem_resposta(t, {{0, br(total)}});
            vendas.push_back({t.nome, total, {{"Dinheiro", total}}});
            saiu[kCafe.codigo] += 2;
            t.matar();
            ::kill(static_cast<pid_t>(principal->pid()), SIGCONT);
            t.iniciar();
            entrar(t, kCaixa2);
            ir(t, "Vendas (PDV)", "paginaPdv");
            balcao_livre(t, "voltar ao balcão depois de reiniciar");
            principal->esperar("a venda do terminal morto no banco",
                [&] { return principal->sql("SELECT COUNT(*) FROM vendas").toInt() > antes; });
            // After the terminal is back and signed in, nothing is sent a second time.
            t.esperar(
                "o batimento do terminal de volta", [&] { return t.console().count("→ PING") >= 1; }, 20000);
            const int depois = principal->sql("SELECT COUNT(*) FROM vendas").toInt();
            if (depois != antes + 1)
                t.falhar(QStringLiteral("a venda incerta do terminal reiniciado ficou %1 vez(es) no banco")
                             .arg(depois - antes));
            conferir_ultima_venda(t);
        });
    }

    // A sale left without its answer, taken to its end as a cashier would: signed in again when
    // sent to the sign-in screen, F10 on the frozen sale until its receipt shows (each resend
    // under the sale's own id). True when the receipt showed on this terminal.
    bool ate_o_cupom(Estacao& t, const Usuario& caixa, const QString& id, int vendas_antes, const QString& quem)
    {
        for (int vez = 0; vez < 6; ++vez) {
            const auto sem_pendencia = [&] {
                return !t.em("paginaPdv", "vendaIncerta").toBool() && !t.em("paginaPdv", "vendaPendente").toBool()
                       && !QFileInfo::exists(t.pasta_dados() + "/venda_sem_resposta.json");
            };
            t.esperar(
                "a venda " + quem + " respondida, congelada ou a tela de entrada",
                [&] {
                    if (t.js("janela.pagina").toString() == "login")
                        return true;
                    if (t.em("dialogoCupom", "visible").toBool())
                        return true;
                    if (t.em("paginaPdv", "vendaIncerta").toBool() && !t.em("paginaPdv", "vendaPendente").toBool())
                        return true;
                    return sem_pendencia() && principal->sql("SELECT COUNT(*) FROM vendas").toInt() > vendas_antes;
                },
                90000);
            if (t.js("janela.pagina").toString() == "login") {
                entrar(t, caixa);
                ir(t, "Vendas (PDV)", "paginaPdv");
                continue;
            }
            if (t.em("dialogoCupom", "visible").toBool()) {
                t.tecla("Return"); // a new sale
                balcao_livre(t, "a venda " + quem);
                return true;
            }
            if (sem_pendencia())
                return false; // booked, its receipt shown before the sign-in screen took over
            const qsizetype envios = t.console().count("→ FINALIZE_SALE");
            t.tecla("F10");
            t.esperar("a venda " + quem + " reenviada", [&] { return t.console().count("→ FINALIZE_SALE") > envios; });
            const auto ids = QRegularExpression("\\[(\\w+)\\] → FINALIZE_SALE").globalMatch(t.console());
            QString reenviado;
            for (auto it = ids; it.hasNext();)
                reenviado = it.next().captured(1);
            if (reenviado != id)
                t.falhar("a venda " + quem + " saiu de novo com o pedido " + reenviado + " em vez do mesmo " + id);
        }
        t.falhar("a venda " + quem + " não teve resposta depois de " + QString::number(6) + " tentativas");
        return false;
    }

    // 5c. The principal station stops answering for 35 s just after a terminal's F10 (its
    //     registry then ends every terminal's sign-in). Meanwhile the payment dialog says that it
    //     has not answered and the badge that it does not answer, and nothing is sent again; when
    //     it wakes the sale is booked once: at once, or after the cashier signs in again and
    //     presses F10 on the sale kept frozen.
    void passo5c_principal_parada_depois_do_f10()
    {
        PASSO([&] {
            Estacao& t = *terminal1;
            const int antes = principal->sql("SELECT COUNT(*) FROM vendas").toInt();
            passar(t, kCafe.codigo, 1);
            const double total = kCafe.preco;
            QElapsedTimer parada;
            parada.start();
            const QString id = enviar_sem_resposta(t, {{0, br(total)}});
            vendas.push_back({t.nome, total, {{"Dinheiro", total}}});
            saiu[kCafe.codigo] += 1;
            try {
                t.esperar(
                    "o aviso de que a estação principal ainda não respondeu",
                    [&] {
                        return t.em("dialogoPagamento", "aviso")
                            .toString()
                            .startsWith("A estação principal ainda não respondeu");
                    },
                    30000);
                t.esperar(
                    "o indicador de que a estação principal não responde",
                    [&] { return t.js("janela.estadoConexao").toString() == "semResposta"; }, 30000);
                while (parada.elapsed() < 35000)
                    QTest::qWait(200);
                // A request over TCP is written once: nothing went out again by itself.
                if (t.console().count("[" + id + "] → FINALIZE_SALE") != 1)
                    t.falhar("a venda parada saiu mais de uma vez antes da estação principal voltar");
            } catch (...) {
                ::kill(static_cast<pid_t>(principal->pid()), SIGCONT);
                throw;
            }
            ::kill(static_cast<pid_t>(principal->pid()), SIGCONT);
            ate_o_cupom(t, kCaixa1, id, antes, "da estação principal parada");
            const int depois = principal->sql("SELECT COUNT(*) FROM vendas").toInt();
            if (depois != antes + 1)
                t.falhar(QStringLiteral("a venda %1 feita com a estação principal parada ficou %2 vez(es) no banco")
                             .arg(id)
                             .arg(depois - antes));
            t.esperar(
                "o indicador de volta a conectado",
                [&] { return t.js("janela.estadoConexao").toString() == "conectado"; }, 30000);
            conferir_ultima_venda(t);
        });
    }

    // 5d. A sale's answer is lost with the link; when the link is back, F10 on the frozen sale
    //     before the first heartbeat meets the principal station without the cashier's sign-in,
    //     and after the sign-in the restore's pause: each refusal keeps the sale frozen, and
    //     the sale is booked once.
    void passo5d_repeticao_recusada_sem_login_e_na_restauracao()
    {
        PASSO([&] {
            Estacao& t = *terminal1;
            const int antes = principal->sql("SELECT COUNT(*) FROM vendas").toInt();
            passar(t, kCafe.codigo, 1);
            const double total = kCafe.preco;
            const QString id = enviar_sem_resposta(t, {{0, br(total)}});
            vendas.push_back({t.nome, total, {{"Dinheiro", total}}});
            saiu[kCafe.codigo] += 1;
            t.pedir({{"cmd", "cortar"}, {"porta", 5005}});
            ::kill(static_cast<pid_t>(principal->pid()), SIGCONT);
            principal->esperar("a venda sem resposta no banco",
                [&] { return principal->sql("SELECT COUNT(*) FROM vendas").toInt() == antes + 1; });
            t.esperar(
                "a conexão de volta", [&] { return t.js("janela.estadoConexao").toString() == "conectado"; }, 30000);
            if (t.js("janela.pagina").toString() != "login") {
                t.esperar(
                    "a venda incerta no balcão",
                    [&] {
                        return t.em("paginaPdv", "vendaIncerta").toBool()
                               && !t.em("paginaPdv", "vendaPendente").toBool();
                    },
                    30000);
                // F10 before the first heartbeat: the connection has no sign-in.
                const qsizetype envios = t.console().count("→ FINALIZE_SALE");
                t.tecla("F10");
                t.esperar("a venda reenviada sem login", [&] { return t.console().count("→ FINALIZE_SALE") > envios; });
                t.esperar(
                    "a tela de entrada depois da recusa sem login",
                    [&] { return t.js("janela.pagina").toString() == "login"; }, 20000);
            }
            if (!QFileInfo::exists(t.pasta_dados() + "/venda_sem_resposta.json"))
                t.falhar("a venda recusada sem login saiu de venda_sem_resposta.json");
            entrar(t, kCaixa1);
            ir(t, "Vendas (PDV)", "paginaPdv");
            t.esperar("a venda sem resposta de volta no balcão", [&] {
                return t.em("paginaPdv", "vendaIncerta").toBool() && t.em("paginaPdv", "carrinho.count").toInt() == 1;
            });
            // The principal station restoring its database: the resend meets the pause.
            const QString pausa = QStringLiteral(
                "Restauração do banco de dados em andamento na estação principal. Aguarde alguns instantes e tente de "
                "novo.");
            principal->pedir({{"cmd", "pausar"}, {"motivo", pausa}});
            try {
                const qsizetype envios = t.console().count("→ FINALIZE_SALE");
                t.tecla("F10");
                t.esperar("a venda reenviada durante a restauração",
                    [&] { return t.console().count("→ FINALIZE_SALE") > envios; });
                t.esperar("a recusa da restauração no balcão", [&] {
                    return t.em("paginaPdv", "erro").toString().startsWith(pausa)
                           && t.em("paginaPdv", "vendaIncerta").toBool()
                           && !t.em("paginaPdv", "vendaPendente").toBool();
                });
            } catch (...) {
                principal->pedir({{"cmd", "retomar"}});
                throw;
            }
            principal->pedir({{"cmd", "retomar"}});
            if (principal->sql("SELECT COUNT(*) FROM vendas").toInt() != antes + 1)
                t.falhar("a venda recusada durante a restauração foi registrada de novo");
            if (!ate_o_cupom(t, kCaixa1, id, antes, "recusada sem login e na restauração"))
                t.falhar("a venda recusada sem login e na restauração não mostrou o cupom");
            const int depois = principal->sql("SELECT COUNT(*) FROM vendas").toInt();
            if (depois != antes + 1)
                t.falhar(QStringLiteral("a venda %1 recusada sem login e na restauração ficou %2 vez(es) no banco")
                             .arg(id)
                             .arg(depois - antes));
            conferir_ultima_venda(t);
        });
    }

    // 6. After those sales the owner edits the product's cost in Estoque (the product open there
    //    since the price change) and saves: the stock count in the database is the one the
    //    sales left.
    void passo6_custo_nao_volta_estoque()
    {
        PASSO([&] {
            Estacao& p = *principal;
            ir(p, "Estoque", "estoquePage");
            if (p.texto("campoNome") != kArroz.nome)
                abrir_produto(p, kArroz);
            const double esperado = kArroz.estoque - saiu.value(kArroz.codigo);
            const double antes =
                p.sql("SELECT estoque FROM produtos WHERE codigo_barras = '" + kArroz.codigo + "'").toDouble();
            conferir(p, std::abs(antes - esperado) < 1e-9,
                QStringLiteral("antes de salvar, o estoque do arroz no banco é %1 em vez de %2")
                    .arg(antes)
                    .arg(esperado));
            p.preencher("campoCusto", "19,50");
            const int desde = p.marca();
            p.tecla("Ctrl+S");
            aviso(p, desde, "atualizado");
            const QString custo =
                p.sql("SELECT custo FROM produtos WHERE codigo_barras = '" + kArroz.codigo + "'").toString();
            if (custo != "19.5")
                p.falhar("o custo no banco é " + custo + " em vez de 19.5");
            const double depois =
                p.sql("SELECT estoque FROM produtos WHERE codigo_barras = '" + kArroz.codigo + "'").toDouble();
            if (std::abs(depois - esperado) > 1e-9)
                p.falhar(QStringLiteral(
                    "salvo o custo, o estoque do arroz no banco é %1 em vez de %2 (%3 menos %4 vendidos)")
                             .arg(depois)
                             .arg(esperado)
                             .arg(kArroz.estoque)
                             .arg(saiu.value(kArroz.codigo)));
        });
    }

    // 7. The customer pays part of the debt at the principal station; the statement PDF's totals
    //    and balance equal the ledger.
    void passo7_pagamento_e_extrato()
    {
        PASSO([&] {
            Estacao& p = *principal;
            ir(p, "Clientes", "telaClientes");
            p.preencher("campoBusca", kCliente);
            p.tecla("Return");
            p.esperar("o cliente na lista", [&] { return p.em("listaClientes", "count").toInt() == 1; });
            p.em("listaClientes", "escolher(0)");
            p.esperar("a conta do cliente", [&] { return p.texto("nomeCliente") == kCliente; });
            const qlonglong id = p.sql("SELECT id FROM clientes WHERE nome = '" + kCliente + "'").toLongLong();
            const double antes = p.sql(QStringLiteral("SELECT saldo FROM clientes WHERE id = %1").arg(id)).toDouble();
            p.tecla("F5");
            p.esperar("o valor do pagamento", [&] { return p.foco() == "campoValorMov"; });
            p.digitar("10,00");
            const int desde = p.marca();
            p.tecla("Return");
            p.esperar("o pagamento registrado", [&] {
                const QString erro = p.texto("erroMov", "texto");
                if (!erro.isEmpty())
                    p.falhar("o pagamento mostra \"" + erro + "\"");
                return !p.em("dialogoMov", "visible").toBool();
            });
            aviso(p, desde, "");
            const double depois = p.sql(QStringLiteral("SELECT saldo FROM clientes WHERE id = %1").arg(id)).toDouble();
            if (std::abs(depois - (antes + 10)) > 0.001)
                p.falhar(
                    QStringLiteral("o saldo foi de %1 para %2 com o pagamento de 10,00").arg(br(antes), br(depois)));
            const double soma =
                p.sql(QStringLiteral("SELECT COALESCE(SUM(CASE WHEN tipo = 'CREDITO' THEN valor ELSE -valor END), 0) "
                                     "FROM historico_financeiro WHERE cliente_id = %1")
                          .arg(id))
                    .toDouble();
            if (std::abs(soma - depois) > 0.001)
                p.falhar(QStringLiteral("o saldo %1 não é a soma do razão %2").arg(br(depois), br(soma)));

            // The statement (F7) and its figures.
            const QDateTime inicio = QDateTime::currentDateTime().addSecs(-1);
            const int desde2 = p.marca();
            p.tecla("F7");
            p.esperar(
                "o extrato gerado",
                [&] {
                    const QString erro = p.em("telaClientes", "aguardando").toString();
                    return erro.isEmpty() && !p.avisos_desde(desde2).isEmpty();
                },
                30000);
            const QStringList pdfs = pdfs_desde(p, inicio);
            if (pdfs.isEmpty())
                p.falhar("nenhum PDF do extrato (avisos: " + p.avisos_desde(desde2).join(" | ") + ")");
            const QString texto = pdf_text(pdfs.last());
            const double pagos =
                p.sql(QStringLiteral("SELECT COALESCE(SUM(valor), 0) FROM historico_financeiro WHERE cliente_id = %1 "
                                     "AND tipo = 'CREDITO'")
                          .arg(id))
                    .toDouble();
            const double dividas =
                p.sql(QStringLiteral("SELECT COALESCE(SUM(valor), 0) FROM historico_financeiro WHERE cliente_id = %1 "
                                     "AND tipo = 'DEBITO'")
                          .arg(id))
                    .toDouble();
            const struct {
                const char* rotulo;
                double valor;
            } figuras[] = {
                {"Total de Pagamentos:", pagos}, {"Total de Dívidas:", dividas}, {"Saldo Atual Acumulado:", depois}};
            for (const auto& f : figuras) {
                bool achou = false;
                const double v = valor_apos(texto, f.rotulo, &achou);
                if (!achou)
                    p.falhar(QStringLiteral("o extrato não mostra \"%1\"").arg(f.rotulo));
                conferir(p, std::abs(std::abs(v) - std::abs(f.valor)) < 0.001,
                    QStringLiteral("o extrato mostra %1 %2; o razão tem %3").arg(f.rotulo, br(v), br(f.valor)));
            }
            conferir_pdf(p, pdfs.last(), "o extrato do cliente");
        });
    }

    // 8. A sale is cancelled on the principal station; its reprint in the history is marked
    //    cancelled; it is left out of every total.
    void passo8_cancelamento()
    {
        Venda* alvo = nullptr;
        PASSO([&] {
            // The principal station's sale of coffee and bananas, cancelled by "CANCEL_SALE" queued
            // to its request processor as any of its screens would queue it.
            Estacao& p = *principal;
            for (Venda& v : vendas)
                if (!alvo && v.estacao == p.nome && v.id > 0)
                    alvo = &v;
            if (!alvo)
                p.falhar("nenhuma venda da estação principal para cancelar");
            QHash<Estacao*, int> ouvidos;
            for (Estacao* t : terminais())
                ouvidos[t] = t->estado().value("eventos").toArray().size();
            const QJsonObject r =
                p.pedir({{"cmd", "pedido"}, {"acao", "CANCEL_SALE"}, {"payload", QJsonObject{{"venda_id", alvo->id}}}})
                    .value("valor")
                    .toObject();
            if (r.value("status").toString() != "ok")
                p.falhar(QStringLiteral("CANCEL_SALE da venda #%1 respondeu \"%2\"")
                             .arg(alvo->id)
                             .arg(QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact))));
            alvo->cancelada = true;
            saiu[kCafe.codigo] -= 3;
            saiu[kBanana.codigo] -= 0.5;
            if (p.sql(QStringLiteral("SELECT status FROM vendas WHERE id = %1").arg(alvo->id)).toString()
                != "CANCELADA")
                p.falhar(QStringLiteral("a venda #%1 não ficou CANCELADA no banco").arg(alvo->id));
            for (const Produto* x : {&kCafe, &kBanana}) {
                const double estoque =
                    p.sql("SELECT estoque FROM produtos WHERE codigo_barras = '" + x->codigo + "'").toDouble();
                conferir(p, std::abs(estoque - (x->estoque - saiu.value(x->codigo))) < 1e-9,
                    QStringLiteral("cancelada a venda, o estoque de %1 é %2 em vez de %3")
                        .arg(x->nome)
                        .arg(estoque)
                        .arg(x->estoque - saiu.value(x->codigo)));
            }
            // Each terminal hears it.
            for (Estacao* t : terminais())
                t->esperar("o aviso \"VENDA_CANCELADA\" da venda #" + QString::number(alvo->id), [&] {
                    const QJsonArray ev = t->estado().value("eventos").toArray();
                    for (int i = ouvidos.value(t); i < ev.size(); ++i)
                        if (ev[i].toObject().value("evento").toString() == "VENDA_CANCELADA")
                            return true;
                    return false;
                });
        });
        PASSO([&] {
            // The history: the sale in today's list, its reprint marked, the period's total without it.
            Estacao& p = *principal;
            ir(p, "Histórico", "paginaHistorico");
            p.em("botaoHoje", "clicked()");
            const QString chave = QString::number(alvo->id);
            p.esperar("a venda #" + chave + " na lista do dia",
                [&] { return p.em("tabelaVendas", "modelo.indexOfKey(" + chave + ")").toInt() >= 0; });
            const int linha = p.em("tabelaVendas", "modelo.indexOfKey(" + chave + ")").toInt();
            if (p.em("tabelaVendas", QStringLiteral("modelo.get(%1).status").arg(linha)).toString() != "CANCELADA")
                p.falhar("a lista do histórico não mostra a venda #" + chave + " cancelada");
            const Faturamento dia = faturamento_do_dia();
            const int n = dia.n;
            const double total = dia.total;
            p.esperar("o total do dia sem a venda cancelada",
                [&] { return std::abs(p.em("abaVendas", "totalPeriodo").toDouble() - total) < 0.001; });
            conferir(p, p.em("abaVendas", "qtdPeriodo").toInt() == n,
                QStringLiteral("o histórico conta %1 vendas no dia; pelas contas do dia: %2")
                    .arg(p.em("abaVendas", "qtdPeriodo").toInt())
                    .arg(n));
            p.em("tabelaVendas", QStringLiteral("aberta(%1)").arg(linha));
            p.esperar("a venda #" + chave + " aberta",
                [&] { return p.em("abaVendas", "venda ? venda.id : 0").toInteger() == alvo->id; });
            p.em("botaoVerCupom", "clicked()");
            p.esperar("a reimpressão da venda #" + chave,
                [&] { return p.texto("textoCupom").contains("*** VENDA CANCELADA ***"); });
            p.tecla("Escape");
        });
    }

    // 9. Evening: the till closes with the expected cash from the test's own record; the
    //    closing backup opens alone and holds every sale; the dashboard's figures equal the
    //    test's sums; the report PDFs and the price table read back well.
    void passo9a_fechamento_do_caixa()
    {
        PASSO([&] {
            Estacao& p = *principal;
            ir(p, "Vendas (PDV)", "paginaPdv");
            balcao_livre(p, "voltar ao balcão");
            movimento(p, "F7", 50, "Troco extra", kDona);
            suprimentos += 50;
            const double esperado = centavos(kFundo + dinheiro_do_dia() - sangrias + suprimentos);
            p.tecla("F8");
            p.esperar("o valor contado", [&] { return p.foco() == "campoContado"; });
            const double mostrado = valor_mostrado(p.em("linhaEsperado", "valor").toString());
            conferir(p, std::abs(mostrado - esperado) < 0.001,
                QStringLiteral("o fechamento mostra esperado %1; pelas contas do dia: %2 (fundo %3 + dinheiro %4 - "
                               "sangrias %5 + suprimentos %6)")
                    .arg(br(mostrado), br(esperado), br(kFundo), br(dinheiro_do_dia()), br(sangrias), br(suprimentos)));
            p.digitar(br(esperado));
            p.tecla("Return");
            p.esperar("a confirmação", [&] { return p.em("caixaFechamento", "etapa").toString() == "confirmar"; });
            const int desde = p.marca();
            p.tecla("Return");
            p.esperar(
                "o caixa fechado no banco",
                [&] { return p.sql("SELECT COUNT(*) FROM caixa_sessoes WHERE status = 'ABERTO'").toInt() == 0; },
                15000);
            fechar_comprovante(p, "fechamento");
            p.esperar(
                "as figuras do fechamento", [&] { return p.em("caixaFechamento", "etapa").toString() == "fechado"; });
            p.tecla("Return");
            p.esperar("o fechamento fechado", [&] { return !p.em("caixaFechamento", "visible").toBool(); });
            aviso(p, desde, "");
            balcao_livre(p, "fechar o caixa");
            const double gravado =
                p.sql("SELECT valor_sistema_calculado FROM caixa_sessoes ORDER BY id DESC LIMIT 1").toDouble();
            conferir(p, std::abs(gravado - esperado) < 0.001,
                QStringLiteral("o caixa fechou com esperado %1 no banco; pelas contas do dia: %2")
                    .arg(br(gravado), br(esperado)));
            for (Estacao* t : terminais())
                t->esperar(
                    "o caixa fechado no painel", [&] { return t->texto("estadoCaixa").contains("CAIXA FECHADO"); });
        });
    }

    void passo9b_backup_do_fechamento()
    {
        PASSO([&] {
            // The closing backup, copied alone to a folder of its own, holds every sale.
            Estacao& p = *principal;
            QString copia;
            p.esperar(
                "o backup do fechamento",
                [&] {
                    QDirIterator it(pasta_backup(), QDir::Files, QDirIterator::Subdirectories);
                    while (it.hasNext()) {
                        const QFileInfo f(it.next());
                        if (f.fileName().contains("FECHAMENTO") && !f.fileName().endsWith("-wal")
                            && !f.fileName().endsWith("-shm")) {
                            copia = f.absoluteFilePath();
                            return true;
                        }
                    }
                    return false;
                },
                20000);
            QTemporaryDir sozinho;
            const QString alvo = sozinho.path() + "/backup.db";
            if (!QFile::copy(copia, alvo))
                p.falhar("não foi possível copiar o backup " + copia);
            try {
                SQLite::Database db(alvo.toStdString(), SQLite::OPEN_READONLY);
                const int n = db.execAndGet("SELECT COUNT(*) FROM vendas").getInt();
                const int no_banco = p.sql("SELECT COUNT(*) FROM vendas").toInt();
                if (n != no_banco)
                    p.falhar(
                        QStringLiteral("o backup do fechamento tem %1 vendas; o banco tem %2").arg(n).arg(no_banco));
            } catch (const std::exception& e) {
                p.falhar("o backup do fechamento " + copia + " não abre sozinho: " + e.what());
            }
        });
    }

    void passo9c_painel_do_dia()
    {
        PASSO([&] {
            // The dashboard of the day.
            Estacao& p = *principal;
            ir(p, "Relatórios", "paginaRelatorios");
            p.em("paginaRelatorios", "escolherPeriodo('hoje')");
            const Faturamento dia = faturamento_do_dia();
            const int n = dia.n;
            const double faturamento = dia.total;
            p.esperar(
                "o painel carregado", [&] { return p.em("paginaRelatorios", "cards.vendas !== undefined").toBool(); });
            const double visto = p.em("paginaRelatorios", "cards.faturamento").toDouble();
            const int vendas_vistas = p.em("paginaRelatorios", "cards.vendas").toInt();
            conferir(p, std::abs(visto - faturamento) < 0.001 && vendas_vistas == n,
                QStringLiteral("o painel mostra faturamento %1 em %2 vendas; pelas contas do dia: %3 em %4")
                    .arg(br(visto))
                    .arg(vendas_vistas)
                    .arg(br(faturamento))
                    .arg(n));
        });
    }

    void passo9d_relatorios_e_tabela_em_pdf()
    {
        PASSO([&] {
            // Every report as PDF, then the price table.
            Estacao& p = *principal;
            p.em("abaExportar", "clicked()");
            p.esperar("a exportação", [&] { return p.em("exportacao", "visible").toBool(); });
            const int tipos = p.em("listaTipos", "count").toInt();
            for (int i = 0; i < tipos; ++i) {
                p.em("listaTipos", QStringLiteral("currentIndex = %1").arg(i));
                const QString tipo = p.em("exportacao", "tipoAtual").toString();
                p.em("botaoPdf", "checked = true");
                const QDateTime inicio = QDateTime::currentDateTime().addSecs(-1);
                p.em("botaoGerar", "clicked()");
                p.esperar(
                    "o relatório " + tipo, [&] { return !p.em("exportacao", "ocupado").toBool(); }, 30000);
                const QString erro = p.em("exportacao", "erro").toString();
                if (!erro.isEmpty()) {
                    conferir(p, erro.contains("Não há dados"), "o relatório " + tipo + " mostra \"" + erro + "\"");
                    continue;
                }
                const QStringList pdfs = pdfs_desde(p, inicio);
                if (pdfs.isEmpty()) {
                    conferir(p, false,
                        "o relatório " + tipo + " não deixou PDF (\"" + p.em("exportacao", "sucesso").toString()
                            + "\")");
                    continue;
                }
                conferir_pdf(p, pdfs.last(), "o relatório " + tipo);
                if (tipo == "Gerencial (Completo)") {
                    // Its summary counts the day's sales without the cancelled one.
                    const Faturamento dia = faturamento_do_dia();
                    const int n = dia.n;
                    const double faturamento = dia.total;
                    const auto m = QRegularExpression(QString::fromUtf8(R"(Ticket\s+Médio\s+(\d+)\s+R\$\s*([\d.,]+))"))
                                       .match(pdf_text(pdfs.last(), 0, true));
                    conferir(p,
                        m.hasMatch() && m.captured(1).toInt() == n
                            && std::abs(valor_mostrado(m.captured(2)) - faturamento) < 0.001,
                        QStringLiteral(
                            "o resumo do relatório gerencial mostra \"%1\"; pelas contas do dia: %2 vendas, %3")
                            .arg(m.captured(0).simplified())
                            .arg(n)
                            .arg(br(faturamento)));
                }
            }
            ir(p, "Estoque", "estoquePage");
            const QString tabela = p.home + "/tabela_precos.pdf";
            const int desde = p.marca();
            p.em("estoquePage", "exportarTabela('" + QUrl::fromLocalFile(tabela).toString() + "')");
            p.esperar(
                "a tabela de preços",
                [&] { return QFileInfo(tabela).size() > 0 && !p.em("estoquePage", "exportando").toBool(); }, 30000);
            aviso(p, desde, "");
            conferir_pdf(p, tabela, "a tabela de preços");
        });
    }

    // Each text receipt sent to the roll queue comes out at the roll's width (80 mm) with every
    // line of the receipt on one line.
    void passo9e_cupons_no_rolo()
    {
        PASSO([&] {
            Estacao& p = *principal;
            if (!filas_de_impressao)
                QSKIP("the print queues are absent: nothing was printed");
            if (cupons_rolo.isEmpty())
                p.falhar("nenhum cupom foi enviado à fila PDV_ROLO");
            QStringList usados;
            for (const Cupom& c : cupons_rolo) {
                if (c.arquivos.isEmpty())
                    continue; // not on the roll queue: noted when it was printed
                QString pdf;
                p.esperar(
                    "o PDF do cupom de " + c.de + " na fila PDV_ROLO",
                    [&] {
                        const QStringList& jobs = c.arquivos;
                        // cups-pdf's output folders (one per queue where a queue has its own).
                        QStringList pastas;
                        for (const QFileInfo& d : QDir("/var/spool").entryInfoList({"cups-pdf*"}, QDir::Dirs))
                            pastas << d.absoluteFilePath();
                        QStringList arquivos;
                        for (const QString& pasta : pastas) {
                            QDirIterator i(pasta, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
                            while (i.hasNext())
                                arquivos << i.next();
                        }
                        // cups-pdf writes the file while the job runs: it is whole once CUPS
                        // has the job completed.
                        const QStringList concluidos = jobs_cups("completed");
                        for (auto it = arquivos.begin(); it != arquivos.end(); ++it) {
                            const QFileInfo f(*it);
                            bool da_fila = false;
                            for (const QString& j : jobs) {
                                const QString id = j.mid(4, j.size() - 5); // "job_<id>-"
                                da_fila =
                                    da_fila || (f.fileName().startsWith(j) && concluidos.contains("PDV_ROLO-" + id));
                            }
                            if (da_fila && f.lastModified() >= c.quando && !usados.contains(f.absoluteFilePath())
                                && f.size() > 0 && pdf_info(f.absoluteFilePath()).pages > 0) {
                                pdf = f.absoluteFilePath();
                                return true;
                            }
                        }
                        return false;
                    },
                    30000);
                usados << pdf;
                const PdfInfo info = pdf_info(pdf);
                conferir(p, std::abs(info.width - 226.77) < 1.5,
                    QStringLiteral("o cupom de %1 saiu com %2 pt de largura, não 80 mm (226,77 pt): %3")
                        .arg(c.de)
                        .arg(info.width)
                        .arg(pdf));
                // Nothing beyond the roll's edge, and every line of the receipt that ends in an
                // amount has that amount on the line of its first word (a wrapped line would not).
                QStringList quebradas;
                for (const PdfWord& w : pdf_words(pdf))
                    if (w.x1 > info.width + 0.5)
                        quebradas << "\"" + w.text + "\" além da borda";
                QList<QStringList> linhas_pdf;
                for (const QString& l : pdf_text(pdf, 0, true).split('\n'))
                    if (!l.trimmed().isEmpty())
                        linhas_pdf << l.simplified().split(' ');
                static const QRegularExpression com_valor(R"(^\s*(\S+).*\s(-?[\d.,]+)\s*$)");
                for (const QString& l : c.texto.split('\n')) {
                    const auto m = com_valor.match(l);
                    if (!m.hasMatch() || !m.captured(2).contains(QRegularExpression("[.,]\\d\\d$")))
                        continue;
                    const double valor = valor_mostrado(m.captured(2));
                    bool junto = false;
                    for (const QStringList& pl : linhas_pdf) {
                        if (pl.isEmpty() || !pl.first().startsWith(m.captured(1).left(6)))
                            continue;
                        for (const QString& tok : pl)
                            junto = junto
                                    || (tok.contains(QRegularExpression("\\d[.,]\\d\\d$"))
                                        && std::abs(valor_mostrado(tok) - valor) < 0.001);
                    }
                    if (!junto)
                        quebradas << "\"" + l.trimmed() + "\"";
                }
                conferir(p, quebradas.isEmpty(),
                    QStringLiteral("o cupom de %1 tem linhas quebradas ou perdidas no rolo: %2")
                        .arg(c.de, quebradas.mid(0, 4).join(", ")));
            }
        });
    }

    // 10. Night: a terminal opens and closes a till of its own. The close is booked in the
    //     principal station's file, so the principal station makes its closing backup.
    void passo10_fechamento_no_terminal_faz_o_backup_da_principal()
    {
        PASSO([&] {
            Estacao& p = *principal;
            Estacao& t = *terminais().front();
            const auto fechamentos = [&] {
                int n = 0;
                QDirIterator it(
                    pasta_backup(), {"backup_AUTO_FECHAMENTO_*.db"}, QDir::Files, QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    it.next();
                    ++n;
                }
                return n;
            };
            const int antes = fechamentos();
            ir(t, "Vendas (PDV)", "paginaPdv");
            balcao_livre(t, "voltar ao balcão");
            t.tecla("F5");
            t.esperar("o campo do fundo", [&] { return t.foco() == "campoFundo"; });
            t.tecla("Return");
            t.esperar(
                "o caixa aberto no painel", [&] { return t.texto("estadoCaixa").contains("CAIXA ABERTO"); }, 15000);
            if (t.em("caixaComprovante", "visible").toBool())
                fechar_comprovante(t, "abertura no terminal");
            t.tecla("F8");
            t.esperar("o valor contado", [&] { return t.foco() == "campoContado"; });
            t.digitar("0,00");
            t.tecla("Return");
            t.esperar("a confirmação", [&] { return t.em("caixaFechamento", "etapa").toString() == "confirmar"; });
            t.tecla("Return");
            p.esperar(
                "o caixa do terminal fechado no banco da principal",
                [&] { return p.sql("SELECT COUNT(*) FROM caixa_sessoes WHERE status = 'ABERTO'").toInt() == 0; },
                15000);
            p.esperar(
                "o backup do fechamento feito no terminal", [&] { return fechamentos() > antes; }, 20000);
            t.esperar(
                "as figuras do fechamento", [&] { return t.em("caixaFechamento", "etapa").toString() == "fechado"; });
            if (t.em("caixaComprovante", "visible").toBool())
                fechar_comprovante(t, "fechamento no terminal");
            t.tecla("Return");
            t.esperar("o fechamento fechado", [&] { return !t.em("caixaFechamento", "visible").toBool(); });
        });
    }

    // 11. The next morning the principal station starts again (its settings saved the day
    //     before, not since): terminal 1 opens the cash and sells, and its receipt carries the
    //     shop's name.
    void passo11_principal_reiniciada()
    {
        PASSO([&] {
            Estacao& p = *principal;
            p.parar();
            p.iniciar();
            entrar(p, kDona);
            Estacao& t = *terminal1;
            if (t.js("janela.pagina").toString() != "login")
                sair(t); // its session ended with the principal station's run
            entrar(t, kCaixa1);
            ir(t, "Vendas (PDV)", "paginaPdv");
            balcao_livre(t, "voltar ao balcão depois do reinício da estação principal");
            t.tecla("F5");
            t.esperar("o campo do fundo", [&] { return t.foco() == "campoFundo"; });
            t.preencher("campoFundo", br(kFundo));
            const int desde = t.marca();
            t.tecla("Return");
            aviso(t, desde, "aberto");
            balcao_livre(t, "abrir o caixa no terminal");
            passar(t, kCafe.codigo, 1);
            pagar(t, {{0, br(kCafe.preco)}}, "café depois do reinício da estação principal");
            vendas.push_back({t.nome, kCafe.preco, {{"Dinheiro", kCafe.preco}}});
            conferir_ultima_venda(t);
            const QString cupom = t.em("dialogoCupom", "texto").toString();
            if (!cupom.contains(kLoja.toUpper()))
                t.falhar("o cupom do terminal depois do reinício da estação principal não traz \"" + kLoja.toUpper()
                         + "\":\n" + cupom);
        });
    }
};

PDV_TEST_MAIN(TestE2eDiaLoja)
#include "test_e2e_dia_loja.moc"
