// Receipts of a finished sale: the receipt data record, the 32-column text receipt with its
// printing and PDF, and the A4 receipt's preview, printing and PDF through the print helper.
#include "sales/pdv_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "documents/print_helper.h"
#include "documents/text_print.h"
#include "documents/text_receipt.h"

#include <stdexcept>

namespace pdv {
namespace {

// Starts in lower case because salvar_cupom_pdf_a4 shows it after the prefix "Erro ao salvar PDF:
// ".
const QString kLocalInvalido = QStringLiteral("o local escolhido não é um arquivo deste computador.");

// Reads a flag that may arrive as a bool, a number or text. Text is trimmed and lowercased;
// "false", "0", "no" and blank are false, and other text is true, so " No " is false and "1" is
// true. Types not listed, an invalid variant among them, are false.
bool verdadeiro(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::QString: {
        const QString s = v.toString().trimmed().toLower();
        return !(s == QStringLiteral("false") || s == QStringLiteral("0") || s == QStringLiteral("no") || s.isEmpty());
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble() != 0.0;
    default:
        return false;
    }
}

// The returned reference points into the map, so it must not outlive dados. A missing key throws
// with its name, where QVariantMap::value would quietly give an invalid variant.
const QVariant& exigido(const QVariantMap& dados, const char* chave)
{
    const auto it = dados.constFind(QString::fromLatin1(chave));
    if (it == dados.constEnd())
        throw std::runtime_error(std::string("dado ausente no comprovante: ") + chave);
    return *it;
}

double real(const QVariant& v, const char* o_que)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok)
        throw std::runtime_error(std::string(o_que) + " inválido no comprovante");
    return d;
}

} // namespace

// Local and network sales both build their record here. _emitir_cupom looks the entries up by
// these same keys and throws when a required one is absent, so a key must be renamed in both
// places.
QVariantMap PdvController::_montar_dados_cupom(const QVariant& id_venda, const QString& data, const QVariantList& itens,
    double subtotal, double desconto, double total, const QVariantList& pagamentos, const QString& nome_operador,
    const QString& cliente_nome)
{
    return QVariantMap{
        {QStringLiteral("id_venda"), id_venda},
        {QStringLiteral("data"), data},
        {QStringLiteral("itens"), QVariantList(itens)},
        {QStringLiteral("subtotal"), subtotal},
        {QStringLiteral("desconto"), desconto},
        {QStringLiteral("total"), total},
        {QStringLiteral("pagamentos"), QVariantList(pagamentos)},
        {QStringLiteral("nome_operador"), nome_operador},
        {QStringLiteral("cliente_nome"), cliente_nome},
        {QStringLiteral("nome_loja"), _nome_loja()},
    };
}

void PdvController::_emitir_cupom(const QVariantMap& dados)
{
    // The operator's name is the one optional entry: when it is missing the text receipt gets an
    // empty name. The other entries read here are required.
    const QString texto = _gerar_cupom_texto(exigido(dados, "id_venda"), exigido(dados, "data").toString(),
        exigido(dados, "itens").toList(), real(exigido(dados, "subtotal"), "subtotal"),
        real(exigido(dados, "desconto"), "desconto"), real(exigido(dados, "total"), "total"),
        exigido(dados, "pagamentos").toList(), dados.value(QStringLiteral("nome_operador")).toString());
    // Both signals come after the text is complete, so a missing or invalid entry throws before
    // either is emitted.
    emit cupomGerado(texto);
    emit cupomDadosGerados(dados);
}

QString PdvController::_gerar_cupom_texto(const QVariant& id_venda, const QString& data, const QVariantList& itens,
    double subtotal, double desconto, double total, const QVariantList& pagamentos, const QString& nome_operador)
{
    // The shop name is fetched again here; the nome_loja entry of the receipt record is not used
    // for the text receipt.
    return text_receipt::gerar_cupom_texto(
        id_venda, data, itens, subtotal, desconto, total, pagamentos, nome_operador, _nome_loja());
}

QVariantList PdvController::obter_impressoras()
{
    // Declared outside the guard so that names gathered before a failure are still returned.
    QVariantList out;
    guarded("[PDV] Erro ao listar impressoras: ", [&] {
        for (const QString& nome : text_print::impressoras())
            out.push_back(nome);
    });
    return out;
}

void PdvController::imprimir_cupom(const QString& texto_cupom, const QString& nome_impressora)
{
    if (nome_impressora.isEmpty()) {
        emit impressaoConcluida(false, QStringLiteral("Nenhuma impressora selecionada."));
        return;
    }
    // Built once, on the first call that names a printer. The third member is a function whose
    // argument is ignored, since the message does not mention it.
    static const text_print::MensagensImpressao kMensagens{QStringLiteral("Impressão enviada!"),
        QStringLiteral("Erro de impressão: "),
        [](const QString&) { return QStringLiteral("Impressora não encontrada."); }};
    text_print::Resultado r;
    try {
        r = text_print::imprimir(texto_cupom, nome_impressora, kMensagens);
    } catch (...) {
        // An exception is turned into a failed result with the usual error prefix, so that the
        // single emit below reports both kinds of failure.
        r = {false, kMensagens.prefixo_erro + QString::fromStdString(current_error_text()), {}};
    }
    emit impressaoConcluida(r.ok, r.ok ? kMensagens.enviada : r.mensagem);
}

