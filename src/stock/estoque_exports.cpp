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
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <QThread>

#include <algorithm>
#include <cmath>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace pdv {

// The flowing PDF layer is part of this build.
const bool HAS_REPORTLAB = true;

namespace {

// An extension in capitals counts too: "Tabela.PDF" gives "pdf" and takes the PDF branch. A path
// without a dot comes back whole, so a name such as "tabela" is exported as a picture.
QString extensao_de(const QString& caminho)
{
    const qsizetype dot = caminho.lastIndexOf(QLatin1Char('.'));
    return (dot >= 0 ? caminho.mid(dot + 1) : caminho).toLower();
}

// Success is judged by the file on disk, since QTextDocument::print returns nothing. An empty file
// counts as not written.
bool arquivo_escrito(const QString& caminho)
{
    const QFileInfo f(caminho);
    return f.exists() && f.isFile() && f.size() > 0;
}

// The name of part `n` of a picture saved in several: "tabela.png" gives "tabela_2.png".
QString nome_da_parte(const QString& caminho, int n)
{
    const QFileInfo f(caminho);
    const QString sufixo = f.suffix();
    // The cut is made from the end of the full path, so the folder is kept; the extra 1 is the
    // dot. "tabela.png" has 10 characters and a suffix of 3, so the base is its first 6, "tabela".
    const QString base = sufixo.isEmpty() ? caminho : caminho.left(caminho.size() - sufixo.size() - 1);
    return base + QStringLiteral("_%1").arg(n) + (sufixo.isEmpty() ? QString() : QLatin1Char('.') + sufixo);
}

// Heights at which a laid-out document may be cut between pictures: between two lines of text,
// never through one (the middle of each gap between the blocks' boxes).
std::vector<double> cortes_possiveis(QTextDocument& doc)
{
    std::vector<std::pair<double, double>> caixas;
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QRectF r = layout->blockBoundingRect(b);
        if (r.height() > 0)
            caixas.emplace_back(r.top(), r.bottom());
    }
    // Boxes can lie side by side, as the cells of a table row do. Sorting by top lets the sweep
    // below treat them as overlapping ranges, whatever their order in the document.
    std::sort(caixas.begin(), caixas.end());
    std::vector<double> cortes;
    double fim = 0;
    for (const auto& [topo, base] : caixas) {
        // A gap exists only where a box starts below everything seen so far. Boxes 10-30, 12-28
        // and 40-60 give cuts at 5 and 35: the second box starts inside the first, so nothing is
        // cut there.
        if (topo > fim)
            cortes.push_back((topo + fim) / 2);
        // The lowest bottom so far is kept, because a shorter neighbour must not pull it back up.
        // With 28 instead of 30 in the example, a box starting at 29 would pass for a gap.
        fim = std::max(fim, base);
    }
    // The cuts come out in ascending order, which the binary search in salvar_html_como_imagens
    // depends on.
    return cortes;
}

