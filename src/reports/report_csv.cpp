// The six reports as spreadsheet files: UTF-8 with a byte-order mark, ";" between fields, CR LF
// after every record, amounts with a decimal comma.
#include "reports/relatorios_controller.h"

#include "core/guard.h"
#include "database/connection.h"
#include "reports/report_text.h"

#include <QDir>
#include <QSaveFile>
#include <QStringList>

#include <stdexcept>

namespace pdv {

using namespace relatorios;

namespace {

// A field of a record: stored texts are protected against formula injection; numbers and the
// report's own labels are written as given.
struct Campo {
    QString texto;
    bool literal = false;
};

Campo txt(const Value& v)
{
    return {QString::fromStdString(v.as_text()), false};
}
Campo fixo(const QString& s)
{
    return {s, true};
}
// Marked literal so that a negative amount such as "-12,50" keeps its leading minus and gets no
// apostrophe.
Campo num(const QString& s)
{
    return {s, true};
}
// A number is written as given, but if the column holds anything else the value goes through the
// same protection as stored text.
Campo inteiro(const Value& v)
{
    return {QString::fromStdString(v.as_text()), v.is_int() || v.is_real()};
}

// The apostrophe goes in before the quoting, because afterwards the first character could be a
// quote and the test would miss the formula sign. For example =A1;"x" becomes '=A1;"x" and then
// "'=A1;""x""". A lone "-" is exempt, since it is the placeholder for a missing operator.
QString campo_csv(const Campo& c)
{
    QString s = c.texto;
    // A text that a spreadsheet would read as a formula is kept as text.
    if (!c.literal && !s.isEmpty() && s != QLatin1String("-")) {
        const QChar p = s.front();
        if (p == u'=' || p == u'+' || p == u'-' || p == u'@' || p == u'\t' || p == u'\r')
            s.prepend(QLatin1Char('\''));
    }
    if (s.contains(u';') || s.contains(u'"') || s.contains(u'\r') || s.contains(u'\n')) {
        // Inner quotes are doubled before the outer pair is added, otherwise the outer pair would
        // be doubled too.
        s.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        s = QLatin1Char('"') + s + QLatin1Char('"');
    }
    return s;
}

// Collects records in memory and passes them to the file in blocks. It has no flush on
// destruction, so the caller must call descarregar after the last record and before committing the
// file, which has to outlive the writer.
class EscritorCsv {
public:
    explicit EscritorCsv(QSaveFile& file)
        : file_(file)
    {
    }

