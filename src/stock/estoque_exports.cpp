// Price-table and product-history exports and the web picture search of the stock controller.
// All of them run on a background thread; their results reach the interface on the GUI thread.
#include "stock/estoque_controller.h"
#include "stock/estoque_replies.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/values.h"
#include "database/connection.h"
#include "database/database.h"
#include "stock/price_table.h"

#include <QAbstractTextDocumentLayout>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryFile>
#include <QTextDocument>
#include <QUrl>

#include <QThread>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace pdv {

// The flowing PDF layer is part of this build.
const bool HAS_REPORTLAB = true;

namespace {

QString extensao_de(const QString& caminho)
{
    const qsizetype dot = caminho.lastIndexOf(QLatin1Char('.'));
    return (dot >= 0 ? caminho.mid(dot + 1) : caminho).toLower();
}

bool arquivo_escrito(const QString& caminho)
{
    const QFileInfo f(caminho);
    return f.exists() && f.isFile() && f.size() > 0;
}

// Renders `html` `largura` pixels wide onto a white picture and saves it; false with `erro` set
// when it is too tall or cannot be saved.
bool salvar_html_como_imagem(const QString& html, int largura, const QString& caminho, QString& erro)
{
    QTextDocument doc;
    doc.setHtml(html);
    doc.setTextWidth(largura);
    const int altura = static_cast<int>(doc.size().height());
    if (altura > EstoqueController::kMaxExportImageHeight) {
        erro = QStringLiteral("A imagem ficaria alta demais (%1 pixels). Use um filtro ou exporte em PDF.").arg(altura);
        return false;
    }
    QImage img(largura, std::max(1, altura), QImage::Format_ARGB32);
    if (img.isNull()) {
        erro = QStringLiteral("Memória insuficiente para gerar a imagem.");
        return false;
    }
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    doc.drawContents(&p);
    p.end();
    if (caminho.isEmpty() || !img.save(caminho) || !arquivo_escrito(caminho)) {
        erro = QStringLiteral("Erro ao salvar imagem.");
        return false;
    }
    return true;
}

} // namespace

void EstoqueController::_post(std::function<void()> fn)
{
    auto gate = gate_;
    std::lock_guard<std::mutex> l(gate->m);
    if (gate->open)
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void EstoqueController::_run_in_background(std::function<void()> job)
{
    // A QThread (not a bare thread): text layout and the network classes need one.
    QThread* t = QThread::create([job = std::move(job)] { guarded("[ESTOQUE] Erro em tarefa de fundo: ", job); });
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

void EstoqueController::_remover_temporario(const QString& path)
{
    const QString abs = QFileInfo(path).absoluteFilePath();
    std::lock_guard<std::mutex> l(temp_lock_);
    if (temp_files_.erase(abs) > 0)
        QFile::remove(abs);
}

// ---- Web picture search and download ----

void EstoqueController::pesquisar_imagens_web(const QString& query)
{
    const ImageSearchOptions o = search_options_;
    _run_in_background([this, query, o] {
        const QVariantList r = search_images(query, o);
        _post([this, r] { emit imagensWebEncontradas(r); });
    });
}

void EstoqueController::baixar_imagem_url(const QString& url)
{
    const ImageSearchOptions o = search_options_;
    _run_in_background([this, url, o] {
        const std::optional<QByteArray> bytes = download_image(url, o);
        if (!bytes || bytes->isEmpty()) {
            _post([this] { emit imagemBaixadaWeb(false, QString()); });
            return;
        }
        QTemporaryFile f(QDir::tempPath() + QStringLiteral("/zelvorin_img_XXXXXX.img"));
        f.setAutoRemove(false);
        if (!f.open() || f.write(*bytes) != bytes->size() || !f.flush()) {
            console_out(QStringLiteral("[ESTOQUE] Erro ao salvar imagem temp: ") + f.errorString());
            f.remove();
            _post([this] { emit imagemBaixadaWeb(false, QString()); });
            return;
        }
        const QString path = QFileInfo(f.fileName()).absoluteFilePath();
        f.close();
        _post([this, path] {
            {
                std::lock_guard<std::mutex> l(temp_lock_);
                temp_files_.insert(path);
            }
            emit imagemBaixadaWeb(true, path);
        });
    });
}

// ---- Product history export ----

QVariantList EstoqueController::_linhas_historico(int produto_id)
{
    QVariantList linhas;
    if (_is_terminal()) {
        // The principal station's change log, newest first in the reply.
        const Json reply = _network_request_sync("GET_PRODUCT_HISTORY", Json{{"produto_id", produto_id}}, 10.0);
        if (!reply_ok(reply))
            throw std::runtime_error(reply_message(reply, "Erro ao obter o histórico.").toStdString());
        auto it = reply.find("logs");
        if (it == reply.end() || !it->is_array())
            throw std::runtime_error("resposta sem o histórico");
        const QVariantList l = variant_from_json(*it).toList();
        for (auto r = l.rbegin(); r != l.rend(); ++r)
            linhas.push_back(*r);
        return linhas;
    }
    auto conn = db->connect();
    for (const Row& r : conn->query("SELECT data_hora, operador, evento, detalhes FROM log_produtos "
                                    "WHERE produto_id = ? ORDER BY id ASC",
             {produto_id}))
        linhas.push_back(QVariantMap{{"data_hora", QString::fromStdString(r[0].as_text())},
            {"operador", QString::fromStdString(r[1].as_text())}, {"evento", QString::fromStdString(r[2].as_text())},
            {"detalhes", QString::fromStdString(r[3].as_text())}});
    conn->close();
    return linhas;
}

void EstoqueController::exportar_historico_produto(int produto_id, const QString& file_url, const QString& nome_produto)
{
    if (file_url.isEmpty())
        return;
    if (exportando_.exchange(true)) {
        emit operacaoConcluida(false, QStringLiteral("Uma exportação já está em andamento."));
        return;
    }
    const QString caminho = QUrl(file_url).toLocalFile();
    _run_in_background(
        [this, produto_id, caminho, nome_produto] { _exportar_historico(produto_id, caminho, nome_produto); });
}

void EstoqueController::_exportar_historico(int produto_id, const QString& caminho, const QString& nome_produto)
{
    bool ok = false;
    QString msg;
    try {
        const QVariantList linhas = _linhas_historico(produto_id);
        const QString html = history_html(nome_produto, linhas);
        if (extensao_de(caminho) == QLatin1String("pdf")) {
            QTextDocument doc;
            doc.setHtml(html);
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(caminho);
            printer.setPageLayout(
                QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15)));
            doc.print(&printer);
            ok = arquivo_escrito(caminho);
            msg = ok ? QStringLiteral("PDF gerado com sucesso!") : QStringLiteral("Erro ao gerar o PDF.");
        } else {
            QString erro;
            ok = salvar_html_como_imagem(html, 1200, caminho, erro);
            msg = ok ? QStringLiteral("Imagem salva com sucesso!") : erro;
        }
    } catch (const std::exception& e) {
        msg = QStringLiteral("Erro na exportação: ") + QString::fromUtf8(e.what());
    }
    _post([this, ok, msg] {
        exportando_.store(false);
        emit operacaoConcluida(ok, msg);
    });
}

