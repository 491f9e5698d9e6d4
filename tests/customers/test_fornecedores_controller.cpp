// Supplier records, both search modes, product links and the refused deletion.
#include "customers/fornecedores_controller.h"
#include "database/connection.h"
#include "support/test_support.h"

#include <QSignalSpy>

using namespace pdv;

// One long scenario on a single temporary database: save, refuse, link, search, then delete. Each
// stage uses the rows left by the one before, so the order of calls matters. Three spies record
// the controller's signals, and the checks read the newest emission of each.
class TestFornecedoresController : public QObject {
    Q_OBJECT

private slots:
    void records_search_links_and_deletion()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("loja.db");
        FornecedoresController con(path);
        QSignalSpy res(&con, &FornecedoresController::operacaoConcluida);
        QSignalSpy lista(&con, &FornecedoresController::listaAtualizada);
        QSignalSpy produtos(&con, &FornecedoresController::produtosAssociadosCarregados);

        // The last argument is the record id, and 0 asks for a new supplier. An empty trade name
        // is refused before anything is listed again, so the list signal stays silent.
        con.salvar_fornecedor("", "", "", "", "", "", "", "", "", 0);
        QCOMPARE(res.takeLast().at(1).toString(), QString("O Nome Fantasia é obrigatório."));
        QCOMPARE(lista.size(), 0);
        con.salvar_fornecedor(
            "Distribuidora Sol", "Sol LTDA", "12.345/0001-00", "1199", "sol@x.com", "Rui", "Rua A", "Campinas", "", 0);
        QCOMPARE(res.last().at(0).toBool(), true);
        QCOMPARE(res.takeLast().at(1).toString(), QString("Fornecedor cadastrado com sucesso!"));
        con.salvar_fornecedor("Atacado 100%", "", "", "", "", "", "", "", "", 0);
        QCOMPARE(lista.last().at(0).toList().size(), 2);
        // The list comes sorted by name: "Atacado 100%" was saved second but stands first, which
        // puts Sol at index 1.
        QCOMPARE(lista.last().at(0).toList().at(0).toMap().value("nome").toString(), QString("Atacado 100%"));
        const QVariantMap sol = lista.last().at(0).toList().at(1).toMap();
        QCOMPARE(sol.value("razao").toString(), QString("Sol LTDA"));
        QCOMPARE(sol.keys().size(), 10);
        const int sol_id = sol.value("id").toInt();

        // A non-zero id means an update, and no supplier has id 999.
        con.salvar_fornecedor("Nada", "", "", "", "", "", "", "", "", 999);
        QCOMPARE(res.takeLast().at(1).toString(), QString("Fornecedor não encontrado."));

        {
            // The scope closes this second connection before the controller writes to the same
            // file again. The NULL cost, the NULL barcode and the inactive product 2 are the edge
            // cases read back below.
            Connection c(path.toStdString());
            c.execute("INSERT INTO produtos (id, nome, codigo_barras, preco, custo, ativo) VALUES "
                      "(1, 'Arroz Tipo 1', '789100', 20, NULL, 1), (2, 'Sabão', NULL, 5, 2, 0)");
            c.commit();
        }
        con.vincular_produto(1, sol_id);
        con.vincular_produto(2, sol_id);
        con.vincular_produto(2, 999); // unknown supplier: nothing changes
        con.carregar_produtos_associados(sol_id);
        const QVariantList vinc = produtos.last().at(0).toList();
        QCOMPARE(vinc.size(), 2);
        // A NULL cost arrives as 0.0, and a NULL barcode as an empty string.
        QCOMPARE(vinc.at(0).toMap().value("custo").toDouble(), 0.0);
        QCOMPARE(vinc.at(1).toMap().value("cod").toString(), QString(""));

        lista.clear();
        // "7891" is only part of the barcode 789100, and the supplier is reached through its
        // linked product.
        con.buscar_fornecedores("7891", "produto");
        QCOMPARE(lista.last().at(0).toList().size(), 1);
        con.buscar_fornecedores("a", "produto"); // both products match: listed once
        QCOMPARE(lista.last().at(0).toList().size(), 1);
        // The percent sign is taken literally: it finds only "Atacado 100%", where a wildcard
        // would find both suppliers.
        con.buscar_fornecedores("%", "dados");
        QCOMPARE(lista.last().at(0).toList().size(), 1);
        // The city is not among the fields searched in this mode.
        con.buscar_fornecedores("Campinas", "dados");
        QCOMPARE(lista.last().at(0).toList().size(), 0);
        // The mode is matched by exact case, so "Produto" falls back to the supplier's own data
        // and finds the contact Rui.
        con.buscar_fornecedores("Rui", "Produto");
        QCOMPARE(lista.last().at(0).toList().size(), 1);

        lista.clear();
        con.excluir_fornecedor(sol_id);
        QCOMPARE(res.last().at(0).toBool(), false);
        QCOMPARE(res.takeLast().at(1).toString(),
            QString("Não é possível excluir: Existem produtos vinculados a este fornecedor. Desvincule-os primeiro."));
        QCOMPARE(lista.size(), 0);
        // Both 0 and -1 unlink by storing NULL, which the deletion below depends on.
        con.vincular_produto(1, 0);
        con.vincular_produto(2, -1);
        Connection c(path.toStdString());
        QCOMPARE(c.scalar("SELECT COUNT(*) FROM produtos WHERE fornecedor_id IS NULL").as_int(), 2LL);
        c.close();
        con.excluir_fornecedor(sol_id);
        QCOMPARE(res.takeLast().at(1).toString(), QString("Fornecedor removido."));
        QCOMPARE(lista.last().at(0).toList().size(), 1);
        con.excluir_fornecedor(sol_id);
        QCOMPARE(res.takeLast().at(1).toString(), QString("Fornecedor não encontrado."));

        QSignalSpy busca(&con, &FornecedoresController::produtosParaVinculoCarregados);
        // The product search ignores case, and it still finds product 1 after its link is gone.
        con.buscar_produtos_vinculo("arroz");
        QCOMPARE(busca.last().at(0).toList().size(), 1);
        QCOMPARE(busca.last().at(0).toList().at(0).toMap().value("id").toInt(), 1);
    }
};

PDV_TEST_MAIN(TestFornecedoresController)
#include "test_fornecedores_controller.moc"
