/*
 * Publishes the application's objects to QML by name. One list pairs each name with its object:
 * registration walks it with the real objects, and the description walks it with an empty set just
 * for the names, so both cover the same entries in the same order. The image provider stays
 * outside the list because the engine takes it by another call.
 */
#include "startup/context_objects.h"

#include "core/row_model.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>
#include <QtQml>

namespace pdv {

QList<QPair<QString, QObject*>> context_object_list(const ContextObjects& o)
{
    return {
        {QStringLiteral("logService"), o.logService},
        {QStringLiteral("conBoot"), o.conBoot},
        {QStringLiteral("conScanner"), o.conScanner},
        {QStringLiteral("netClient"), o.netClient},
        {QStringLiteral("netServer"), o.netServer},
        {QStringLiteral("principalEventBus"), o.principalEventBus},
        {QStringLiteral("conLogin"), o.conLogin},
        {QStringLiteral("conPDV"), o.conPDV},
        {QStringLiteral("conEstoque"), o.conEstoque},
        {QStringLiteral("conHistorico"), o.conHistorico},
        {QStringLiteral("conRelatorios"), o.conRelatorios},
        {QStringLiteral("conSettings"), o.conSettings},
        {QStringLiteral("conClientes"), o.conClientes},
        {QStringLiteral("conFornecedores"), o.conFornecedores},
        {QStringLiteral("conTermos"), o.conTermos},
        {QStringLiteral("dialogoArquivo"), o.dialogoArquivo},
        {QStringLiteral("impressorasComprovante"), o.impressorasComprovante},
    };
}

void register_qml_types()
{
    // A function-local static is initialised once per process, even with concurrent callers, so a
    // second engine does not register the type again.
    static const bool once = [] {
        qmlRegisterType<RowModel>("Pdv", 1, 0, "RowModel");
        return true;
    }();
    (void)once;
}

void register_context_objects(QQmlEngine& engine, const ContextObjects& objects)
{
    register_qml_types();
    QQmlContext* ctx = engine.rootContext();
    // Null objects are published too; skipping them would turn the name into a reference error in
    // QML.
    for (const auto& [nome, objeto] : context_object_list(objects))
        ctx->setContextProperty(nome, QVariant::fromValue<QObject*>(objeto));
    if (objects.produto)
        engine.addImageProvider(QStringLiteral("produto"), objects.produto);
}

QString describe_context_objects(QQmlEngine& engine)
{
    QStringList estado;
    QQmlContext* ctx = engine.rootContext();
    // The empty set supplies names only; the objects come from the engine. A name never registered
    // gives an invalid QVariant and so reads as nulo, as in "conBoot=objeto netServer=nulo".
    for (const auto& par : context_object_list({})) {
        const QObject* o = ctx->contextProperty(par.first).value<QObject*>();
        estado << par.first + QLatin1Char('=') + (o ? QStringLiteral("objeto") : QStringLiteral("nulo"));
    }
    return estado.join(QLatin1Char(' '));
}

} // namespace pdv
