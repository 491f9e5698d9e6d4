// Every object the interface sees by name, in one fixed order, shared by the application's
// start-up and the interface tests. A screen whose controller is absent sees null.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QObject;
class QQmlEngine;
class QQmlImageProviderBase;

namespace pdv {

struct ContextObjects {
    QObject* logService = nullptr;
    QObject* conBoot = nullptr;
    QObject* conScanner = nullptr;
    QObject* netClient = nullptr;
    QObject* netServer = nullptr;
    QObject* principalEventBus = nullptr;
    QObject* conLogin = nullptr;
    QObject* conPDV = nullptr;
    QObject* conEstoque = nullptr;
    QObject* conHistorico = nullptr;
    QObject* conRelatorios = nullptr;
    QObject* conSettings = nullptr;
    QObject* conClientes = nullptr;
    QObject* conFornecedores = nullptr;
    QObject* conTermos = nullptr;
    QObject* dialogoArquivo = nullptr; // the file dialogs (platform/file_dialogs.h)
    QObject* impressorasComprovante = nullptr; // receipt printers (documents/receipt_printers.h)
    // The picture provider "produto"; the engine takes ownership when it is registered.
    QQmlImageProviderBase* produto = nullptr;
};

// Name and object of each context object, in their fixed order.
QList<QPair<QString, QObject*>> context_object_list(const ContextObjects& objects);

// Registers the interface's own types (RowModel) once per process.
void register_qml_types();

// Registers the QML types, every context object and the picture provider with `engine`.
void register_context_objects(QQmlEngine& engine, const ContextObjects& objects);

// "name=objeto name=nulo ..." of every context object, as the engine's root context holds them.
QString describe_context_objects(QQmlEngine& engine);

} // namespace pdv
