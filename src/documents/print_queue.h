// The system's print queues as the print system itself answers: a queue's default paper with the
// printer's minimum margins, and the submission of a finished PDF whose result is what the queue
// did with it (accepted with a job id, held in a paused queue, or refused with its reason). On
// CUPS this is libcups; where the system has no CUPS (Windows) printing goes through QPrinter and
// only the paper is answered here, from Qt's printer information.
#pragma once

#include <QMarginsF>
#include <QPageSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QPdfWriter;

namespace pdv::print_queue {

struct Papel {
    QPageSize tamanho;
    QMarginsF margens_mm; // the printer's minimum margins
};

// The default paper of the queue named exactly `fila`; nullopt when the queue does not exist or
// the system does not say.
std::optional<Papel> papel_padrao(const QString& fila);

// The paper sizes the queue named exactly `fila` offers; nullopt when the queue does not exist or
// the system does not say.
std::optional<std::vector<QPageSize>> papeis(const QString& fila);

// Why the queue `fila` cannot take a page of `tamanho` (either way round), for the user ("A
// impressora X só tem papel de 80 x 297 mm, 58 x 297 mm: …"); empty when it offers that paper
// or the system does not say.
QString sem_papel(const QString& fila, const QPageSize& tamanho);

struct Envio {
    enum class Estado { Aceito, NaFila, Recusado };
    Estado estado = Estado::Recusado;
    int job_id = 0;
    QString motivo; // why it was refused, for the user
};

// True where submit() is the way jobs reach the printer (CUPS).
bool envio_direto();

// Submits the PDF at `pdf` to the queue named exactly `fila`. Aceito when the queue took the job
// and gave it an id, NaFila when it took it but the queue is paused, Recusado otherwise.
Envio enviar_pdf(const QString& fila, const QString& pdf, const QString& titulo);

// Draws a PDF at 1200 dpi with `desenhar` in a temporary folder and submits it as enviar_pdf does.
// Throws std::runtime_error when no temporary folder can be made.
Envio enviar_desenho(const QString& fila, const QString& titulo, const std::function<void(QPdfWriter&)>& desenhar);

// The user's message of a job that was not printed: "A impressora X recusou o trabalho: …" or
// "A impressora X está pausada: o comprovante ficou na fila.".
QString mensagem(const QString& fila, const Envio& envio);

// Cancels a job by id (tests leave no job held in a paused queue); false when CUPS refused.
bool cancelar(const QString& fila, int job_id);

} // namespace pdv::print_queue
