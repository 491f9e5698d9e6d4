/*
 * Turns a request for a file or folder into a blocking dialog and the answer into URL text.
 * Requests from QML arrive as a map and are converted first; both forms then meet in the escolher
 * overload that takes a PedidoArquivo. That one settles the starting folder, asks the executor or
 * the real dialog, and remembers where the choice was made for the next request. Apart from this,
 * instalar_traducoes_qt gives Qt's own dialog texts in Portuguese.
 */
#include "platform/file_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWindow>

namespace pdv {
namespace {

QString caminho_local(const QString& local)
{
    if (local.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(local).toLocalFile();
    return local;
}

// The suffix of a filter's first pattern ("PDF (*.pdf)" -> "pdf"), empty for "*" or "*.*".
QString sufixo_do_filtro(const QString& filtro)
{
    // The first match in the text wins, so "Imagens (*.png *.jpg)" gives "png". The capture stops
    // at the next dot: "*.tar.gz" gives "tar".
    static const QRegularExpression padrao(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    const QRegularExpressionMatch m = padrao.match(filtro);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

PedidoArquivo pedido_de_mapa(const QVariantMap& mapa)
{
    PedidoArquivo p;
    const QString modo = mapa.value(QStringLiteral("modo")).toString();
    // Any other text, or a missing key, leaves the mode at Abrir; the other missing keys become
    // empty values.
    if (modo == QLatin1String("salvar"))
        p.modo = PedidoArquivo::Modo::Salvar;
    else if (modo == QLatin1String("pasta"))
        p.modo = PedidoArquivo::Modo::Pasta;
    p.titulo = mapa.value(QStringLiteral("titulo")).toString();
    p.pasta = mapa.value(QStringLiteral("pasta")).toString();
    p.nome = mapa.value(QStringLiteral("nome")).toString();
    p.filtros = mapa.value(QStringLiteral("filtros")).toStringList();
    p.sufixo = mapa.value(QStringLiteral("sufixo")).toString();
    return p;
}

FileDialogs::FileDialogs(QObject* parent)
    : QObject(parent)
{
    ultima_pasta_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder may be unknown or not yet created, so the home folder stands in for it.
    if (ultima_pasta_.isEmpty() || !QDir(ultima_pasta_).exists())
        ultima_pasta_ = QDir::homePath();
}

QString FileDialogs::escolher(const QVariantMap& pedido)
{
    return escolher(pedido_de_mapa(pedido));
}

QString FileDialogs::escolher(const PedidoArquivo& pedido)
{
    QString pasta = caminho_local(pedido.pasta);
    // A requested folder that no longer exists is treated like an empty one.
    if (pasta.isEmpty() || !QDir(pasta).exists())
        pasta = ultima_pasta_;
    // The executor gets the request as it was made, without the starting folder resolved above.
    const QString escolhido = executor ? executor(pedido) : executar_dialogo(pedido, pasta);
    // Returning here keeps the remembered folder unchanged after a cancelled dialog.
    if (escolhido.isEmpty())
        return QString();
    const QFileInfo info(escolhido);
    // Choosing the folder /a/b remembers /a/b itself; choosing the file /a/b/c.pdf remembers its
    // parent, also /a/b.
    ultima_pasta_ = pedido.modo == PedidoArquivo::Modo::Pasta ? info.absoluteFilePath() : info.absolutePath();
    return QUrl::fromLocalFile(escolhido).toString();
}

QString FileDialogs::executar_dialogo(const PedidoArquivo& pedido, const QString& pasta)
{
    QFileDialog dialogo(nullptr, pedido.titulo, pasta);
    dialogo.setWindowModality(Qt::ApplicationModal);
    // A native dialog would have no Qt widgets for the callback to drive.
    if (ao_mostrar)
        dialogo.setOption(QFileDialog::DontUseNativeDialog);
    switch (pedido.modo) {
    case PedidoArquivo::Modo::Abrir:
        dialogo.setAcceptMode(QFileDialog::AcceptOpen);
        dialogo.setFileMode(QFileDialog::ExistingFile);
        break;
    case PedidoArquivo::Modo::Salvar:
        dialogo.setAcceptMode(QFileDialog::AcceptSave);
        dialogo.setFileMode(QFileDialog::AnyFile);
        break;
    case PedidoArquivo::Modo::Pasta:
        dialogo.setAcceptMode(QFileDialog::AcceptOpen);
        dialogo.setFileMode(QFileDialog::Directory);
        dialogo.setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    if (!pedido.filtros.isEmpty() && pedido.modo != PedidoArquivo::Modo::Pasta) {
        dialogo.setNameFilters(pedido.filtros);
        const QString primeiro = sufixo_do_filtro(pedido.filtros.first());
        dialogo.setDefaultSuffix(primeiro.isEmpty() ? pedido.sufixo : primeiro);
        // A typed name without a suffix takes the suffix of the filter chosen.
        QObject::connect(&dialogo, &QFileDialog::filterSelected, &dialogo, [&dialogo, &pedido](const QString& f) {
            // The lambda holds references to the dialog and the request; both last through exec,
            // which blocks inside this function.
            const QString s = sufixo_do_filtro(f);
            dialogo.setDefaultSuffix(s.isEmpty() ? pedido.sufixo : s);
        });
    } else {
        dialogo.setDefaultSuffix(pedido.sufixo);
    }
    if (pedido.modo == PedidoArquivo::Modo::Salvar && !pedido.nome.isEmpty())
        dialogo.selectFile(QDir(pasta).filePath(pedido.nome));

    // Above the interface's window, which is not a widget.
    dialogo.winId();
    // windowHandle() is null until the native window exists, which is what the winId() call above
    // brings about. Without a focused window the dialog simply has no transient parent.
    if (QWindow* janela = QGuiApplication::focusWindow(); janela && dialogo.windowHandle())
        dialogo.windowHandle()->setTransientParent(janela);
    // The zero timer fires only once exec runs its event loop, so the callback is queued before
    // the blocking call.
    if (ao_mostrar)
        QTimer::singleShot(0, &dialogo, [this, &dialogo] { ao_mostrar(dialogo); });
    if (dialogo.exec() != QDialog::Accepted)
        return QString();
    // value(0) gives an empty text if the list is empty, which the caller reads as cancelled.
    return dialogo.selectedFiles().value(0);
}

bool instalar_traducoes_qt(QCoreApplication& app)
{
    const QLocale pt_br(QLocale::Portuguese, QLocale::Brazil);
    // Qt's own folder is tried first, then a translations folder beside the executable.
    QStringList pastas{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    // installTranslator does not take ownership, so the application is made the parent to keep the
    // translator alive while it is in use.
    auto* tradutor = new QTranslator(&app);
    for (const QString& pasta : pastas) {
        // The lookup starts at names like qtbase_pt_BR and falls back to less specific ones such
        // as qtbase_pt.
        if (tradutor->load(pt_br, QStringLiteral("qtbase"), QStringLiteral("_"), pasta)) {
            QCoreApplication::installTranslator(tradutor);
            return true;
        }
    }
    // Nothing was loaded, so the translator is removed now and does not linger as a child of the
    // application.
    delete tradutor;
    return false;
}

} // namespace pdv
