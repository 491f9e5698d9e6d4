// The stock screen's controller (context object conEstoque): products with their change log,
// list and search, deletion, categories, quick suppliers, pictures, the product history and the
// price-table exports. Each operation works on the station's own database, or on a terminal
// sends its request to the principal station.
#pragma once

#include "core/anuncio.h"
#include "core/json.h"
#include "database/connection.h"
#include "stock/image_helper.h"
#include "stock/image_search.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QTimer;

namespace pdv {

class Database;
class NetworkClient;

// True when the PDF layout layer the price table uses is available; settled once.
extern const bool HAS_REPORTLAB;

class EstoqueController : public QObject {
    Q_OBJECT

public:
    using Sender = std::function<std::string(const std::string&, const Json&, std::function<void(const Json&)>)>;

    // Uses the station's default database file.
    EstoqueController();
    // Uses the given database file (tests, tools).
    explicit EstoqueController(const QString& db_path);
    ~EstoqueController() override;

    // A terminal's link to the principal station; connects its reconnection and event signals.
    void set_network_client(NetworkClient* client);
    // Name of the signed-in user for the change log (start-up hands the session's reader over).
    void set_operador_nome_fn(std::function<QString()> fn) { operador_nome_fn_ = std::move(fn); }
    // Announces this station's own catalogue writes to its terminals (set on the principal
    // station only), as the request processor announces theirs.
    void set_anunciar(AnunciarFn fn) { anunciar_ = std::move(fn); }
    // Address and limits of the web image search (tests point it at a loopback fixture).
    void set_image_search_options(const ImageSearchOptions& o)
    {
        std::lock_guard<std::mutex> l(temp_lock_);
        search_options_ = o;
    }
    ImageSearchOptions image_search_options() const
    {
        std::lock_guard<std::mutex> l(temp_lock_);
        return search_options_;
    }
    // The thumbnail address behind "<search>/<index>", an id of image://miniatura/ the last
    // search's results name; empty for any other id (the thumbnail provider fetches nothing else).
    QString miniatura_url(const QString& id) const;
    // Whether an export is running (the screen shows it and does not start another).
    bool exportando() const { return exportando_.load(); }

    bool _is_terminal() const;
    // For the screen: whether this station works on the principal station's catalogue.
    Q_INVOKABLE bool eh_terminal() const { return _is_terminal(); }
    void _on_broadcast(const QString& event, const QString& _payload);
    // Sends `action` and waits on the calling thread for the reply, at most `timeout` seconds;
    // never runs an event loop.
    Json _network_request_sync(const std::string& action, const Json& payload, double timeout = 5.0);
    // The stored picture of a product, or nullopt (called by the image provider on any thread).
    std::optional<QByteArray> obter_imagem_bytes(int produto_id);

    void _buscar_produtos_local(const QString& termo = QString(), int categoria_id = 0);
    void _buscar_produtos_rede(const QString& termo = QString(), int categoria_id = 0);

    // Where a background job reads from: the database and the terminal's link, taken on the GUI
    // thread, so the job never reaches back into the controller.
    struct Fonte {
        std::shared_ptr<Database> db;
        NetworkClient* client = nullptr;
        bool terminal = false;
    };
    Fonte _fonte() const;
    // `_network_request_sync` on a given client.
    static Json _request_sync(NetworkClient* c, const std::string& action, const Json& payload, double timeout);

    // Price-table rows the options select, from the station's own database or, on a terminal,
    // from the principal station's catalogue.
    QVariantList _buscar_dados_para_exportacao(const QVariantMap& opcoes) { return _dados_tabela(_fonte(), opcoes); }
    static QVariantList _dados_tabela(const Fonte& fonte, const QVariantMap& opcoes);
    // One export at a time: runs `trabalho` (success and message) on a background thread with the
    // chosen file's local path and reports it with operacaoConcluida.
    void _exportar(
        const QString& file_url, std::function<std::pair<bool, QString>(const Fonte&, const QString&)> trabalho);

    // Background jobs of the stock controllers still running (tests and shutdown wait for none).
    static int tarefas_em_andamento() { return tarefas_.load(); }

    // `salvar_produto` without the count the form loaded (NaN): the stock field is written as given.
    // `carregado` holds the other fields as the form loaded them (keys: the `produtos` columns
    // nome, codigo_barras, preco, custo, estoque_minimo, unidade, tipo, categoria_id,
    // fornecedor_id, ativo): a field still at its loaded value is not written, and one that
    // another station changed meanwhile refuses the save. Without it every field is written.
    static constexpr double kEstoqueNaoCarregado = std::numeric_limits<double>::quiet_NaN();

