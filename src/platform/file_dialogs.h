// The interface's file dialogs: Qt Widgets' QFileDialog (the application is a QApplication),
// opened from QML through the context object `dialogoArquivo`. Saving has a file name field,
// starts at the suggested folder and name, follows the chosen filter's suffix and asks before it
// overwrites a file. A chosen location comes back as a local-file URL, as the controllers expect;
// a cancelled dialog gives an empty text. Tests drive the real dialog through `ao_mostrar`, or
// replace it whole through `executor`.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QCoreApplication;
class QFileDialog;

namespace pdv {

struct PedidoArquivo {
    enum class Modo { Abrir, Salvar, Pasta };
    Modo modo = Modo::Abrir;
    QString titulo;
    QString pasta; // the folder the dialog starts in (path or file URL); empty: the last one used
    QString nome; // the suggested file name (Salvar)
    QStringList filtros; // "PDF (*.pdf)", ...
    QString sufixo; // appended when the typed name has none and the filter names none
};

class FileDialogs : public QObject {
    Q_OBJECT
public:
    explicit FileDialogs(QObject* parent = nullptr);

    // Keys of `pedido`: modo ("abrir", "salvar" or "pasta"), titulo, pasta, nome, filtros, sufixo.
    // Blocks in the dialog; the chosen file or folder as a local-file URL, empty when cancelled.
    Q_INVOKABLE QString escolher(const QVariantMap& pedido);
    QString escolher(const PedidoArquivo& pedido);

    // The folder a dialog starts in when the request names none.
    QString ultima_pasta() const { return ultima_pasta_; }

    // Seams: `executor` answers every request instead of a dialog (the chosen path, or empty);
    // `ao_mostrar` gets the real dialog as soon as it is shown, to drive it.
    std::function<QString(const PedidoArquivo&)> executor;
    std::function<void(QFileDialog&)> ao_mostrar;

private:
    QString executar_dialogo(const PedidoArquivo& pedido, const QString& pasta);

    QString ultima_pasta_;
};

// The request a QML map describes (keys as for FileDialogs::escolher).
PedidoArquivo pedido_de_mapa(const QVariantMap& mapa);

// Loads Qt's own texts (dialog buttons, labels, questions) in Brazilian Portuguese from Qt's
// translations folder and installs them on `app`; false when they are not there.
bool instalar_traducoes_qt(QCoreApplication& app);

} // namespace pdv