// ---- Price table ----

QVariantList EstoqueController::_buscar_dados_para_exportacao(const QVariantMap& opcoes)
{
    const int cat_id = opcoes.value(QStringLiteral("cat_id"), 0).toInt();
    const bool apenas_ativos = opcoes.value(QStringLiteral("apenas_ativos"), true).toBool();
    const bool estoque_baixo = opcoes.value(QStringLiteral("estoque_baixo"), false).toBool();
    QVariantList out;
    auto var = [](const Value& v) -> QVariant {
        if (v.is_null())
            return QVariant();
        if (v.is_int())
            return QVariant(v.as_int());
        if (v.is_real())
            return QVariant(v.as_real());
        return QVariant(QString::fromStdString(v.as_text()));
    };
    if (_is_terminal()) {
        // The principal station's catalogue (active products only) and its category names.
        const Json prods = _network_request_sync("GET_PRODUCTS", Json::object(), 10.0);
        if (!reply_ok(prods) || !prods.contains("produtos") || !prods["produtos"].is_array())
            throw std::runtime_error(reply_message(prods, "resposta sem a lista de produtos").toStdString());
        const Json cats = _network_request_sync("GET_CATEGORIES", Json::object(), 10.0);
        if (!reply_ok(cats) || !cats.contains("categorias") || !cats["categorias"].is_array())
            throw std::runtime_error(reply_message(cats, "resposta sem as categorias").toStdString());
        std::map<long long, QString> nomes;
        for (const Json& c : cats["categorias"])
            if (c.is_object() && c.contains("id"))
                nomes[to_int(c["id"]).value_or(0)] = QString::fromStdString(value_text(c.value("nome", Json(""))));
        struct Linha {
            QVariant cat;
            QString nome;
            QVariantList row;
        };
        std::vector<Linha> linhas;
        for (const Json& p : prods["produtos"]) {
            if (!p.is_object())
                continue;
            const auto cid = p.contains("categoria_id") ? to_int(p["categoria_id"]) : std::nullopt;
            if (cat_id > 0 && cid.value_or(-1) != cat_id)
                continue;
            const double est = to_real(p.value("estoque", Json(0))).value_or(0);
            const auto min = p.contains("estoque_minimo") ? to_real(p["estoque_minimo"]) : std::nullopt;
            if (estoque_baixo && (!min || est > *min))
                continue;
            QVariant cat;
            if (cid && nomes.count(*cid))
                cat = nomes[*cid];
            auto pv = [&](const char* k) { return p.contains(k) ? variant_from_json(p[k]) : QVariant(); };
            const QString nome = QString::fromStdString(value_text(p.value("nome", Json(""))));
            linhas.push_back({cat, nome,
                QVariantList{nome, cat, pv("codigo_barras"), pv("unidade"), pv("custo"), pv("preco"), pv("estoque")}});
        }
        std::stable_sort(linhas.begin(), linhas.end(), [](const Linha& a, const Linha& b) {
            if (a.cat.isNull() != b.cat.isNull())
                return a.cat.isNull();
            const QByteArray ca = a.cat.toString().toUtf8(), cb = b.cat.toString().toUtf8();
            if (ca != cb)
                return ca < cb;
            return a.nome.toUtf8() < b.nome.toUtf8();
        });
        for (auto& l : linhas)
            out.push_back(l.row);
        return out;
    }
    auto conn = db->connect();
    std::string sql = "SELECT p.nome, c.nome, p.codigo_barras, p.unidade, p.custo, p.preco, p.estoque FROM produtos p "
                      "LEFT JOIN categorias c ON p.categoria_id = c.id WHERE 1=1";
    Params params;
    if (cat_id > 0) {
        sql += " AND p.categoria_id = ?";
        params.push_back(cat_id);
    }
    if (apenas_ativos)
        sql += " AND p.ativo = 1";
    if (estoque_baixo)
        sql += " AND p.estoque <= p.estoque_minimo";
    sql += " ORDER BY c.nome, p.nome";
    for (const Row& r : conn->query(sql, params)) {
        QVariantList row;
        for (size_t i = 0; i < r.size(); ++i)
            row.push_back(var(r[i]));
        out.push_back(row);
    }
    conn->close();
    return out;
}

