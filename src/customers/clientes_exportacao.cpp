// The statement and purchase-history PDF exports, run on the export thread.
#include "customers/clientes_controller.h"

#include "customers/clientes_support.h"

#include "core/console.h"
#include "core/guard.h"
#include "customers/clientes_pdf.h"
#include "database/connection.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace pdv {

using namespace clientes;

// Exports are prepared on the calling thread, run on one worker thread and reported back on the
// controller's thread. The two public slots copy the folder, the time and their arguments into a
// job, and this method starts it unless another is still running. The job reads the rows over its
// own connection, builds the PDF and returns success with a message, leaving the file's path in
// `path`. A queued call then clears the busy flag, emits the result and opens the file, so signals
// and the opener never run on the worker.
bool ClientesController::_iniciar_exportacao(std::function<std::pair<bool, QString>(QString& path)> job)
{
    if (exportando_.load()) {
        emit operacaoConcluida(false, QStringLiteral("Aguarde: uma exportação já está em andamento."));
        return false;
    }
    // A finished thread stays joinable until joined, and assigning over a joinable std::thread
    // terminates the program. The wait is short: the flag is cleared only by the call the old job
    // queued as its last step.
    if (exportacao_.joinable())
        exportacao_.join();
    // Raised before the thread starts, so a second request made right away is refused.
    exportando_ = true;
    emit exportandoChanged();
    QPointer<ClientesController> self(this);
    exportacao_ = std::thread([this, self, job = std::move(job)] {
        // Stays empty when the job throws, which the queued call tells apart from a job that
        // returned failure: the flag is cleared but no result is emitted.
        std::optional<std::pair<bool, QString>> resultado;
        QString path;
        try {
            resultado = job(path);
        } catch (...) {
            // Only a connection that cannot be opened gets here: reported on the console alone.
            guarded("", [] { console_out("Erro ao exportar PDF: " + current_error_text()); });
        }
        // `this` is still valid here because the destructor joins the thread before the object
        // goes. The call itself may run later, so it works through `self` and gives up when that
        // is null.
        QMetaObject::invokeMethod(
            this,
            [self, resultado, path] {
                if (!self)
                    return;
                self->exportando_ = false;
                emit self->exportandoChanged();
                if (!resultado)
                    return;
                emit self->operacaoConcluida(resultado->first, resultado->second);
                // The path must be set as well as the success flag, so a refusal or failure opens
                // nothing.
                if (resultado->first && !path.isEmpty()) {
                    if (self->abridor_)
                        self->abridor_(path);
                    else
                        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
                }
            },
            Qt::QueuedConnection);
    });
    return true;
}

// The job captures copies and the database pointer, not the controller's members, so changing the
// folder or clock during an export does not affect it. The time in the file name is that of the
// request, not of the end of the work.
void ClientesController::exportar_extrato_pdf(
    int cliente_id, const QString& filtro_tipo, int ano, int mes, const QString& nome_cliente)
{
    const QString pasta = _pasta_documentos();
    const QDateTime agora = _agora();
    Database* banco = db.get();
    _iniciar_exportacao([=](QString& path) -> std::pair<bool, QString> {
        auto conn = banco->connect(); // a failure here leaves without a message
        try {
            // The customer id goes in first because its placeholder comes first in the SQL. The
            // period condition is built with the same list and its text is appended after that
            // placeholder, so this order must be kept.
            Params params{Value(cliente_id)};
            const std::string periodo_sql = condicao_periodo(filtro_tipo, ano, mes, params);
            const auto rows = conn->query("SELECT data_movimentacao, tipo, valor, descricao, data_vencimento "
                                          "FROM historico_financeiro WHERE cliente_id = ?"
                                              + periodo_sql + " ORDER BY data_movimentacao ASC, id ASC",
                params);
            if (rows.empty()) {
                fechar(conn);
                return {false, QStringLiteral("Não há dados para exportar neste período.")};
            }
            QString periodo = QStringLiteral("Todo o Período");
            if (filtro_tipo == QStringLiteral("ANUAL"))
                periodo = QStringLiteral("Ano: ") + QString::number(ano);
            else if (filtro_tipo == QStringLiteral("MENSAL"))
                periodo = QStringLiteral("Mês: %1/%2").arg(mes, 2, 10, QLatin1Char('0')).arg(ano);
            std::vector<EntradaExtrato> entradas;
            entradas.reserve(rows.size());
            for (const Row& r : rows) {
                EntradaExtrato e;
                e.data_movimentacao = texto_ou_vazio(r[0]);
                e.tipo = texto_ou_vazio(r[1]);
                e.valor = r[2].as_real();
                e.descricao = texto_ou_vazio(r[3]);
                if (!r[4].is_null())
                    e.data_vencimento = qs(r[4].as_text());
                entradas.push_back(std::move(e));
            }
            // This is the balance stored with the customer, whatever period was chosen, so it need
            // not agree with the sum of the listed entries. A null, from a missing customer or an
            // empty balance, becomes an error message below instead of a statement showing zero.
            const Value saldo = conn->scalar("SELECT saldo FROM clientes WHERE id = ?", {Value(cliente_id)});
            fechar(conn);
            if (saldo.is_null())
                throw std::runtime_error("cliente sem saldo registrado (cliente não encontrado)");
            if (!QDir().mkpath(pasta))
                throw std::runtime_error("não foi possível abrir a pasta Documentos: " + ss(pasta));
            // Set before the PDF is written, which is why the handler below clears it: a failed
            // export must not leave the path of an incomplete file.
            path = caminho_exportacao(pasta, QStringLiteral("Extrato_"), nome_seguro_extrato(nome_cliente), agora);
            gerar_extrato_pdf(path, nome_cliente, periodo, entradas, saldo.as_real());
            return {true, QStringLiteral("Extrato salvo em Documentos:\n") + QFileInfo(path).fileName()};
        } catch (...) {
            const QString e = qs(current_error_text());
            fechar(conn);
            path.clear();
            return {false, QStringLiteral("Erro ao gerar PDF: ") + e};
        }
    });
}

