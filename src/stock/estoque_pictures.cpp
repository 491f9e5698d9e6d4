// Product pictures of the stock controller: set, remove, digest and the stored bytes for the
// image provider; and the product change history for the screen.
#include "stock/estoque_controller.h"
#include "stock/estoque_replies.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/values.h"
#include "database/connection.h"
#include "database/database.h"
#include "stock/image_helper.h"

#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

// GCC 12 reports std::variant members of Params initialiser lists as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace pdv {

namespace {

// Why a picture file is refused before it is decoded, or an empty text.
QString picture_file_problem(const QString& path)
{
    // The checks go from cheap to costly: the file's existence, its size, then the picture's
    // header. A file of exactly 50 MB (52428800 bytes) still passes.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return QStringLiteral("Não foi possível ler a imagem selecionada.");
    if (info.size() > EstoqueController::kMaxPictureFileBytes)
        return QStringLiteral("A imagem selecionada é muito grande (máximo de %1 MB).")
            .arg(EstoqueController::kMaxPictureFileBytes / (1024 * 1024));
    QImageReader reader(path);
    // Goes by the content and not the extension, since downloaded pictures are saved with the
    // extension .img.
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size(); // read from the header, nothing decoded yet
    if (!reader.canRead())
        return QStringLiteral("Não foi possível ler a imagem selecionada.");
    // An invalid size means the header did not give one; the file then passes, and process_image
    // decides. The area has a limit of its own because two allowed sides can still multiply to
    // 12000 x 12000, or 144 million pixels.
    if (size.isValid()
        && (size.width() > EstoqueController::kMaxPictureSide || size.height() > EstoqueController::kMaxPictureSide
            || static_cast<qint64>(size.width()) * size.height() > EstoqueController::kMaxPicturePixels))
        return QStringLiteral("A imagem selecionada é muito grande (%1 x %2 pixels).")
            .arg(size.width())
            .arg(size.height());
    return QString();
}

} // namespace

bool EstoqueController::set_imagem_produto(int produto_id, const QString& file_path)
{
    if (file_path.isEmpty() || produto_id == 0) {
        emit operacaoConcluida(false, QStringLiteral("Parâmetros inválidos."));
        return false;
    }
    QString path = file_path;
    if (path.startsWith(QLatin1String("file://")))
        path = QUrl(path).toLocalFile();

    const QString problema = picture_file_problem(path);
    if (!problema.isEmpty()) {
        // A refused download is of no further use and is deleted; a file the user picked is not
        // registered as temporary and stays.
        _remover_temporario(path);
        emit operacaoConcluida(false, problema);
        return false;
    }
    std::optional<NormalizedImage> img;
    // img stays empty when the picture cannot be processed, and the test below reports that. The
    // file is deleted only after this step, when the result is already in memory.
    guarded("[ESTOQUE] Erro ao ler imagem: ", [&] { img = process_image(path); });
    _remover_temporario(path); // a downloaded picture is used once
    if (!img) {
        emit operacaoConcluida(false, QStringLiteral("Não foi possível ler a imagem selecionada."));
        return false;
    }

    if (_is_terminal()) {
        // JSON cannot carry raw bytes, so the picture travels as Base64, which is a third larger:
        // 3000 bytes become 4000 characters.
        Json payload{{"produto_id", produto_id}, {"image_b64", img->bytes.toBase64().toStdString()},
            {"image_hash", img->hash.toStdString()}};
        // Blocks the calling thread for up to 5 seconds, because the slot has to return the
        // outcome.
        const Json reply = _network_request_sync("SET_PRODUCT_IMAGE", payload, 5.0);
        const bool ok = reply_ok(reply);
        emit operacaoConcluida(
            ok, ok ? QStringLiteral("Imagem salva!") : reply_message(reply, "Erro ao enviar imagem."));
        if (ok)
            _schedule_reload();
        return ok;
    }

    // Picture and digest change in one statement, so they cannot drift apart. The parameters
    // follow the order of the question marks.
    return _gravar_imagem(produto_id, "UPDATE produtos SET imagem_blob = ?, imagem_hash = ? WHERE id = ?",
        {Blob(img->bytes.begin(), img->bytes.end()), img->hash.toStdString(), produto_id}, QStringLiteral("salvar"),
        QStringLiteral("Imagem salva!"));
}

bool EstoqueController::remover_imagem_produto(int produto_id)
{
    if (produto_id == 0)
        return false;
    if (_is_terminal()) {
        const Json reply = _network_request_sync("REMOVE_PRODUCT_IMAGE", Json{{"produto_id", produto_id}}, 5.0);
        const bool ok = reply_ok(reply);
        emit operacaoConcluida(ok, reply_message(reply, ok ? "Imagem removida!" : "Erro."));
        if (ok)
            _schedule_reload();
        return ok;
    }
    // The digest is cleared with the picture, otherwise obter_hash_imagem would go on naming a
    // picture that is gone.
    return _gravar_imagem(produto_id, "UPDATE produtos SET imagem_blob = NULL, imagem_hash = NULL WHERE id = ?",
        {produto_id}, QStringLiteral("remover"), QStringLiteral("Imagem removida!"));
}

