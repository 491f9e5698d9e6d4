// Process entry: obtains administrator rights where needed, prepares the Qt application, builds
// and wires every controller and network object for the station mode read at start, registers
// them with the interface, loads ui/main.qml and runs the event loop.
#include "startup/boot_controller.h"
#include "startup/context_objects.h"
#include "startup/login_controller.h"
#include "startup/session.h"
#include "startup/termos_controller.h"
#include "reports/relatorios_controller.h"
#include "startup/session.h"
#include "customers/clientes_controller.h"
#include "customers/fornecedores_controller.h"
#include "history/historico_controller.h"
#include "settings/restauracao_partida.h"
#include "settings/settings_controller.h"
#include "stock/estoque_controller.h"
#include "stock/image_provider.h"
#include "core/anuncio.h"
#include "core/console.h"
#include "core/fila_trabalho.h"
#include "core/guard.h"
#include "core/resources.h"
#include "database/database.h"
#include "platform/elevation.h"
#include "platform/file_dialogs.h"
#include "documents/receipt_printers.h"
#include "platform/firewall.h"
#include "discovery/client_scanner.h"
#include "processor/principal_event_bus.h"
#include "discovery/lan_discovery.h"
#include "core/log_service.h"
#include "network/network_client.h"
#include "network/network_server.h"
#include "network/session_manager.h"
#include "sales/pdv_controller.h"
#include "startup/session.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace {

const QString kLinhaIgual = QString(60, QLatin1Char('='));
const QString kLinhaBloco = QString(60, QChar(0x2588));

// Ends the process at once with `code`: start-up stops and deletes nothing at its end.
[[noreturn]] void encerrar(int code)
{
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(code);
}

void definir_padroes_ambiente()
{
    const char* padroes[][2] = {
        {"QT_AUTO_SCREEN_SCALE_FACTOR", "1"},
        {"QT_ENABLE_HIGHDPI_SCALING", "1"},
        {"QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough"},
#ifdef Q_OS_WIN
        // Only Windows has this back end; elsewhere it would stop the scene graph.
        {"QSG_RHI_BACKEND", "d3d11"},
#endif
        {"QT_QUICK_CONTROLS_HOVER_ENABLED", "1"},
        {"QT_QUICK_CONTROLS_STYLE", "Basic"},
    };
    for (const auto& p : padroes)
        if (!qEnvironmentVariableIsSet(p[0]))
            qputenv(p[0], p[1]);
}

bool tem_argumento_terminal(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--terminal")
            return true;
    return false;
}

void ativar_sandbox()
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(
        QSettings::IniFormat, QSettings::UserScope, QDir::current().absoluteFilePath(QStringLiteral("dev_sandbox")));
    QString avisos;
    for (int i = 0; i < 20; ++i)
        avisos += QStringLiteral("\u26A0\uFE0F ");
    pdv::console_out("");
    pdv::console_out(avisos);
    pdv::console_out("🛠️ [DEV MODE] Sandbox Ativado!");
    pdv::console_out(avisos);
    pdv::console_out("");
}

QString descricao_plataforma()
{
    QString nome;
    QString versao;
#ifdef Q_OS_WIN
    nome = QStringLiteral("Windows");
    versao = QSysInfo::productVersion();
#else
    nome = QSysInfo::kernelType();
    if (!nome.isEmpty())
        nome[0] = nome[0].toUpper();
    versao = QSysInfo::kernelVersion();
#endif
    return nome + QLatin1Char(' ') + versao + QStringLiteral(" (") + QString::number(QSysInfo::WordSize)
           + QStringLiteral("bit)");
}

// Test hook: with this variable set the program reports its context objects and quits right
// after the interface has loaded.
bool sair_apos_carregar()
{
    return qEnvironmentVariableIsSet("ZELVORIN_PDV_SAIR_APOS_CARREGAR");
}