// Renders `html` `largura` pixels wide onto white pictures: one at `caminho` when it is at most
// kMaxExportImageHeight tall, else several of at most that height, cut between lines of text,
// named "…_1", "…_2", …. The files written go to `escritos`; false with `erro` set on failure.
bool salvar_html_como_imagens(
    const QString& html, int largura, const QString& caminho, QStringList& escritos, QString& erro)
{
    constexpr int kMax = EstoqueController::kMaxExportImageHeight;
    QTextDocument doc;
    doc.setHtml(html);
    // The width decides where lines wrap and so how tall the document gets; it must be set before
    // the height is read and before the blocks are measured for cuts.
    doc.setTextWidth(largura);
    // Rounded up so that a last fraction of a pixel row is not lost, and at least 1 so that an
    // empty document still gives a picture with a size.
    const double altura = std::max(1.0, std::ceil(doc.size().height()));
    std::vector<std::pair<double, double>> partes; // top and height of each picture
    if (altura <= kMax) {
        partes.emplace_back(0.0, altura);
    } else {
        const std::vector<double> cortes = cortes_possiveis(doc);
        double topo = 0;
        // Each turn takes one picture from the top of what is left. With a height of 40000 and a
        // gap at 15990.5, the first picture covers 0 to 15990 and the next one may reach 31990.
        while (topo < altura) {
            double fim = std::min(altura, topo + kMax);
            if (fim < altura) {
                // The lowest cut that keeps this picture within the limit, if any is below its top.
                auto it = std::upper_bound(cortes.begin(), cortes.end(), fim);
                // The search returns the first cut below the limit, so the one before it is the
                // candidate. It must lie more than a pixel under topo, so that rounding down still
                // moves the loop forward. If no gap is within reach, the picture keeps the full
                // 16000 pixels and ends wherever that falls.
                if (it != cortes.begin() && *std::prev(it) > topo + 1)
                    fim = std::floor(*std::prev(it));
            }
            partes.emplace_back(topo, fim - topo);
            topo = fim;
        }
    }
    // QUrl::toLocalFile gives an empty path for an address that is not a local file, and then
    // there is nowhere to write.
    if (caminho.isEmpty()) {
        erro = QStringLiteral("Erro ao salvar imagem.");
        return false;
    }
    for (std::size_t i = 0; i < partes.size(); ++i) {
        const auto [topo, h] = partes[i];
        // Only one picture is held in memory at a time. At four bytes a pixel, a full one of 1600
        // x 16000 takes 102.4 million bytes, so the allocation can fail; QImage is then null and
        // must not be painted on.
        QImage img(largura, static_cast<int>(std::ceil(h)), QImage::Format_ARGB32);
        if (img.isNull()) {
            erro = QStringLiteral("Memória insuficiente para gerar a imagem.");
            return false;
        }
        // A new QImage holds undefined pixels until it is filled, and the document does not paint
        // its whole background.
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // Shifts the document up so that its row topo lands on row 0 of the picture; for a part
        // starting at 15990, row 16000 is painted at row 10. The rectangle given to drawContents
        // stays in document coordinates.
        p.translate(0, -topo);
        doc.drawContents(&p, QRectF(0, topo, largura, h));
        p.end();
        // A single picture keeps exactly the name the user chose; numbers, counted from 1, appear
        // only when there are several.
        const QString arquivo = partes.size() == 1 ? caminho : nome_da_parte(caminho, static_cast<int>(i) + 1);
        if (!img.save(arquivo) || !arquivo_escrito(arquivo)) {
            erro = QStringLiteral("Erro ao salvar imagem.");
            return false;
        }
        escritos << arquivo;
    }
    return true;
}

// The success message of a picture export of one file, or of several.
QString mensagem_imagens(const QStringList& escritos, const QString& uma)
{
    if (escritos.size() <= 1)
        return uma;
    // Three parts of "tabela.png" read "Imagem salva em 3 partes: tabela_1.png a tabela_3.png.";
    // the folder is left out.
    return QStringLiteral("Imagem salva em %1 partes: %2 a %3.")
        .arg(escritos.size())
        .arg(QFileInfo(escritos.first()).fileName(), QFileInfo(escritos.last()).fileName());
}