// One picture change on this station's database: refused for an id that names nothing, the
// result reported with `sucesso` or the error.
bool EstoqueController::_gravar_imagem(
    int produto_id, const std::string& sql, const Params& params, const QString& acao, const QString& sucesso)
{
    // Doubles as the outcome: it stays empty only when the change was committed, and each failure
    // puts its message here.
    QString erro;
    try {
        auto conn = db->connect();
        // Zero changed rows means no product has this id; there is nothing to commit and the user
        // is told so.
        if (conn->execute(sql, params) == 0)
            erro = QStringLiteral("Produto %1 não encontrado.").arg(produto_id);
        else
            conn->commit();
        conn->close();
    } catch (const std::exception& e) {
        console_out(QStringLiteral("[ESTOQUE] Erro ao %1 imagem do produto %2: ").arg(acao).arg(produto_id)
                    + QString::fromUtf8(e.what()));
        erro = QStringLiteral("Erro: ") + QString::fromUtf8(e.what());
    } catch (...) {
        erro = QStringLiteral("Erro: erro desconhecido");
    }
    if (!erro.isEmpty()) {
        emit operacaoConcluida(false, erro);
        return false;
    }
    // Announced only after the commit, so a terminal that reloads on the event reads the new
    // state.
    _anunciar("ESTOQUE_ATUALIZADO", Json{{"produto_id", produto_id}});
    emit operacaoConcluida(true, sucesso);
    _schedule_reload(); // the list's digest follows the change
    return true;
}

QString EstoqueController::obter_hash_imagem(int produto_id)
{
    if (produto_id == 0)
        return QString();
    if (_is_terminal()) {
        // hash_only asks for the digest without the picture, which keeps the reply small; the wait
        // is also shorter than for the picture itself, 2 seconds against 5.
        const Json reply =
            _network_request_sync("GET_PRODUCT_IMAGE", Json{{"produto_id", produto_id}, {"hash_only", true}}, 2.0);
        auto it = reply.find("image_hash");
        if (it != reply.end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
        return QString();
    }
    // Stays empty when the product has no picture, does not exist or cannot be read; the caller
    // cannot tell these cases apart.
    QString hash;
    guarded("[ESTOQUE] Erro ao ler hash da imagem: ", [&] {
        auto conn = db->connect();
        const Value v = conn->scalar("SELECT imagem_hash FROM produtos WHERE id = ?", {produto_id});
        conn->close();
        if (!v.is_null())
            hash = QString::fromStdString(v.as_text());
    });
    return hash;
}

std::optional<QByteArray> EstoqueController::obter_imagem_bytes(int produto_id)
{
    if (produto_id == 0)
        return std::nullopt;
    std::optional<QByteArray> out;
    // The returns inside the lambda leave only the lambda, so each early exit ends with `out`
    // still nullopt. Nothing is emitted here, since the call may come from a thread other than the
    // controller's.
    guarded("[ESTOQUE] Erro ao ler BLOB do produto " + std::to_string(produto_id) + ": ", [&] {
        if (_is_terminal()) {
            const Json reply = _network_request_sync("GET_PRODUCT_IMAGE", Json{{"produto_id", produto_id}}, 5.0);
            if (!reply_ok(reply))
                return;
            auto it = reply.find("image_b64");
            if (it == reply.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
                return;
            // By default Qt skips invalid characters and would return damaged bytes; in this mode
            // one bad character rejects the whole reply.
            auto decoded = QByteArray::fromBase64Encoding(
                QByteArray::fromStdString(it->get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                out = *decoded;
            return;
        }
        auto conn = db->connect();
        auto row = conn->query_one("SELECT imagem_blob FROM produtos WHERE id = ?", {produto_id});
        conn->close();
        if (!row || (*row)[0].is_null())
            return;
        const Value& v = (*row)[0];
        if (v.is_blob()) {
            const Blob& b = v.as_blob();
            // This QByteArray constructor copies the bytes, so the result stays valid after the
            // row is destroyed.
            out = QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
        } else {
            out = QByteArray::fromStdString(v.as_text());
        }
    });
    return out;
}

// ---- Product change history ----

void EstoqueController::buscar_historico_produto(int produto_id)
{
    if (_is_terminal()) {
        // Sent without waiting, unlike the picture requests, as the result reaches the screen by
        // signal. A failed or malformed reply emits nothing, so the screen gets no update.
        _send("GET_PRODUCT_HISTORY", Json{{"produto_id", produto_id}}, [this](const Json& reply) {
            if (!reply_ok(reply))
                return;
            auto it = reply.find("logs");
            if (it == reply.end() || !it->is_array())
                return;
            emit historicoProdutoEncontrado(variant_from_json(*it).toList());
        });
        return;
    }
    QVariantList lista;
    // The signal is sent only if the whole read succeeded, so a partly filled list never reaches
    // the screen. A product without entries still emits an empty list.
    if (guarded("Erro ao buscar histórico do produto: ", [&] {
            auto conn = db->connect();
            // Newest first for the screen, the reverse of the export. The values pass through JSON
            // so that they become the same kinds of variant as those from a terminal's reply.
            for (const Row& r : conn->query("SELECT data_hora, operador, evento, detalhes FROM log_produtos "
                                            "WHERE produto_id = ? ORDER BY id DESC",
                     {produto_id}))
                lista.push_back(QVariantMap{{"data_hora", variant_from_json(to_json(r[0]))},
                    {"operador", variant_from_json(to_json(r[1]))}, {"evento", variant_from_json(to_json(r[2]))},
                    {"detalhes", variant_from_json(to_json(r[3]))}});
            conn->close();
        }))
        emit historicoProdutoEncontrado(lista);
}

} // namespace pdv