int executar(int argc, char** argv)
{
    // Environment, development sandbox and Quick Controls style, before the application.
    definir_padroes_ambiente();
    const bool IS_DEV_TERMINAL = tem_argumento_terminal(argc, argv);
    if (IS_DEV_TERMINAL)
        ativar_sandbox();
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // Application and identity.
    auto* app = new QApplication(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Zelvorin Software"));
    QApplication::setOrganizationDomain(QStringLiteral("pdv.zelvorin.local"));
    QApplication::setApplicationName(QStringLiteral("Zelvorin PDV"));
    // Qt's own texts (file dialogs, their questions) in Portuguese.
    if (!pdv::instalar_traducoes_qt(*app))
        pdv::console_out(
            "[SISTEMA] ⚠️ Traduções do Qt (qtbase_pt_BR) não encontradas; os diálogos ficam em inglês.");

    // Window icon.
    const QString icone = QDir(pdv::_get_resource_base_path()).filePath(QStringLiteral("assets/icon.ico"));
    if (QFile::exists(icone))
        QApplication::setWindowIcon(QIcon(icone));
    else
        pdv::console_out(QStringLiteral("[ÍCONE] ⚠️ Arquivo não encontrado: ") + QDir::toNativeSeparators(icone));

    // A database file that is not one: a message and a restore, before anything opens it.
    if (!pdv::oferecer_restauracao_na_partida(pdv::Database::default_db_path()))
        return 1;

    // Fonts.
    pdv::_registrar_fontes_aplicacao();
    QApplication::setFont(QFont(QStringLiteral("Roboto"), 10));

    // Log capture, administrator status line, firewall.
    auto* log_service = new pdv::LogService();
    pdv::_log_status_admin();
    pdv::configure_firewall(5005, 37020);

    // QML engine and banner.
    auto* engine = new QQmlApplicationEngine();
    pdv::console_out(kLinhaIgual);
    pdv::console_out("[SISTEMA] Zelvorin PDV iniciando...");
    pdv::console_out(QStringLiteral("[SISTEMA] Runtime: Qt ") + QStringLiteral(QT_VERSION_STR)
                     + QStringLiteral(" (em execução: Qt ") + QString::fromLatin1(qVersion()) + QLatin1Char(')'));
    pdv::console_out(QStringLiteral("[SISTEMA] Plataforma: ") + descricao_plataforma());
    pdv::console_out(
        QStringLiteral("[SISTEMA] Executável: ") + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
    pdv::console_out("[SISTEMA] Compilado: Sim");
    pdv::console_out(kLinhaIgual);
    pdv::console_out("[SISTEMA] Instanciando controladores...");

    // Terminal identifier.
    QString terminal_id = pdv::get_or_create_terminal_id();
    if (IS_DEV_TERMINAL)
        terminal_id += QStringLiteral("-VIRTUAL");
    pdv::console_out(QStringLiteral("[SISTEMA] Terminal ID: ") + terminal_id);

    // Station mode, read once.
    auto* con_boot = new pdv::BootController();
    const QString modo_operacao = con_boot->get_modo();
    pdv::console_out(QStringLiteral("[SISTEMA] Modo de operação: ") + modo_operacao);

    // Network client, idle until the interface gives it a server.
    auto* net_client = new pdv::NetworkClient();
    net_client->terminal_id = terminal_id.toStdString();

    // Controllers.
    auto* con_login = new pdv::LoginController();
    auto* con_termos = new pdv::TermosController();

    // Client hand-over.
    if (modo_operacao == QStringLiteral("TERMINAL") || modo_operacao == QStringLiteral("NAO_DEFINIDO")) {
        con_login->set_network_client(net_client,
            [net_client](const std::string& action, const pdv::Json& payload, pdv::LoginReplyCallback callback) {
                return net_client->send_request(action, payload, std::move(callback));
            });
        pdv::console_out(QStringLiteral("[SISTEMA] network_client injetado em todos os controllers (modo=")
                         + modo_operacao + QLatin1Char(')'));
    }

    // Mode services (the beacon of the principal station).
    con_boot->iniciar_servicos();

    // Principal station.
    pdv::NetworkServer* net_server = nullptr;
    if (modo_operacao == QStringLiteral("PRINCIPAL")) {
        pdv::console_out("");
        pdv::console_out(kLinhaBloco);
        pdv::console_out("[SISTEMA] Inicializando Session Manager...");
        auto* session_manager = new pdv::SessionManager();
        con_login->set_session_manager(session_manager, terminal_id);
        const QString db_path = con_login->db().get_db_path();
        pdv::console_out("[REDE] Inicializando Servidor TCP + CommandProcessor...");
        pdv::console_out(QStringLiteral("[REDE] Banco: ") + db_path);
        net_server = new pdv::NetworkServer(db_path.toStdString(), 5005, session_manager);
        net_server->start();
        pdv::console_out("[REDE] ✅ Servidor TCP escutando na porta 5005.");
        pdv::console_out(QStringLiteral("[REDE] IP local: ") + pdv::_get_local_ip_log());
        pdv::console_out(kLinhaBloco);
        pdv::console_out("");
    }
    // The principal station's own writes announced to its terminals, in order, off the GUI thread.
    pdv::AnunciarFn anunciar;
    if (net_server) {
        auto* fila_anuncios = new pdv::FilaTrabalho("[REDE] Anúncio aos terminais");
        anunciar = [net_server, fila_anuncios](const std::string& evento, const pdv::Json& payload) {
            fila_anuncios->enfileirar(
                [net_server, evento, payload] { net_server->broadcaster().broadcast(evento, payload); });
        };
    }

    // Sales counter.
    auto* con_pdv = new pdv::PdvController();
    con_pdv->usuario_logado = [] { return pdv::Session::dados(); }; // Cash side: names of the signed-in user.
    if (modo_operacao == QStringLiteral("TERMINAL") || modo_operacao == QStringLiteral("NAO_DEFINIDO"))
        con_pdv->set_network_client(net_client);
    if (net_server) {
        con_pdv->set_anunciar(anunciar);
        pdv::SessionManager* sessoes = net_server->session_manager();
        con_pdv->set_terminal_do_operador([sessoes](long long operador) -> std::optional<QString> {
            const auto terminal = sessoes->session_terminal(std::to_string(operador));
            if (!terminal || *terminal == sessoes->local_terminal_id())
                return std::nullopt;
            return QString::fromStdString(sessoes->describe_terminal(*terminal));
        });
        con_pdv->set_server_push(
            [net_server](const std::string& action, const pdv::Json& payload, pdv::PdvController::ReplyFn reply) {
                return net_server->push_local(action, payload, std::move(reply));
            });
    }

    // Reports.
    auto* con_relatorios = new pdv::RelatoriosController();
    // Customers and suppliers.
    auto* con_clientes = new pdv::ClientesController();
    con_clientes->set_usuario_atual([] { return pdv::Session::get_usuario(); });
    if (modo_operacao == QStringLiteral("TERMINAL") || modo_operacao == QStringLiteral("NAO_DEFINIDO"))
        con_clientes->set_network_client(net_client); // the counter's lookup asks the principal station
    auto* con_fornecedores = new pdv::FornecedoresController();
    // Sales history.
    auto* con_historico = new pdv::HistoricoController();
    if (modo_operacao == QStringLiteral("TERMINAL") || modo_operacao == QStringLiteral("NAO_DEFINIDO"))
        con_historico->set_network_client(net_client);

    // Settings and administration.
    auto* con_settings = new pdv::SettingsController();
    con_settings->set_usuario_logado([] { return pdv::Session::get_usuario(); });
    if (net_server) {
        pdv::EstacaoPrincipal estacao;
        estacao.update_settings = [net_server](const std::string& key, const pdv::Json& value) {
            net_server->update_settings(key, value);
        };
        estacao.broadcast = [net_server](const std::string& event, const pdv::Json& payload) {
            net_server->broadcaster().broadcast(event, payload);
        };
        estacao.push_local = [net_server](const std::string& action, const pdv::Json& payload) {
            return net_server->push_local(action, payload);
        };
        estacao.terminais_conectados = [net_server] {
            return net_server->broadcaster().terminals().size() + net_server->udp_terminals(pdv::kDatagramWindow);
        };
        estacao.pausar_processador = [net_server](const std::string& motivo) { net_server->pause_processor(motivo); };
        estacao.retomar_processador = [net_server] { net_server->resume_processor(); };
        con_settings->set_network_server(std::move(estacao));
        // A terminal's cash close changes this station's file: its closing-time backup.
        QObject::connect(net_server->event_bus(), &pdv::PrincipalEventBus::eventoLocal, con_settings,
            &pdv::SettingsController::evento_do_processador);
        // A new shop key: connected terminals must pair again.
        QObject::connect(con_settings, &pdv::SettingsController::chaveEstacaoGerada, net_server,
            [net_server](bool sucesso, const QString&, const QString&) {
                if (!sucesso)
                    return;
                const std::size_t n = net_server->close_terminal_connections();
                pdv::console_out("[REDE] Nova chave da loja: " + std::to_string(n)
                                 + " conexão(ões) de terminal encerrada(s); os terminais precisam da nova chave.");
            });
    }

    // Stock and product images.
    auto* con_estoque = new pdv::EstoqueController();
    con_estoque->set_operador_nome_fn([] { return pdv::Session::dados().value(QStringLiteral("nome")).toString(); });
    if (modo_operacao == QStringLiteral("TERMINAL") || modo_operacao == QStringLiteral("NAO_DEFINIDO"))
        con_estoque->set_network_client(net_client);
    if (net_server) {
        con_estoque->set_anunciar(anunciar);
        // The terminals' sales and catalogue writes refresh the principal station's stock page too.
        QObject::connect(net_server->event_bus(), &pdv::PrincipalEventBus::eventoLocal, con_estoque,
            &pdv::EstoqueController::_on_broadcast);
    }
    auto* provedor_produto = new pdv::ProductImageProvider();
    provedor_produto->set_controller(con_estoque);
    auto* provedor_miniatura = new pdv::ThumbnailImageProvider();
    provedor_miniatura->set_controller(con_estoque);

    // Context objects (startup/context_objects.h); absent controllers are null.
    pdv::console_out("[SISTEMA] Injetando controladores no QML...");
    pdv::ContextObjects contexto;
    contexto.logService = log_service;
    contexto.conBoot = con_boot;
    contexto.conScanner = con_boot->scanner();
    contexto.netClient = net_client;
    contexto.netServer = net_server;
    contexto.principalEventBus = net_server ? net_server->event_bus() : nullptr;
    contexto.conLogin = con_login;
    contexto.conTermos = con_termos;
    contexto.conRelatorios = con_relatorios;
    contexto.conClientes = con_clientes;
    contexto.conFornecedores = con_fornecedores;
    contexto.conHistorico = con_historico;
    contexto.conPDV = con_pdv;
    contexto.conSettings = con_settings;
    contexto.conEstoque = con_estoque;
    contexto.produto = provedor_produto;
    contexto.dialogoArquivo = new pdv::FileDialogs(app);
    contexto.impressorasComprovante = new pdv::ReceiptPrinters(app);
    pdv::register_context_objects(*engine, contexto);
    engine->addImageProvider(QStringLiteral("miniatura"), provedor_miniatura);
    pdv::console_out("[SISTEMA] Injeção concluída.");

    // Interface and event loop.
    const QString qml = QDir(pdv::_get_resource_base_path()).filePath(QStringLiteral("ui/main.qml"));
    pdv::console_out("[SISTEMA] Carregando interface gráfica...");
    engine->load(QUrl::fromLocalFile(qml));
    if (engine->rootObjects().isEmpty()) {
        pdv::console_out("Erro Crítico: Interface não carregou.");
        return -1;
    }
    pdv::console_out("[SISTEMA] ✅ Sistema iniciado com sucesso.");
    pdv::console_out("[LOG] Janela de logs: pressione Ctrl+Shift+L para abrir/fechar.");

    if (sair_apos_carregar()) {
        pdv::console_out(QStringLiteral("[SISTEMA] Contexto: ") + pdv::describe_context_objects(*engine));
        QTimer::singleShot(0, app, &QCoreApplication::quit);
    }
    return app->exec();
}

} // namespace

int main(int argc, char** argv)
{
#ifndef Q_OS_WIN
    // A console line written to a closed pipe fails quietly instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // 1. Elevation: the very first step; may end the process.
    // Elevation: the very first step; may end the process.
    if (const auto code = pdv::elevar_se_necessario())
        return *code;
    pdv::install_qt_message_handler();
    int code = 1;
    try {
        code = executar(argc, argv);
    } catch (...) {
        // An error escaping a start-up step: its description on the error stream, exit code 1.
        pdv::console_err("Erro fatal na inicialização: " + pdv::current_error_text());
        encerrar(1);
    }
    encerrar(code);
}