// A product's change log, oldest first.
QVariantList linhas_historico(const EstoqueController::Fonte& fonte, int produto_id)
{
    QVariantList linhas;
    if (fonte.terminal) {
        // The principal station's change log, newest first in the reply.
        const Json reply = EstoqueController::_request_sync(
            fonte.client, "GET_PRODUCT_HISTORY", Json{{"produto_id", produto_id}}, 10.0);
        // A failed request is thrown and not returned as an empty list, otherwise the export would
        // report success for a file that shows no history. exportar_historico turns the exception
        // into the user's message.
        if (!reply_ok(reply))
            throw std::runtime_error(reply_message(reply, "Erro ao obter o histórico.").toStdString());
        auto it = reply.find("logs");
        if (it == reply.end() || !it->is_array())
            throw std::runtime_error("resposta sem o histórico");
        const QVariantList l = variant_from_json(*it).toList();
        // Walked backwards so that both sources give the same order as the ORDER BY id ASC of the
        // local query.
        for (auto r = l.rbegin(); r != l.rend(); ++r)
            linhas.push_back(*r);
        return linhas;
    }
    auto conn = fonte.db->connect();
    for (const Row& r : conn->query("SELECT data_hora, operador, evento, detalhes FROM log_produtos "
                                    "WHERE produto_id = ? ORDER BY id ASC",
             {produto_id}))
        linhas.push_back(QVariantMap{{"data_hora", QString::fromStdString(r[0].as_text())},
            {"operador", QString::fromStdString(r[1].as_text())}, {"evento", QString::fromStdString(r[2].as_text())},
            {"detalhes", QString::fromStdString(r[3].as_text())}});
    conn->close();
    return linhas;
}

// The outcome of one export; msg is shown to the user whether it worked or not. Because ok starts
// as false, a catch block only has to fill in msg.
struct Resultado {
    bool ok = false;
    QString msg;
};

Resultado exportar_historico(
    const EstoqueController::Fonte& fonte, int produto_id, const QString& caminho, const QString& nome_produto)
{
    Resultado r;
    try {
        const QVariantList linhas = linhas_historico(fonte, produto_id);
        // This one flag picks both the variant of the HTML and the writer, so the two cannot
        // disagree. Every extension other than "pdf" goes to the picture writer.
        const bool pdf = extensao_de(caminho) == QLatin1String("pdf");
        const QString html = history_html(nome_produto, linhas, pdf);
        if (pdf) {
            QTextDocument doc;
            doc.setHtml(html);
            // The document's sizes are screen pixels: laid out at the screen's 96 dpi, 13 px
            // text prints at 9.75 pt (at the printer's own 1200 dpi it would be under 1 pt).
            QPrinter printer(QPrinter::ScreenResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(caminho);
            printer.setPageLayout(
                QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15)));
            doc.print(&printer);
            r.ok = arquivo_escrito(caminho);
            r.msg = r.ok ? QStringLiteral("PDF gerado com sucesso!") : QStringLiteral("Erro ao gerar o PDF.");
        } else {
            QString erro;
            QStringList escritos;
            r.ok = salvar_html_como_imagens(html, 1200, caminho, escritos, erro);
            r.msg = r.ok ? mensagem_imagens(escritos, QStringLiteral("Imagem salva com sucesso!")) : erro;
        }
    } catch (const std::exception& e) {
        r.msg = QStringLiteral("Erro na exportação: ") + QString::fromUtf8(e.what());
    }
    return r;
}

} // namespace

// Static, so one count covers the jobs of all controllers. It is atomic because it rises on the
// thread that starts a job and falls on the job's own thread.
std::atomic<int> EstoqueController::tarefas_{0};

bool EstoqueController::Posto::operator()(std::function<void()> fn) const
{
    // The check and the queuing share one lock, so the gate cannot close between them and leave a
    // call aimed at a destroyed object.
    std::lock_guard<std::mutex> l(gate_->m);
    if (!gate_->open)
        return false;
    // The function runs later, from the event loop of the controller's thread. Qt drops queued
    // calls whose receiver has been destroyed, which is why the functions posted here may use the
    // controller's members.
    QMetaObject::invokeMethod(alvo_, std::move(fn), Qt::QueuedConnection);
    return true;
}