    // An empty list gives a bare line end, which csv_caixa uses as a blank separator line.
    void registro(const std::vector<Campo>& campos)
    {
        QStringList partes;
        partes.reserve(qsizetype(campos.size()));
        for (const Campo& c : campos)
            partes << campo_csv(c);
        QByteArray linha = partes.join(QLatin1Char(';')).toUtf8();
        linha += "\r\n";
        // The byte-order mark goes before the first record alone; later blocks must not repeat it.
        if (primeiro_) {
            linha.prepend("\xEF\xBB\xBF");
            primeiro_ = false;
        }
        // The size is tested after appending, so the buffer can pass 262144 bytes by up to one
        // record before it is written.
        buffer_ += linha;
        if (buffer_.size() > 256 * 1024)
            descarregar();
    }
    void cabecalho(std::initializer_list<const char*> nomes)
    {
        std::vector<Campo> campos;
        for (const char* n : nomes)
            campos.push_back(fixo(QString::fromUtf8(n)));
        registro(campos);
    }
    // A short or failed write throws, which takes _gerar_csv_interno to its error result before
    // the commit. An empty buffer is skipped, so an extra call does no harm.
    void descarregar()
    {
        if (!buffer_.isEmpty() && file_.write(buffer_) != buffer_.size())
            throw std::runtime_error(file_.errorString().toStdString());
        buffer_.clear();
    }

private:
    QSaveFile& file_;
    QByteArray buffer_;
    bool primeiro_ = true;
};

// The left joins keep sales that have no customer or operator, shown as 'Consumidor' and
// 'Sistema'. Both bounds are inclusive, and sales of every status are listed because the filter
// looks at the date alone.
void csv_vendas(Connection& c, EscritorCsv& w, const std::string& i, const std::string& f)
{
    w.cabecalho({"ID Venda", "Data", "Cliente", "Operador", "Total", "Desconto", "Status"});
    for (const Row& r : c.query("SELECT v.id, v.data_venda, COALESCE(c.nome, 'Consumidor'), "
                                "COALESCE(u.nome, 'Sistema'), v.total, v.desconto, v.status "
                                "FROM vendas v LEFT JOIN clientes c ON v.cliente_id=c.id "
                                "LEFT JOIN usuarios u ON v.operador_id=u.id "
                                "WHERE v.data_venda BETWEEN ? AND ?",
             {i, f}))
        w.registro({inteiro(r[0]), txt(r[1]), txt(r[2]), txt(r[3]), num(valor_virgula(r[4])), num(valor_virgula(r[5])),
            txt(r[6])});
}

// Shows stock as it is at the time of export; the chosen dates play no part.
void csv_estoque(Connection& c, EscritorCsv& w)
{
    w.cabecalho({"ID", "Produto", "Código Barras", "Estoque Atual", "Preço Venda", "Valor Total Estoque"});
    for (const Row& r : c.query("SELECT id, nome, codigo_barras, estoque, preco FROM produtos WHERE tipo='PRODUTO'")) {
        const Value& estoque = r[3];
        const Value& preco = r[4];
        Value total;
        // Integer stock and price are multiplied as integers, so 3 and 10 give 30; if either is
        // real, as with 3 and 2.5, the product is the real 7.5. If either is null, total keeps its
        // default value and nothing is multiplied.
        if (!estoque.is_null() && !preco.is_null()) {
            if (estoque.is_int() && preco.is_int())
                total = Value(estoque.as_int() * preco.as_int());
            else
                total = Value(estoque.as_real() * preco.as_real());
        }
        w.registro({inteiro(r[0]), txt(r[1]), txt(r[2]), num(valor_virgula(estoque)), num(valor_virgula(preco)),
            num(valor_virgula(total))});
    }
}

// The difference counts a null or zero amount as the integer 0, so two empty amounts give "0".
QString quebra(const Value& informado, const Value& sistema)
{
    auto zero = [](const Value& v) { return v.is_null() || v.as_real() == 0.0; };
    const bool zi = zero(informado), zs = zero(sistema);
    if (zi && zs)
        return QStringLiteral("0");
    if (!zi && !zs && informado.is_int() && sistema.is_int())
        return QString::number(informado.as_int() - sistema.as_int());
    return valor_virgula((zi ? 0.0 : informado.as_real()) - (zs ? 0.0 : sistema.as_real()));
}

void csv_caixa(Connection& c, EscritorCsv& w, const std::string& i, const std::string& f)
{
    w.registro({fixo(QStringLiteral("--- SESSOES DE CAIXA ---"))});
    w.cabecalho({"ID", "Abertura", "Fechamento", "Op Abertura", "Op Fechamento", "Fundo", "Vendas (Sist)", "Informado",
        "Quebra"});
    // Movements are picked by session and not by their own date, so one recorded after the period
    // still appears if its session was opened within it.
    QStringList ids;
    for (const Row& r : c.query("SELECT c.id, c.data_abertura, c.data_fechamento, COALESCE(u1.nome, 'Sist'), "
                                "COALESCE(u2.nome, '-'), c.valor_inicial, c.valor_sistema_calculado, "
                                "c.valor_final_informado FROM caixa_sessoes c "
                                "LEFT JOIN usuarios u1 ON c.operador_abertura_id=u1.id "
                                "LEFT JOIN usuarios u2 ON c.operador_fechamento_id=u2.id "
                                "WHERE c.data_abertura BETWEEN ? AND ?",
             {i, f})) {
        ids << QString::number(r[0].as_int());
        // The query returns the system amount in r[6] and the counted one in r[7]; quebra takes
        // the counted one first, so swapping them would flip the sign.
        w.registro({inteiro(r[0]), txt(r[1]), txt(r[2]), txt(r[3]), txt(r[4]), num(valor_virgula(r[5])),
            num(valor_virgula(r[6])), num(valor_virgula(r[7])), num(quebra(r[7], r[6]))});
    }
    w.registro({});
    w.registro({fixo(QStringLiteral("--- MOVIMENTACOES (SANGRIA/SUPRIMENTO) ---"))});
    w.cabecalho({"Sessão ID", "Data/Hora", "Tipo", "Valor", "Motivo", "Autorizado Por"});
    // The second title and header are already written, so the section appears even without
    // sessions. Returning here avoids building a query with an empty IN list.
    if (ids.isEmpty())
        return;
    // The list holds only the integer ids read above.
    for (const Row& r : c.query("SELECT m.sessao_id, m.data_movimentacao, m.tipo, m.valor, m.motivo, "
                                "COALESCE(u.nome, 'Admin') FROM caixa_movimentacoes m "
                                "LEFT JOIN usuarios u ON m.usuario_autorizou_id = u.id "
                                "WHERE m.sessao_id IN ("
                                + ids.join(QLatin1Char(',')).toStdString() + ")"))
        w.registro({inteiro(r[0]), txt(r[1]), txt(r[2]), num(valor_virgula(r[3])), txt(r[4]), txt(r[5])});
}

// Debts are stored as negative balances and exported with their sign. The threshold leaves out
// cent-level residue: -25.5 is listed, -0.005 and exactly -0.01 are not.
void csv_clientes(Connection& c, EscritorCsv& w)
{
    w.cabecalho({"ID", "Nome", "CPF", "Telefone", "Saldo Devedor"});
    for (const Row& r : c.query("SELECT id, nome, cpf, telefone, saldo FROM clientes WHERE saldo < -0.01"))
        w.registro({inteiro(r[0]), txt(r[1]), txt(r[2]), txt(r[3]), num(valor_virgula(r[4]))});
}

// Exports the whole table, whatever the period. Contact fields are stored text, so a telephone
// beginning with "+55" is written as '+55.
void csv_fornecedores(Connection& c, EscritorCsv& w)
{
    w.cabecalho({"ID", "Nome Fantasia", "Razão Social", "CNPJ", "Telefone", "E-mail", "Contato", "Cidade"});
    for (const Row& r : c.query("SELECT id, nome_fantasia, razao_social, cnpj, telefone, email, contato_nome, cidade "
                                "FROM fornecedores"))
        w.registro({inteiro(r[0]), txt(r[1]), txt(r[2]), txt(r[3]), txt(r[4]), txt(r[5]), txt(r[6]), txt(r[7])});
}

} // namespace

// Errors are returned as a message in the result rather than thrown, so the worker can report them
// like any other outcome. The type is checked again because this method can be called directly,
// without the slot's checks.
ResultadoExportacao RelatoriosController::_gerar_csv_interno(
    const QString& tipo_relatorio, const QDateTime& data_inicio, const QDateTime& data_fim)
{
    ResultadoExportacao r;
    const auto radical = radical_arquivo(tipo_relatorio);
    if (!radical) {
        r.mensagem = QStringLiteral("Tipo de relatório desconhecido.");
        return r;
    }
    std::shared_ptr<Connection> conn;
    // Handled apart from the writing below because here there is no connection to close yet.
    try {
        conn = db->connect();
    } catch (const std::exception& e) {
        console_out(std::string("Erro ao gerar CSV: ") + e.what());
        r.mensagem = QStringLiteral("Erro ao gerar CSV: ") + QString::fromStdString(e.what());
        return r;
    }
    try {
        const std::string i = texto_sql(data_inicio), f = texto_sql(data_fim);
        // The stamp stops at the minute: 14:07 on 5 March 2024 gives 05032024_1407. A repeat of
        // the same report within that minute has the same name and replaces the earlier file on
        // commit.
        const QString nome = QStringLiteral("Relatorio_CSV_") + *radical + QLatin1Char('_')
                             + agora().toString(QStringLiteral("ddMMyyyy_HHmm")) + QStringLiteral(".csv");
        const QString pasta = pasta_saida();
        if (pasta.isEmpty() || !QDir(pasta).exists())
            throw std::runtime_error("a pasta de destino não existe: " + pasta.toStdString());
        const QString caminho = QDir(pasta).filePath(nome);
        // QSaveFile writes to a temporary file and puts it in place on commit, so an exception
        // before that leaves any existing file of this name untouched.
        QSaveFile file(caminho);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        EscritorCsv w(file);
        // Both types write the same list of sales; in CSV they differ in the file name alone.
        if (tipo_relatorio == QLatin1String("Gerencial (Completo)")
            || tipo_relatorio == QLatin1String("Vendas Detalhadas"))
            csv_vendas(*conn, w, i, f);
        else if (tipo_relatorio == QLatin1String("Estoque Completo"))
            csv_estoque(*conn, w);
        else if (tipo_relatorio == QLatin1String("Movimento de Caixa (Auditoria)"))
            csv_caixa(*conn, w, i, f);
        else if (tipo_relatorio == QString::fromUtf8("Clientes e Dívidas"))
            csv_clientes(*conn, w);
        else if (tipo_relatorio == QLatin1String("Lista de Fornecedores"))
            csv_fornecedores(*conn, w);
        // Sends the last partial block; without it a report below the buffer limit would be
        // committed empty.
        w.descarregar();
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        r.ok = true;
        r.caminho = caminho;
        r.mensagem = QStringLiteral("CSV gerado com sucesso!\nSalvo em: ") + nome;
    } catch (...) {
        // Starts from a fresh result so that no success flag or path set earlier goes out with the
        // error message.
        r = ResultadoExportacao{};
        r.mensagem = QStringLiteral("Erro ao gerar CSV: ") + QString::fromStdString(current_error_text());
    }
    // Reached after success and failure alike. The close has its own guard so that an error in it
    // does not replace the result already decided.
    guarded("Erro ao gerar CSV: ", [&] { conn->close(); });
    return r;
}

} // namespace pdv