    // Tallest picture an export writes; a taller price table or history is saved as several
    // pictures ("…_1.png", "…_2.png", …), each at most this tall.
    static constexpr int kMaxExportImageHeight = 16000;
    // Largest picture file and decoded picture accepted from a file.
    static constexpr qint64 kMaxPictureFileBytes = 50LL * 1024 * 1024;
    static constexpr qint64 kMaxPicturePixels = MAX_DECODE_PIXELS;
    static constexpr int kMaxPictureSide = 12000;

signals:
    void listaProdutosAtualizada(const QVariantList& produtos);
    void listaCategoriasAtualizada(const QVariantList& categorias);
    void listaFornecedoresAtualizada(const QVariantList& fornecedores);
    void operacaoConcluida(bool sucesso, const QString& mensagem);
    void fornecedorRapidoCriado(bool sucesso, const QString& msg, int novo_id, const QString& novo_nome);
    void historicoProdutoEncontrado(const QVariantList& historico);
    void produtoSalvo(bool sucesso, int produto_id);
    void imagensWebEncontradas(const QVariantList& resultados);
    // A finished web download, for the product it was started for (0: the new product's form).
    void imagemBaixadaWeb(bool sucesso, const QString& caminho, int produto_id);

public slots:
    void carregar_categorias();
    void carregar_fornecedores();
    void salvar_fornecedor_rapido(const QString& nome, const QString& cnpj, const QString& tel);
    void adicionar_categoria(const QString& nome);
    void buscar_produtos(const QString& termo = QString(), int categoria_id = 0);
    void salvar_produto(const QString& nome, const QString& codigo, double preco, double estoque, double custo,
        int estoque_minimo, const QString& unidade, bool ativo, const QString& tipo, int categoria_id,
        int fornecedor_id, int produto_id = 0, double estoque_carregado = kEstoqueNaoCarregado,
        const QVariantMap& carregado = QVariantMap());
    void excluir_produto(int produto_id);
    bool set_imagem_produto(int produto_id, const QString& file_path);
    bool remover_imagem_produto(int produto_id);
    QString obter_hash_imagem(int produto_id);
    void pesquisar_imagens_web(const QString& query);
    void baixar_imagem_url(const QString& url, int produto_id = 0);
    // The running download (if any) is dropped: never reported, its file removed.
    void cancelar_download_web();
    // A downloaded picture file that will not be attached is removed (other files are left alone).
    void descartar_imagem_baixada(const QString& caminho) { _remover_temporario(caminho); }
    void buscar_historico_produto(int produto_id);
    void exportar_historico_produto(int produto_id, const QString& file_url, const QString& nome_produto);
    void exportar_tabela_precos(const QString& file_url, const QVariantMap& opcoes);

private:
    bool _gravar_imagem(
        int produto_id, const std::string& sql, const Params& params, const QString& acao, const QString& sucesso);
    void _schedule_reload();
    // Reloads the product list with the term and category the screen last asked for.
    void _recarregar_produtos();
    void _anunciar(const char* evento, Json dados);
    void _send(const std::string& action, const Json& payload, std::function<void(const Json&)> callback);
    QString _operador_nome() const;
    void _carregar_categorias_local();
    // Runs `job` on a background thread of its own. A job holds nothing of the controller that
    // it dereferences: it reports through a `Posto`, which drops what comes after the destructor.
    static void _run_in_background(std::function<void()> job);
    struct PostGate {
        std::mutex m;
        bool open = true;
    };
    class Posto {
    public:
        Posto(EstoqueController* alvo, std::shared_ptr<PostGate> gate)
            : alvo_(alvo)
            , gate_(std::move(gate))
        {
        }
        // Queues `fn` to the controller's thread; false (nothing queued) once the controller is gone.
        bool operator()(std::function<void()> fn) const;

    private:
        EstoqueController* alvo_;
        std::shared_ptr<PostGate> gate_;
    };
    Posto _posto() { return Posto(this, gate_); }

    std::shared_ptr<Database> db;
    std::atomic<NetworkClient*> network_client{nullptr};
    std::function<QString()> operador_nome_fn_;
    AnunciarFn anunciar_;
    // The screen's last search, kept by the reloads after a write, an event or a reconnection.
    QString termo_atual_;
    int categoria_atual_ = 0;
    QTimer* reload_timer_ = nullptr;
    QTimer* categorias_timer_ = nullptr;
    // Set while the controller lives; background jobs check it before they emit.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    // Held while a background job posts its result, and by the destructor, so nothing is posted
    // to a controller that is gone.
    std::shared_ptr<PostGate> gate_ = std::make_shared<PostGate>();
    ImageSearchOptions search_options_;
    std::atomic<bool> exportando_{false};
    static std::atomic<int> tarefas_;
    // Downloaded picture files, removed once a picture has been taken from them.
    mutable std::mutex temp_lock_; // also guards the search options and thumbnails
    std::set<QString> temp_files_;
    std::vector<QString> miniaturas_; // thumbnails of the last search's results
    int busca_atual_ = 0;
    // Bumped by each download and each cancellation: only the latest download is reported.
    int download_atual_ = 0;

public:
    // Removes `path` when it is a downloaded picture file of this controller.
    void _remover_temporario(const QString& path);
};

} // namespace pdv
