// The CUPS queues that scripts/pre-test.d/cups.sh makes for the printing tests, and the one
// reason every test that needs them gives when it skips: they are there only when the set-up ran
// as root and the scheduler let it create them.
//   PDV_PDF      A4, accepting, its PDFs in /var/spool/cups-pdf/<user>/
//   PDV_ROLO     roll paper only (80 mm default, 58 mm), its PDFs in /var/spool/cups-pdf-rolo/
//   PDV_ROLO58   58 mm roll paper only, its PDFs in /var/spool/cups-pdf-rolo58/
//   PDV_RECUSA   rejecting jobs
//   PDV_PAUSADA  accepting but paused
#pragma once

#include "support/pdf_probe.h"

#include <QString>
#include <QStringList>

#include <unistd.h>

namespace pdv::test {

inline const QStringList& filas_de_teste()
{
    static const QStringList filas{QStringLiteral("PDV_PDF"), QStringLiteral("PDV_ROLO"), QStringLiteral("PDV_ROLO58"),
        QStringLiteral("PDV_RECUSA"), QStringLiteral("PDV_PAUSADA")};
    return filas;
}

// Empty when every test queue exists (and the tests run as root, who reads the queues' output);
// else why the printing tests are skipped, the same text for all of them.
inline QString motivo_sem_filas()
{
    static const QString motivo = [] {
        const QString sem = QStringLiteral("Impressão real não testada: as filas de teste de "
                                           "scripts/pre-test.d/cups.sh não existem (%1).");
        if (geteuid() != 0)
            return sem.arg(QStringLiteral("precisa de root"));
        for (const QString& fila : filas_de_teste()) {
            bool ok = false;
            run_tool(QStringLiteral("lpstat"), {QStringLiteral("-p"), fila}, &ok);
            if (!ok)
                return sem.arg(QStringLiteral("falta ") + fila);
        }
        return QString();
    }();
    return motivo;
}

} // namespace pdv::test