void EstoqueController::_run_in_background(std::function<void()> job)
{
    // A QThread (not a bare thread): text layout and the network classes need one.
    ++tarefas_;
    // The count is raised before the thread starts, so a job that is started but not yet running
    // is already included.
    QThread* t = QThread::create([job = std::move(job)] {
        // An exception leaving a thread's function would end the program, so the job runs inside
        // guarded; the count falls once that returns.
        guarded("[ESTOQUE] Erro em tarefa de fundo: ", job);
        --tarefas_;
    });
    // The thread object has no parent and deletes itself when finished. The connection is made
    // before the start, so even a very short job cannot finish unnoticed.
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

void EstoqueController::_remover_temporario(const QString& path)
{
    // temp_files_ holds absolute paths, so the argument must take the same form or the lookup
    // would miss it.
    const QString abs = QFileInfo(path).absoluteFilePath();
    std::lock_guard<std::mutex> l(temp_lock_);
    // Membership in the set decides: a picture the user picked from disk is not in it and stays. A
    // second call for the same path finds nothing and does nothing.
    if (temp_files_.erase(abs) > 0)
        QFile::remove(abs);
}

// ---- Web picture search and download ----

void EstoqueController::pesquisar_imagens_web(const QString& query)
{
    const ImageSearchOptions o = image_search_options();
    // The options are a copy, so later changes do not reach a running search. `this` is captured
    // only for the posted function; the job itself must not use it, as the controller may be gone
    // by then.
    _run_in_background([posto = _posto(), this, query, o] {
        const QVariantList r = search_images(query, o);
        posto([this, r] {
            // Thumbnails are shown through image://miniatura/, fetched by the same checked client.
            QVariantList resultados;
            {
                std::lock_guard<std::mutex> l(temp_lock_);
                // The new number makes the ids of earlier searches stop matching in miniatura_url,
                // so an old id cannot pick up an address from the new list.
                ++busca_atual_;
                miniaturas_.clear();
                for (const QVariant& v : r) {
                    QVariantMap m = v.toMap();
                    m[QStringLiteral("miniatura")] =
                        QStringLiteral("image://miniatura/%1/%2").arg(busca_atual_).arg(miniaturas_.size());
                    miniaturas_.push_back(m.value(QStringLiteral("thumb_url")).toString());
                    resultados.push_back(m);
                }
            }
            // Emitted after the lock is released, because a directly connected receiver may call
            // miniatura_url, which takes the same non-recursive mutex.
            emit imagensWebEncontradas(resultados);
        });
    });
}

QString EstoqueController::miniatura_url(const QString& id) const
{
    const QStringList partes = id.split(QLatin1Char('/'));
    if (partes.size() != 2)
        return QString();
    bool ok1 = false, ok2 = false;
    const int busca = partes[0].toInt(&ok1);
    const int indice = partes[1].toInt(&ok2);
    std::lock_guard<std::mutex> l(temp_lock_);
    // With search 3 current and two results, "3/1" gives the second address, while "2/1" (an older
    // search), "3/2" (past the end) and "3/x" (not a number) give an empty text.
    if (!ok1 || !ok2 || busca != busca_atual_ || indice < 0 || indice >= static_cast<int>(miniaturas_.size()))
        return QString();
    return miniaturas_[static_cast<std::size_t>(indice)];
}

void EstoqueController::cancelar_download_web()
{
    // The running job is not interrupted. Its number no longer matches, so its result is discarded
    // when it arrives.
    ++download_atual_;
}

void EstoqueController::baixar_imagem_url(const QString& url, int produto_id)
{
    const ImageSearchOptions o = image_search_options();
    // The number travels with the job: if download 5 starts while 4 is running, the result of 4
    // finds 5 here and is dropped. The counter is a plain int, so it must be touched only on the
    // controller's thread, as the posted functions do.
    const int este = ++download_atual_;
    _run_in_background([posto = _posto(), this, url, o, produto_id, este] {
        const std::optional<QByteArray> bytes = download_image(url, o);
        if (!bytes || bytes->isEmpty()) {
            posto([this, produto_id, este] {
                if (este == download_atual_)
                    emit imagemBaixadaWeb(false, QString(), produto_id);
            });
            return;
        }
        QTemporaryFile f(QDir::tempPath() + QStringLiteral("/zelvorin_img_XXXXXX.img"));
        // The file has to outlive this object, since only its path is passed on. From here on each
        // way out must either delete the file or hand it over.
        f.setAutoRemove(false);
        // A short write or a failed flush, on a full disk for example, counts as a failure, so a
        // truncated picture is never handed on.
        if (!f.open() || f.write(*bytes) != bytes->size() || !f.flush()) {
            console_out(QStringLiteral("[ESTOQUE] Erro ao salvar imagem temp: ") + f.errorString());
            f.remove();
            posto([this, produto_id, este] {
                if (este == download_atual_)
                    emit imagemBaixadaWeb(false, QString(), produto_id);
            });
            return;
        }
        const QString path = QFileInfo(f.fileName()).absoluteFilePath();
        f.close();
        const bool entregue = posto([this, path, produto_id, este] {
            if (este != download_atual_) { // cancelled, or another download started since
                QFile::remove(path);
                return;
            }
            {
                // Registered before the signal, so a receiver that attaches or discards the
                // picture at once finds it in the set. The inner block frees the lock first,
                // because _remover_temporario takes it too.
                std::lock_guard<std::mutex> l(temp_lock_);
                temp_files_.insert(path);
            }
            emit imagemBaixadaWeb(true, path, produto_id);
        });
        // Nothing was queued, so no posted function will deal with the file and this thread
        // removes it.
        if (!entregue)
            QFile::remove(path);
    });
}

// ---- Product history export ----

void EstoqueController::_exportar(
    const QString& file_url, std::function<std::pair<bool, QString>(const Fonte&, const QString&)> trabalho)
{
    if (file_url.isEmpty())
        return;
    // exchange reads and sets the flag in one step. A refused request finds it already true and
    // leaves it so for the export that is running.
    if (exportando_.exchange(true)) {
        emit operacaoConcluida(false, QStringLiteral("Uma exportação já está em andamento."));
        return;
    }
    const QString caminho = QUrl(file_url).toLocalFile();
    // _fonte() is evaluated here, on the calling thread, and the job receives the result by value.
    _run_in_background([posto = _posto(), this, fonte = _fonte(), caminho, trabalho = std::move(trabalho)] {
        const std::pair<bool, QString> r = trabalho(fonte, caminho);
        posto([this, r] {
            // Lowered before the signal, so a receiver may start the next export straight away.
            exportando_.store(false);
            emit operacaoConcluida(r.first, r.second);
        });
    });
}

void EstoqueController::exportar_historico_produto(int produto_id, const QString& file_url, const QString& nome_produto)
{
    // Captures only values and not the controller, because it runs on the background thread.
    _exportar(file_url, [produto_id, nome_produto](const Fonte& fonte, const QString& caminho) {
        const Resultado r = exportar_historico(fonte, produto_id, caminho, nome_produto);
        return std::make_pair(r.ok, r.msg);
    });
}

// ---- Price table ----

QVariantList EstoqueController::_dados_tabela(const Fonte& fonte, const QVariantMap& opcoes)
{
    // Without options the table covers the active products of all categories; a cat_id of 0 or
    // less means no category filter.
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
    if (fonte.terminal) {
        // The principal station's catalogue (active products only) and its category names.
        const Json prods = _request_sync(fonte.client, "GET_PRODUCTS", Json::object(), 10.0);
        if (!reply_ok(prods) || !prods.contains("produtos") || !prods["produtos"].is_array())
            throw std::runtime_error(reply_message(prods, "resposta sem a lista de produtos").toStdString());
        const Json cats = _request_sync(fonte.client, "GET_CATEGORIES", Json::object(), 10.0);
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
            // A product without a readable category counts as -1, which no positive cat_id equals,
            // so a category filter leaves it out, as the SQL comparison with NULL does.
            if (cat_id > 0 && cid.value_or(-1) != cat_id)
                continue;
            const double est = to_real(p.value("estoque", Json(0))).value_or(0);
            const auto min = p.contains("estoque_minimo") ? to_real(p["estoque_minimo"]) : std::nullopt;
            // Stock equal to the minimum counts as low: with a minimum of 5, a stock of 5 stays
            // and 6 goes. A product without a minimum is left out, as in the SQL branch.
            if (estoque_baixo && (!min || est > *min))
                continue;
            QVariant cat;
            if (cid && nomes.count(*cid))
                cat = nomes[*cid];
            auto pv = [&](const char* k) { return p.contains(k) ? variant_from_json(p[k]) : QVariant(); };
            const QString nome = QString::fromStdString(value_text(p.value("nome", Json(""))));
            // The columns must keep the order of the SELECT below, because the rows of both
            // branches go to the same layout code, which gets no column names.
            linhas.push_back({cat, nome,
                QVariantList{nome, cat, pv("codigo_barras"), pv("unidade"), pv("custo"), pv("preco"), pv("estoque")}});
        }
        // Takes the place of the query's ORDER BY: products without a category first, then
        // category and product name compared by their UTF-8 bytes. "Zebra" thus comes before
        // "abacate", and "Água" after both.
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
    auto conn = fonte.db->connect();
    // The LEFT JOIN keeps products without a category, with a null name. WHERE 1=1 lets each
    // filter below be appended as an AND, whichever of them apply.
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

namespace {

// Turns a std::exception into a message, because _exportar lowers its running flag only after this
// returns. Reading and writing have separate try blocks so that the log tells which of them
// failed.
Resultado exportar_tabela(const EstoqueController::Fonte& fonte, const QString& caminho, const QVariantMap& opcoes)
{
    Resultado r;
    QVariantList dados;
    try {
        dados = EstoqueController::_dados_tabela(fonte, opcoes);
    } catch (const std::exception& e) {
        console_out(QStringLiteral("[ESTOQUE] Erro ao ler a tabela de preços: ") + QString::fromUtf8(e.what()));
        r.msg = QStringLiteral("Erro exportação: ") + QString::fromUtf8(e.what());
        return r;
    }
    try {
        const QString data = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
        if (extensao_de(caminho) == QLatin1String("pdf") && HAS_REPORTLAB) {
            const QString titulo =
                opcoes.value(QStringLiteral("titulo"), QStringLiteral("TABELA DE PREÇOS")).toString();
            const PriceTableLayout layout = price_table_layout(dados, opcoes);
            PdfDocument doc(caminho, PdfPageTemplate::a4(QPageLayout::Portrait, pdf_mm(20)));
            doc.build(price_table_story(layout, titulo, data));
            // The throw joins the catch below, so a missing or empty file is logged and reported
            // like any other export error.
            if (!arquivo_escrito(caminho))
                throw std::runtime_error("o arquivo não foi gravado");
            r.ok = true;
            r.msg = QStringLiteral("PDF gerado com sucesso!");
        } else {
            QString erro;
            QStringList escritos;
            r.ok = salvar_html_como_imagens(price_table_html(dados, opcoes, data), 1600, caminho, escritos, erro);
            r.msg = r.ok ? mensagem_imagens(escritos, QStringLiteral("Imagem salva!")) : erro;
        }
    } catch (const std::exception& e) {
        console_out(QStringLiteral("[ESTOQUE] Erro exportação: ") + QString::fromUtf8(e.what()));
        r.msg = QStringLiteral("Erro exportação: ") + QString::fromUtf8(e.what());
    }
    return r;
}

} // namespace

void EstoqueController::exportar_tabela_precos(const QString& file_url, const QVariantMap& opcoes)
{
    _exportar(file_url, [opcoes](const Fonte& fonte, const QString& caminho) {
        const Resultado r = exportar_tabela(fonte, caminho, opcoes);
        return std::make_pair(r.ok, r.msg);
    });
}

} // namespace pdv
