// The customer's account statement and purchase history as A4 PDF documents, and the names of
// their files.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace pdv {

struct EntradaExtrato {
    QString data_movimentacao; // "YYYY-MM-DD HH:MM:SS" as stored
    QString tipo;
    double valor = 0;
    QString descricao;
    std::optional<QString> data_vencimento; // null when absent
};

struct TotaisExtrato {
    double pagamentos = 0;
    double dividas = 0;
    double resultado() const { return pagamentos - dividas; }
};

// Writes the statement; returns the period totals. Throws PdfLayoutError.
TotaisExtrato gerar_extrato_pdf(const QString& path, const QString& nome_cliente, const QString& periodo,
    const std::vector<EntradaExtrato>& entradas, double saldo_atual);

struct ItemCompra {
    QString produto;
    QString qtd; // already formatted
    double subtotal = 0;
};

struct VendaCompra {
    long long id = 0;
    QString data; // formatted "%d/%m/%Y %H:%M" (or as stored)
    double total = 0;
    bool cancelada = false;
    std::vector<ItemCompra> itens;
};

// Writes the purchase history, one kept-together block per sale. Throws PdfLayoutError.
void gerar_historico_compras_pdf(
    const QString& path, const QString& nome_cliente, const std::vector<VendaCompra>& vendas);

// Letters, digits and spaces of the name, trimmed, spaces as "_" (statement) or letters and
// digits only (purchase history).
QString nome_seguro_extrato(const QString& nome);
QString nome_seguro_compras(const QString& nome);

// "<prefixo><nome>_<yyyyMMdd_HHmmss>.pdf" in `pasta`; when that file exists, "_2", "_3", ... is
// added before ".pdf" so an earlier export is never replaced.
QString caminho_exportacao(const QString& pasta, const QString& prefixo, const QString& nome, const QDateTime& quando);

// Stored "YYYY-MM-DD HH:MM:SS" as `formato`; the text unchanged when it does not read so.
QString data_hora_br(const QString& armazenada, const QString& formato);
// Stored "YYYY-MM-DD" as "dd/MM/yyyy"; nullopt when it does not read so.
std::optional<QString> data_br(const QString& armazenada);
// Quantity as a number: "2" for integral values, shortest round-trip digits otherwise ("1.5").
QString quantidade_texto(double q);

} // namespace pdv
