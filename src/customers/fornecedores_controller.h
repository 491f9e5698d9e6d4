// Suppliers screen: supplier records, search by their data or by a product they supply, and the
// link from each product to its supplier. Works on the station's own database file, on the
// calling (GUI) thread.
#pragma once

#include "database/database.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

namespace pdv {

class FornecedoresController : public QObject {
    Q_OBJECT

public:
    explicit FornecedoresController(QObject* parent = nullptr);
    // Explicit database file (tests).
    explicit FornecedoresController(const QString& db_path, QObject* parent = nullptr);

    Database& database() { return *db; }

signals:
    void listaAtualizada(const QVariantList& lista);
    void produtosAssociadosCarregados(const QVariantList& lista);
    void operacaoConcluida(bool sucesso, const QString& mensagem);
    // Products offered for linking (buscar_produtos_vinculo).
    void produtosParaVinculoCarregados(const QVariantList& lista);
    // The result of vincular_produto, as the user should read it.
    void vinculoConcluido(bool sucesso, const QString& mensagem);

public slots:
    void buscar_fornecedores(const QString& termo = QString(), const QString& tipo_filtro = QStringLiteral("dados"));
    void salvar_fornecedor(const QString& nome, const QString& razao, const QString& cnpj, const QString& tel,
        const QString& email, const QString& contato, const QString& end, const QString& cid, const QString& obs,
        int id_atual);
    void excluir_fornecedor(int f_id);
    void carregar_produtos_associados(int f_id);
    void vincular_produto(int produto_id, int fornecedor_id);
    // Products whose name or barcode contains the term (at most 50), with their current supplier,
    // so the screen can link or unlink them.
    void buscar_produtos_vinculo(const QString& termo);

private:
    std::unique_ptr<Database> db;
};

} // namespace pdv
