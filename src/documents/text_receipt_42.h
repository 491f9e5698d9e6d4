// The 42-column plain-text receipts: a sale's receipt and the audit receipt of a counter
// operation. Lines are joined by line feeds, with none after the last; filling a value to its
// column never cuts it. Lengths count characters (code points), not bytes.
#pragma once

#include <QString>
#include <QVariant>
#include <QVector>

namespace pdv::text_receipt_42 {

inline constexpr int kLargura = 42;

// 42 times "─" (U+2500).
QString separador();
// The shop name upper-cased, cut to 42 characters and centred; the odd space goes after it.
QString cabecalho_loja(const QString& nome_loja);
// Fills with spaces on the right (esquerda) or on the left (direita) up to `largura`; never cuts.
QString alinhar_esquerda(const QString& texto, int largura);
QString alinhar_direita(const QString& texto, int largura);
// First `n` characters.
QString cortar(const QString& texto, int n);
// "R$" and the amount with two decimals and a decimal point: 7 -> "R$7.00".
QString dinheiro(double valor);
// A quantity with six significant digits, trailing zeros dropped: 2 -> "2", 1234567 -> "1.23457e+06".
QString quantidade(double valor);
// A stored timestamp "YYYY-MM-DD HH:MM..." as "DD/MM/YYYY HH:MM"; anything else unchanged.
QString data_hora_br(const QString& armazenado);

struct ItemVenda {
    QString nome;
    double qtd = 0;
    double valor = 0; // unit price
    double subtotal = 0; // the recorded line total
};

struct PagamentoVenda {
    QString tipo;
    double valor = 0;
};

struct CupomVenda {
    QString nome_loja;
    QString venda_id;
    QString data_venda; // as stored
    QVector<ItemVenda> itens;
    double subtotal = 0;
    double desconto = 0;
    double total = 0;
    QVector<PagamentoVenda> pagamentos;
    QString operador;
    bool cancelada = false; // a cancelled sale's reprint says so under the header
};

// The line that marks a cancelled sale's reprint, centred in the 42 columns.
QString marca_cancelada();
// The sale's receipt (shop, sale, date, operator, items, totals, payments, thanks).
QString cupom_venda(const CupomVenda& c);

struct ComprovanteOperacao {
    QString nome_loja;
    QString tipo;
    QString data_hora; // as stored
    QString descricao;
    double valor = 0;
    QString autorizador; // "(Nenhum)" when empty
    QString operador; // "—" when empty
    QString sessao; // the session number, or "—"
};

// "COMPROVANTE DE AUDITORIA" of one logged counter operation.
QString comprovante_operacao(const ComprovanteOperacao& c);

} // namespace pdv::text_receipt_42