void EstoqueController::exportar_tabela_precos(const QString& file_url, const QVariantMap& opcoes)
{
    if (file_url.isEmpty())
        return;
    if (exportando_.exchange(true)) {
        emit operacaoConcluida(false, QStringLiteral("Uma exportação já está em andamento."));
        return;
    }
    const QString caminho = QUrl(file_url).toLocalFile();
    const QString extensao = extensao_de(caminho);
    _run_in_background([this, caminho, extensao, opcoes] { _exportar_tabela(caminho, extensao, opcoes); });
}

void EstoqueController::_exportar_tabela(const QString& caminho, const QString& extensao, const QVariantMap& opcoes)
{
    QVariantList dados;
    try {
        dados = _buscar_dados_para_exportacao(opcoes);
    } catch (const std::exception& e) {
        console_out(QStringLiteral("[ESTOQUE] Erro ao ler a tabela de preços: ") + QString::fromUtf8(e.what()));
        const QString msg = QStringLiteral("Erro exportação: ") + QString::fromUtf8(e.what());
        _post([this, msg] {
            exportando_.store(false);
            emit operacaoConcluida(false, msg);
        });
        return;
    }
    try {
        if (extensao == QLatin1String("pdf") && HAS_REPORTLAB)
            _gerar_pdf_reportlab(caminho, dados, opcoes);
        else
            _gerar_imagem_qt(caminho, extensao, dados, opcoes);
    } catch (const std::exception& e) {
        console_out(QStringLiteral("[ESTOQUE] Erro exportação: ") + QString::fromUtf8(e.what()));
        const QString msg = QStringLiteral("Erro exportação: ") + QString::fromUtf8(e.what());
        _post([this, msg] {
            exportando_.store(false);
            emit operacaoConcluida(false, msg);
        });
    }
}

void EstoqueController::_gerar_pdf_reportlab(
    const QString& caminho, const QVariantList& dados, const QVariantMap& opcoes)
{
    const QString titulo = opcoes.value(QStringLiteral("titulo"), QStringLiteral("TABELA DE PREÇOS")).toString();
    const PriceTableLayout layout = price_table_layout(dados, opcoes);
    PdfDocument doc(caminho, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(20)));
    doc.build(price_table_story(layout, titulo, QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"))));
    if (!arquivo_escrito(caminho))
        throw std::runtime_error("o arquivo não foi gravado");
    _post([this] {
        exportando_.store(false);
        emit operacaoConcluida(true, QStringLiteral("PDF gerado com sucesso!"));
    });
}

void EstoqueController::_gerar_imagem_qt(
    const QString& caminho, const QString&, const QVariantList& dados, const QVariantMap& opcoes)
{
    const QString html = price_table_html(dados, opcoes, QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
    QString erro;
    const bool ok = salvar_html_como_imagem(html, 1600, caminho, erro);
    const QString msg = ok ? QStringLiteral("Imagem salva!") : erro;
    _post([this, ok, msg] {
        exportando_.store(false);
        emit operacaoConcluida(ok, msg);
    });
}

} // namespace pdv
