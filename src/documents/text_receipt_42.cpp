/*
 * Both receipts are gathered as a list of lines and joined at the end, which is why no line feed
 * follows the last one. The padding and cutting helpers share one way of counting characters, so a
 * column holds when a name has characters outside the basic plane. Lines with an amount are built
 * from two fields, 30 columns on the left and 12 on the right, which add up to kLargura. A date in
 * an unexpected form is printed as stored instead of stopping the receipt.
 */
#include "documents/text_receipt_42.h"

#include "core/values.h"

#include <QDate>
#include <QStringList>
#include <QTime>

namespace pdv::text_receipt_42 {

namespace {

// A surrogate pair counts as one and a lone surrogate also as one: an emoji such as U+1F600 has
// size() 2 but length 1 here. A combining accent still counts separately.
int comprimento(const QString& s)
{
    int n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

// A negative count gives no spaces; the aligning functions rely on this when the text is already
// wider than its field.
QString espacos(int n)
{
    return n > 0 ? QString(n, QLatin1Char(' ')) : QString();
}

} // namespace

QString separador()
{
    return QString(kLargura, QChar(0x2500));
}

// The count is tested before a character is consumed, so the cut falls on a boundary and never
// splits a surrogate pair. `n` must not be negative: no count would match it and the whole text
// would come back.
QString cortar(const QString& texto, int n)
{
    int vistos = 0;
    for (qsizetype i = 0; i < texto.size(); ++i) {
        if (vistos == n)
            return texto.left(i);
        if (texto[i].isHighSurrogate() && i + 1 < texto.size() && texto[i + 1].isLowSurrogate())
            ++i;
        ++vistos;
    }
    return texto;
}

QString alinhar_esquerda(const QString& texto, int largura)
{
    return texto + espacos(largura - comprimento(texto));
}

QString alinhar_direita(const QString& texto, int largura)
{
    return espacos(largura - comprimento(texto)) + texto;
}

// Upper-casing comes before the cut because it can lengthen the text ("ß" becomes "SS").
QString cabecalho_loja(const QString& nome_loja)
{
    const QString nome = cortar(nome_loja.toUpper(), kLargura);
    const int livre = kLargura - comprimento(nome);
    return espacos(livre / 2) + nome + espacos(livre - livre / 2);
}

QString dinheiro(double valor)
{
    return QStringLiteral("R$") + QString::fromStdString(fixed_text(valor, 2));
}

QString quantidade(double valor)
{
    // Qt's number formatting ignores the locale: "%g" with a decimal point.
    return QString::number(valor, 'g', 6);
}

// "2024-05-31 14:07:59" gives "31/05/2024 14:07"; whatever follows the minutes is dropped. The
// length test comes first because the fixed positions below are read without further bounds
// checks.
QString data_hora_br(const QString& armazenado)
{
    // "YYYY-MM-DD HH:MM" in the first 16 characters, a real date and time.
    if (armazenado.size() < 16)
        return armazenado;
    const QChar* c = armazenado.constData();
    // Reads exactly `n` ASCII digits; a sign or a space fails, which toInt would let through.
    auto num = [c](int de, int n, int& out) {
        out = 0;
        for (int i = de; i < de + n; ++i) {
            if (c[i] < QLatin1Char('0') || c[i] > QLatin1Char('9'))
                return false;
            out = out * 10 + (c[i].unicode() - '0');
        }
        return true;
    };
    int a = 0, m = 0, d = 0, h = 0, mi = 0;
    if (!num(0, 4, a) || c[4] != QLatin1Char('-') || !num(5, 2, m) || c[7] != QLatin1Char('-') || !num(8, 2, d)
        || c[10] != QLatin1Char(' ') || !num(11, 2, h) || c[13] != QLatin1Char(':') || !num(14, 2, mi))
        return armazenado;
    // Digits in the right places are not enough: "2024-02-30 10:00" stops here and is returned
    // unchanged.
    if (!QDate::isValid(a, m, d) || !QTime::isValid(h, mi, 0))
        return armazenado;
    // The buffer starts uninitialized, so the writes below must fill all 16 characters: 10 of
    // date, a space and 5 of time.
    QString out(16, Qt::Uninitialized);
    QChar* o = out.data();
    // Writes the digits from the last to the first, which pads with zeros (7 in two places gives
    // "07"), then moves the cursor past them.
    auto put = [&o](int v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            o[i] = QLatin1Char(char('0' + v % 10));
            v /= 10;
        }
        o += n;
    };
    put(d, 2);
    *o++ = QLatin1Char('/');
    put(m, 2);
    *o++ = QLatin1Char('/');
    put(a, 4);
    *o++ = QLatin1Char(' ');
    put(h, 2);
    *o++ = QLatin1Char(':');
    put(mi, 2);
    return out;
}

QString marca_cancelada()
{
    const QString marca = QStringLiteral("*** VENDA CANCELADA ***");
    const int sobra = kLargura - int(marca.size());
    return espacos(sobra / 2) + marca + espacos(sobra - sobra / 2);
}

QString cupom_venda(const CupomVenda& c)
{
    const QString sep = separador();
    QStringList l;
    l << cabecalho_loja(c.nome_loja) << sep;
    if (c.cancelada)
        l << marca_cancelada() << sep;
    l << alinhar_esquerda(QStringLiteral("Venda #: ") + c.venda_id, kLargura);
    l << alinhar_esquerda(QStringLiteral("Data: ") + data_hora_br(c.data_venda), kLargura);
    l << alinhar_esquerda(QStringLiteral("Operador: ") + c.operador, kLargura);
    l << sep << espacos(18) + QStringLiteral("ITENS") + espacos(19) << sep;
    for (const ItemVenda& i : c.itens) {
        l << cortar(i.nome, 28);
        // The line total is the recorded one, not quantity times price, so a reprint shows what
        // was stored.
        l << alinhar_esquerda(QStringLiteral("  ") + quantidade(i.qtd) + QStringLiteral(" x ") + dinheiro(i.valor), 30)
                 + alinhar_direita(dinheiro(i.subtotal), 12);
    }
    l << sep;
    l << alinhar_esquerda(QStringLiteral("Subtotal:"), 30) + alinhar_direita(dinheiro(c.subtotal), 12);
    if (c.desconto > 0)
        l << alinhar_esquerda(QStringLiteral("Desconto:"), 30)
                 + alinhar_direita(QStringLiteral("- ") + dinheiro(c.desconto), 12);
    l << alinhar_esquerda(QStringLiteral("TOTAL:"), 30) + alinhar_direita(dinheiro(c.total), 12);
    l << sep << espacos(16) + QStringLiteral("PAGAMENTOS") + espacos(16);
    // The cut includes the two-space indent, so 28 characters of the type remain and the amount
    // keeps its column.
    for (const PagamentoVenda& p : c.pagamentos)
        l << alinhar_esquerda(cortar(QStringLiteral("  ") + p.tipo, 30), 30) + alinhar_direita(dinheiro(p.valor), 12);
    l << sep << espacos(8) + QStringLiteral("Obrigado pela preferência!") + espacos(8) << sep;
    return l.join(QLatin1Char('\n'));
}

// Values follow 13-column labels and are neither cut nor padded, so a long description makes a
// line wider than 42. The amount line appears only above zero.
QString comprovante_operacao(const ComprovanteOperacao& c)
{
    const QString sep = separador();
    QStringList l;
    l << cabecalho_loja(c.nome_loja) << sep;
    l << espacos(9) + QStringLiteral("COMPROVANTE DE AUDITORIA") + espacos(9) << sep;
    l << QStringLiteral("Tipo:        ") + c.tipo;
    l << QStringLiteral("Data/Hora:   ") + data_hora_br(c.data_hora);
    l << QStringLiteral("Autorizador: ") + (c.autorizador.isEmpty() ? QStringLiteral("(Nenhum)") : c.autorizador);
    l << QStringLiteral("Operador:    ") + (c.operador.isEmpty() ? QStringLiteral("—") : c.operador);
    l << QStringLiteral("Sessão Nº:   ") + (c.sessao.isEmpty() ? QStringLiteral("—") : c.sessao);
    l << sep << QStringLiteral("Descrição:") << c.descricao << QString();
    if (c.valor > 0)
        l << QStringLiteral("Valor:       R$ ") + QString::fromStdString(fixed_text(c.valor, 2));
    l << sep << espacos(9) + QStringLiteral("*** DOCUMENTO INTERNO ***") + espacos(8) << sep;
    return l.join(QLatin1Char('\n'));
}

} // namespace pdv::text_receipt_42
