/*
 * Checks an export request, runs it on a worker thread and hands the outcome back to the
 * controller's own thread, and also turns period names and typed dates into time bounds. A request
 * passes the date, order and type checks before it claims exportando_. The worker then calls the
 * CSV or PDF writer and queues its result for concluir_exportacao, which releases the flag, emits
 * the signal and opens the file. The flag falls when the result is delivered, while the finished
 * QThread in trabalho_ stays until the next aguardar_exportacao deletes it.
 */
#include "reports/relatorios_controller.h"

#include "core/console.h"
#include "core/guard.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

namespace pdv {

namespace {

struct TipoRelatorio {
    const char* tipo;
    const char* radical;
};

// The six report types and the file-name stem of each.
const TipoRelatorio kTipos[] = {
    {"Gerencial (Completo)", "Gerencial_(Completo)"},
    {"Vendas Detalhadas", "Vendas_Detalhadas"},
    {"Estoque Completo", "Estoque_Completo"},
    {"Clientes e Dívidas", "Clientes_e_Dívidas"},
    {"Movimento de Caixa (Auditoria)", "Movimento_de_Caixa_(Auditoria)"},
    {"Lista de Fornecedores", "Lista_de_Fornecedores"},
};

} // namespace

RelatoriosController::RelatoriosController()
    : RelatoriosController(Options{})
{
}

RelatoriosController::RelatoriosController(Options options)
    : QObject(nullptr)
    , options_(std::move(options))
{
    // Tests options_ and not the parameter, which has already been moved from.
    db = options_.db_path.isEmpty() ? std::make_unique<Database>() : std::make_unique<Database>(options_.db_path);
}

RelatoriosController::~RelatoriosController()
{
    aguardar_exportacao();
}

// Blocks the caller, so it must not run on the worker itself. It leaves exportando_ alone: the
// flag stays true until the queued concluir_exportacao runs, so an export requested right after
// this wait, before events are processed, is still refused.
void RelatoriosController::aguardar_exportacao()
{
    if (trabalho_) {
        trabalho_->wait();
        delete trabalho_;
        trabalho_ = nullptr;
    }
}

// The CSV writer calls this and pasta_saida on the worker thread, so the functions given in
// Options must be callable from there.
QDateTime RelatoriosController::agora() const
{
    return options_.relogio ? options_.relogio() : QDateTime::currentDateTime();
}

QString RelatoriosController::pasta_saida() const
{
    return options_.pasta_saida ? options_.pasta_saida()
                                : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// The end is the last second of today for every period. "semana" and "mes" step back from the
// current time, not from midnight: at 14:30:15 on 20 May, "semana" starts at 14:30:15 on 13 May.
// An unrecognised name falls through to 1 January 2000.
std::pair<QDateTime, QDateTime> RelatoriosController::get_datas_periodo(const QString& periodo) const
{
    QDateTime now = agora();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second())); // whole seconds
    const QDateTime fim(now.date(), QTime(23, 59, 59));
    QDateTime inicio;
    if (periodo == QLatin1String("hoje"))
        inicio = QDateTime(now.date(), QTime(0, 0, 0));
    else if (periodo == QLatin1String("semana"))
        inicio = now.addDays(-7);
    else if (periodo == QLatin1String("mes"))
        inicio = now.addDays(-30);
    else if (periodo == QLatin1String("ano"))
        inicio = QDateTime(QDate(now.date().year(), 1, 1), QTime(0, 0, 0));
    else
        inicio = QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0));
    return {inicio, fim};
}

std::optional<QDateTime> RelatoriosController::converter_data_br_para_sql(const QString& data_str, bool eh_fim)
{
    static const QRegularExpression re(QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4})$)"));
    const auto m = re.match(data_str);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern checks the shape alone; QDate rejects impossible days. "1/3/2024" is accepted as
    // 1 March, while "31/02/2024" matches the pattern and still gives nothing.
    const QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    if (!d.isValid())
        return std::nullopt;
    return QDateTime(d, eh_fim ? QTime(23, 59, 59) : QTime(0, 0, 0));
}

std::optional<QString> RelatoriosController::radical_arquivo(const QString& tipo)
{
    // The match is exact, including case and accents, and the UTF-8 decoding is needed for
    // "Clientes e Dívidas".
    for (const auto& t : kTipos)
        if (tipo == QString::fromUtf8(t.tipo))
            return QString::fromUtf8(t.radical);
    return std::nullopt;
}

void RelatoriosController::exportar_relatorio_personalizado(const QString& tipo_relatorio,
    const QString& data_inicio_str, const QString& data_fim_str, const QString& formato, bool modo_paisagem)
{
    guarded("Erro ao exportar relatório: ", [&] {
        const auto inicio = converter_data_br_para_sql(data_inicio_str, false);
        const auto fim = converter_data_br_para_sql(data_fim_str, true);
        if (!inicio || !fim) {
            emit operacaoConcluida(
                false, QStringLiteral("Datas inválidas. Certifique-se de usar o formato DD/MM/AAAA."));
            return;
        }
        if (*inicio > *fim) {
            emit operacaoConcluida(false, QStringLiteral("A data inicial não pode ser maior que a data final."));
            return;
        }
        if (!radical_arquivo(tipo_relatorio)) {
            emit operacaoConcluida(false, QStringLiteral("Tipo de relatório desconhecido."));
            return;
        }
        // Claimed in one atomic step, and after the checks above, so a rejected request never
        // leaves the flag set.
        if (exportando_.exchange(true)) {
            emit operacaoConcluida(
                false, QStringLiteral("Um relatório já está sendo gerado. Aguarde a conclusão para gerar outro."));
            return;
        }
        aguardar_exportacao(); // the previous worker has already reported
        const bool csv = formato == QLatin1String("csv");
        const QString tipo = tipo_relatorio;
        // The lambda takes copies because this slot returns while the worker is still running.
        const QDateTime i = *inicio, f = *fim;
        trabalho_ = QThread::create([this, csv, tipo, i, f, modo_paisagem] {
            ResultadoExportacao r;
            const bool ok = guarded(csv ? "Erro ao gerar CSV: " : "Erro ao gerar PDF: ",
                [&] { r = csv ? _gerar_csv_interno(tipo, i, f) : _gerar_pdf_interno(tipo, i, f, modo_paisagem); });
            // A result is queued even after an unexpected exception; without it exportando_ would
            // stay true and later exports would be refused.
            if (!ok) {
                r.ok = false;
                r.mensagem = csv ? QStringLiteral("Erro ao gerar CSV: erro inesperado.")
                                 : QStringLiteral("Erro ao gerar PDF: erro inesperado.");
            }
            // Delivered on the GUI thread; the controller outlives this thread (its destructor waits).
            QMetaObject::invokeMethod(
                this, [this, r] { concluir_exportacao(r); }, Qt::QueuedConnection);
        });
        trabalho_->start();
    });
}

void RelatoriosController::concluir_exportacao(const ResultadoExportacao& r)
{
    guarded("Erro ao concluir exportação: ", [&] {
        // Released before the signal, so a directly connected slot can already start another
        // export.
        exportando_ = false;
        emit operacaoConcluida(r.ok, r.mensagem);
        if (r.ok && !r.caminho.isEmpty()) {
            if (options_.abrir_arquivo)
                options_.abrir_arquivo(r.caminho);
            else
                QDesktopServices::openUrl(QUrl::fromLocalFile(r.caminho));
        }
    });
}

} // namespace pdv