// Turns one row per item into one record per sale, then writes the PDF. As in the statement
// export, errors after connecting become the returned message, and a customer without purchases
// gets a refusal and no file.
void ClientesController::exportar_historico_vendas_pdf(int cliente_id, const QString& nome_cliente)
{
    const QString pasta = _pasta_documentos();
    const QDateTime agora = _agora();
    Database* banco = db.get();
    _iniciar_exportacao([=](QString& path) -> std::pair<bool, QString> {
        auto conn = banco->connect();
        try {
            // A sale with three items comes back as three rows that repeat its id, date, total and
            // status. Sales without items, or whose products are all gone, do not appear because
            // both joins are inner.
            const auto rows = conn->query(
                "SELECT v.id, v.data_venda, v.total, p.nome, i.quantidade, i.subtotal, COALESCE(v.status, 'CONCLUIDA') "
                "FROM vendas v JOIN itens_venda i ON i.venda_id = v.id JOIN produtos p ON i.produto_id = p.id "
                "WHERE v.cliente_id = ? ORDER BY v.data_venda DESC, v.id DESC, i.id ASC",
                {Value(cliente_id)});
            fechar(conn);
            if (rows.empty())
                return {false, QStringLiteral("Nenhuma compra encontrada para este cliente.")};
            std::vector<VendaCompra> vendas;
            // Maps a sale id to its position in `vendas`. Positions stay right when the vector
            // grows, whereas pointers to its elements would not.
            std::unordered_map<long long, size_t> indice;
            for (const Row& r : rows) {
                const long long id = r[0].as_int();
                auto it = indice.find(id);
                if (it == indice.end()) {
                    VendaCompra v;
                    v.id = id;
                    v.data = data_hora_br(texto_ou_vazio(r[1]), QStringLiteral("dd/MM/yyyy HH:mm"));
                    // The total is the one stored with the sale, not a sum of the items, so it can
                    // differ from the listed subtotals.
                    v.total = r[2].as_real();
                    v.cancelada = r[6].as_text() == "CANCELADA";
                    // The size is read before the push, so it is the position the new sale is
                    // about to take: 0 for the first, 1 for the second. Sales keep the query's
                    // order, newest first.
                    it = indice.emplace(id, vendas.size()).first;
                    vendas.push_back(std::move(v));
                }
                // One item without a subtotal stops the whole export, so no document is written
                // with an amount missing.
                if (r[5].is_null())
                    throw std::runtime_error("item sem subtotal na venda #" + std::to_string(id));
                ItemCompra item;
                item.produto = texto_ou_vazio(r[3]);
                // Integers are printed directly; reals go through quantidade_texto, so 2.0 reads
                // "2" and 0.5 reads "0.5".
                item.qtd = r[4].is_int() ? QString::number(r[4].as_int()) : quantidade_texto(r[4].as_real());
                item.subtotal = r[5].as_real();
                vendas[it->second].itens.push_back(std::move(item));
            }
            // mkpath also succeeds when the folder already exists, so only a folder that cannot be
            // created stops the export.
            if (!QDir().mkpath(pasta))
                throw std::runtime_error("não foi possível abrir a pasta Documentos: " + ss(pasta));
            path = caminho_exportacao(pasta, QStringLiteral("Compras_"), nome_seguro_compras(nome_cliente), agora);
            gerar_historico_compras_pdf(path, nome_cliente, vendas);
            return {true, QStringLiteral("Histórico exportado com sucesso:\n") + QFileInfo(path).fileName()};
        } catch (...) {
            const QString e = qs(current_error_text());
            fechar(conn);
            path.clear();
            return {false, QStringLiteral("Erro ao gerar PDF: ") + e};
        }
    });
}

} // namespace pdv