void PdvController::salvar_cupom_pdf(const QString& texto_cupom, const QString& url_arquivo)
{
    text_print::Resultado r;
    try {
        r = text_print::salvar_pdf(texto_cupom, url_arquivo, false); // the file gets exactly the name chosen
    } catch (...) {
        // As in imprimir_cupom, a thrown error becomes a failed result and the signal is emitted
        // in one place.
        r = {false, QStringLiteral("Erro ao salvar PDF: ") + QString::fromStdString(current_error_text()), {}};
    }
    emit pdfSalvo(r.ok, r.ok ? QStringLiteral("Comprovante salvo!") : r.mensagem);
}

QVariantMap PdvController::_preparar_dados_a4(const QVariantMap& dados)
{
    // Works on a copy: the caller's record keeps its _incluirLogo entry and can be used again for
    // another preview or print.
    QVariantMap out = dados;
    bool incluir = false;
    // An _incluirLogo entry decides for this one receipt and overrides the stored setting. It is
    // erased once read, because it is an instruction to this method and not receipt data.
    const auto it = out.find(QStringLiteral("_incluirLogo"));
    if (it != out.end()) {
        incluir = verdadeiro(*it);
        out.erase(it);
    } else {
        // Without a stored value the logo is included. The comparison is stricter than verdadeiro:
        // "TRUE" counts, but "1" does not.
        incluir = _setting_text(QStringLiteral("logo_em_comprovante_a4"), QStringLiteral("true")).toLower()
                  == QStringLiteral("true");
    }
    // Inserted in both cases, replacing a logo_path that came with the record; an empty path means
    // the logo was left out.
    out.insert(QStringLiteral("logo_path"),
        incluir ? _setting_text(QStringLiteral("logo_empresa_path"), QString()) : QString());
    return out;
}

void PdvController::preview_cupom_a4(const QVariantMap& dados)
{
    // Success is silent here. A failure is reported through impressaoConcluida, the same signal
    // that printing uses.
    try {
        const QString html = print_helper::gerar_cupom_html(_preparar_dados_a4(dados));
        print_helper::imprimir_html_preview(html, nullptr, QStringLiteral("Pré-visualização do Comprovante"));
    } catch (...) {
        const QString erro = QString::fromStdString(current_error_text());
        console_out(QStringLiteral("[PDV] Erro no preview A4: ") + erro);
        emit impressaoConcluida(false, QStringLiteral("Erro no preview: ") + erro);
    }
}

void PdvController::imprimir_cupom_a4(const QVariantMap& dados, const QString& nome_impressora)
{
    if (nome_impressora.isEmpty()) {
        emit impressaoConcluida(false, QStringLiteral("Nenhuma impressora selecionada."));
        return;
    }
    try {
        const QString html = print_helper::gerar_cupom_html(_preparar_dados_a4(dados));
        // A returned value is the error text, so the branch with a value is the failure.
        // salvar_html_pdf works the other way round and returns true on success.
        if (const auto erro = print_helper::imprimir_html_direto(html, nome_impressora))
            emit impressaoConcluida(false, *erro);
        else
            emit impressaoConcluida(true, QStringLiteral("Impressão A4 enviada!"));
    } catch (...) {
        emit impressaoConcluida(
            false, QStringLiteral("Erro de impressão A4: ") + QString::fromStdString(current_error_text()));
    }
}

void PdvController::salvar_cupom_pdf_a4(const QVariantMap& dados, const QString& url_arquivo)
{
    try {
        // The path is settled before the HTML is built, so an unusable location ends the call
        // early. An empty path means refusal: the network folder reason is preferred when there is
        // one, otherwise the general text is used. Throwing sends both through the catch below,
        // which adds the prefix.
        const QString caminho = text_print::caminho_pdf(url_arquivo, false);
        if (caminho.isEmpty() && !text_print::motivo_pasta_de_rede(url_arquivo).isEmpty())
            throw std::runtime_error(text_print::motivo_pasta_de_rede(url_arquivo).toStdString());
        if (caminho.isEmpty())
            throw std::runtime_error(kLocalInvalido.toStdString());
        const QString html = print_helper::gerar_cupom_html(_preparar_dados_a4(dados));
        if (print_helper::salvar_html_pdf(html, caminho))
            emit pdfSalvo(true, QStringLiteral("PDF salvo com sucesso!"));
        else
            emit pdfSalvo(false, QStringLiteral("Falha ao gerar PDF."));
    } catch (...) {
        emit pdfSalvo(false, QStringLiteral("Erro ao salvar PDF: ") + QString::fromStdString(current_error_text()));
    }
}

} // namespace pdv
