// A small shop database for the reports tests, built by the real schema code and filled with
// INSERTs, and a reports controller on it with a fixed clock (Sunday 10/03/2024 14:05:30), an
// output folder of its own and a recording file opener.
#pragma once

#include "database/connection.h"
#include "database/database.h"
#include "reports/relatorios_controller.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace pdv::test {

inline QDateTime relogio_fixo()
{
    return QDateTime(QDate(2024, 3, 10), QTime(14, 5, 30));
}

// Users: 1 "Ana Admin", 2 "Olga Operadora"; sales of a removed operator (id 99) and of none.
// Customers: 1 Maria (-50, debts due 01/03 and 09/03), 2 João (-0.01, overdue debt), 3 Ana Vence
// Hoje (-20, debt due today), 4 "=SOMA(1;2)" (-30), 5 Carlos (0, overdue debt).
// Products: 1 Arroz 10 un (at the limit), 2 Feijao 2.5 un, 3 Corte (service), 4 Sal -1 un,
// 5 "Oleo; Soja" 3 un. Sales: today 09:10 (Maria, Ana Admin, 30), 09:50 (no customer, removed
// operator, 16, discount 1.5), 11:00 cancelled (Maria, 100); Wed 06/03 20:30 (customer 4, no
// operator, 14); 15/01 10:00 (João, Olga, 50); 31/12/2023 23:59:59 (7).
// Cash sessions: 1 today 08:00-18:00 (100 / 90 / 100), 2 opened 09/03 23:59:59 by the removed
// user and still open, 3 on 01/02; movements of sessions 1 and 2, and of session 3.
inline void preencher_loja(const QString& path)
{
    Database db(path);
    Connection c(path.toStdString());
    c.execute_script(R"(
        INSERT INTO usuarios (id, nome, usuario, senha, funcao) VALUES
            (1, 'Ana Admin', 'ana', 'x', 'ADMIN'), (2, 'Olga Operadora', 'olga', 'x', 'OPERADOR');
        INSERT INTO fornecedores (id, nome_fantasia, razao_social, cnpj, telefone, email, contato_nome, cidade) VALUES
            (1, 'Distribuidora Sul', NULL, NULL, '', NULL, NULL, NULL),
            (2, 'Atacado Norte', 'Norte LTDA', '12.345/0001-99', '(11) 5555-0000', 'contato@norte.com', 'Pedro', 'Campinas');
        INSERT INTO produtos (id, nome, codigo_barras, preco, estoque, custo, tipo, fornecedor_id) VALUES
            (1, 'Arroz', '789', 5.0, 10, 3.0, 'PRODUTO', 1),
            (2, 'Feijao', NULL, 8.0, 2.5, 4.0, 'PRODUTO', 1),
            (3, 'Corte', NULL, 30.0, 0, 0, 'SERVICO', 2),
            (4, 'Sal', NULL, 2.0, -1, 1.0, 'PRODUTO', 2),
            (5, 'Oleo; Soja', NULL, 7.0, 3, 2.0, 'PRODUTO', 2);
        INSERT INTO clientes (id, nome, cpf, telefone, saldo) VALUES
            (1, 'Maria Souza', '111', '9999', -50.0),
            (2, 'João Lima', '222', NULL, -0.01),
            (3, 'Ana Vence Hoje', NULL, '', -20.0),
            (4, '=SOMA(1;2)', '444', NULL, -30.0),
            (5, 'Carlos', '555', NULL, 0.0);
        INSERT INTO historico_financeiro (cliente_id, tipo, valor, descricao, data_vencimento) VALUES
            (1, 'DEBITO', 30.0, 'Venda 9', '2024-03-09'),
            (1, 'DEBITO', 20.0, 'Venda 7', '2024-03-01'),
            (1, 'CREDITO', 5.0, 'Pagamento', NULL),
            (2, 'DEBITO', 10.0, 'Venda 5', '2024-02-01'),
            (3, 'DEBITO', 20.0, 'Venda 4', '2024-03-10'),
            (5, 'DEBITO', 15.0, 'Venda 3', '2024-01-10');
        INSERT INTO vendas (id, data_venda, total, desconto, cliente_id, operador_id, status) VALUES
            (1, '2024-03-10 09:10:00', 30.0, 0.0, 1, 1, 'CONCLUIDA'),
            (2, '2024-03-10 09:50:00', 16.0, 1.5, NULL, 99, 'CONCLUIDA'),
            (3, '2024-03-10 11:00:00', 100.0, 0.0, 1, 1, 'CANCELADA'),
            (4, '2024-03-06 20:30:00', 14.0, 0.0, 4, NULL, 'CONCLUIDA'),
            (5, '2024-01-15 10:00:00', 50.0, 0.0, 2, 2, 'CONCLUIDA'),
            (6, '2023-12-31 23:59:59', 7.0, 0.0, NULL, 1, 'CONCLUIDA');
        INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) VALUES
            (1, 1, 2, 5.0, 10.0), (1, 2, 2.5, 8.0, 20.0),
            (2, 2, 2, 8.0, 16.0),
            (3, 1, 20, 5.0, 100.0),
            (4, 5, 2, 7.0, 14.0),
            (5, 1, 10, 5.0, 50.0),
            (6, 4, 3.5, 2.0, 7.0);
        INSERT INTO pagamentos (venda_id, tipo, valor) VALUES
            (1, 'Dinheiro', 30.0), (2, 'Pix', 16.0), (3, 'Dinheiro', 100.0), (4, 'Cartão', 14.0),
            (5, 'Dinheiro', 50.0), (6, 'Dinheiro', 7.0);
        INSERT INTO caixa_sessoes (id, data_abertura, data_fechamento, valor_inicial, valor_final_informado,
                                   valor_sistema_calculado, status, operador_abertura_id, operador_fechamento_id) VALUES
            (1, '2024-03-10 08:00:00', '2024-03-10 18:00:00', 100.0, 100.0, 90.0, 'FECHADO', 1, 2),
            (2, '2024-03-09 23:59:59', NULL, 50.0, 0.0, 0.0, 'ABERTO', 99, NULL),
            (3, '2024-02-01 08:00:00', '2024-02-01 18:00:00', 10.0, 95.0, 100.0, 'FECHADO', 1, 1);
        INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor, motivo, data_movimentacao, usuario_autorizou_id) VALUES
            (1, 'SANGRIA', 20.0, 'Troco; banco', '2024-03-10 10:00:00', 1),
            (2, 'SUPRIMENTO', 30.0, NULL, '2024-03-10 09:00:00', 99),
            (3, 'SANGRIA', 5.0, 'Fora', '2024-03-10 09:30:00', 1);
    )");
    c.commit();
    c.close();
}

// The texts of a real shop on top of preencher_loja: names of people, products and suppliers
// of 30 to 70 characters with accents, a 32-character operator, withdrawal reasons of 100
// characters, "São José dos Campos", 13-digit barcodes, weighed goods and five-digit amounts,
// all inside the period 09/03/2024 to 10/03/2024.
inline void preencher_loja_realista(const QString& path)
{
    preencher_loja(path);
    Connection c(path.toStdString());
    c.execute_script(R"(
        INSERT INTO usuarios (id, nome, usuario, senha, funcao) VALUES
            (3, 'Francisco de Assis Albuquerque J', 'chico', 'x', 'OPERADOR'),
            (4, 'Maria Aparecida Conceição Ramos', 'cida', 'x', 'ADMIN');
        INSERT INTO fornecedores (id, nome_fantasia, contato_nome, telefone, cnpj, cidade) VALUES
            (3, 'Distribuidora de Alimentos Vale do Paraíba Ltda', 'Sebastião Gonçalves Figueiredo',
             '(12) 99876-5432', '12.345.678/0001-90', 'São José dos Campos'),
            (4, 'Comercial Atacadista Irmãos Bittencourt', 'Ângela Cristina Vasconcelos',
             '(11) 3456-7890', '98.765.432/0001-10', 'Mogi das Cruzes');
        INSERT INTO produtos (id, nome, codigo_barras, preco, estoque, custo, tipo, unidade) VALUES
            (6, 'Sabão em Pó Concentrado Lavanda e Flores do Campo Edição Especial de Verão Embalagem Econômica 1,6 kg', '7891000100011',
             24.9, 1234, 15.0, 'PRODUTO', 'UN'),
            (7, 'Queijo Minas Padrão Fatiado Artesanal da Serra da Mantiqueira', '7891000100028',
             59.9, 12.345, 38.0, 'PRODUTO', 'KG'),
            (8, 'Televisor Inteligente de Oitenta e Cinco Polegadas com Resolução Ultra', '7891000100035',
             9999.99, 7, 7000.0, 'PRODUTO', 'UN');
        INSERT INTO clientes (id, nome, cpf, telefone, saldo) VALUES
            (6, 'José Antônio Albuquerque de Vasconcelos Figueiredo', '666', NULL, -12345.67),
            (7, 'Maria Conceição Nogueira Bittencourt da Silva Ramos de Albuquerque Figueiredo', '777', NULL, -1500.0);
        INSERT INTO historico_financeiro (cliente_id, tipo, valor, descricao, data_vencimento) VALUES
            (6, 'DEBITO', 12345.67, 'Venda 20', '2024-02-15'),
            (7, 'DEBITO', 1500.0, 'Venda 21', '2024-03-05');
        INSERT INTO vendas (id, data_venda, total, desconto, cliente_id, operador_id, status) VALUES
            (20, '2024-03-10 10:20:00', 19999.98, 0.0, 6, 3, 'CONCLUIDA'),
            (21, '2024-03-09 16:45:00', 739.45, 0.0, 7, 3, 'CONCLUIDA'),
            (22, '2024-03-09 17:00:00', 12.5, 0.0, 7, 3, 'CANCELADA');
        INSERT INTO itens_venda (venda_id, produto_id, quantidade, preco_unitario, subtotal) VALUES
            (20, 8, 2, 9999.99, 19999.98),
            (21, 7, 12.345, 59.9, 739.47),
            (21, 6, 0.001, 24.9, -0.02);
        INSERT INTO caixa_sessoes (id, data_abertura, data_fechamento, valor_inicial, valor_final_informado,
                                   valor_sistema_calculado, status, operador_abertura_id, operador_fechamento_id) VALUES
            (4, '2024-03-10 07:30:00', '2024-03-10 19:00:00', 200.0, 21234.56, 21240.0, 'FECHADO', 3, 3);
        INSERT INTO caixa_movimentacoes (sessao_id, tipo, valor, motivo, data_movimentacao, usuario_autorizou_id) VALUES
            (4, 'SANGRIA', 15000.0,
             'Recolhimento de valores para depósito no banco da esquina, conferido pela gerência e pelo caixa hoje',
             '2024-03-10 12:00:00', 4),
            (4, 'SUPRIMENTO', 250.0,
             'Reforço de troco em moedas e cédulas pequenas para o movimento do fim de semana de promoção geral!!!',
             '2024-03-10 13:15:00', 3);
    )");
    c.commit();
    c.close();
}

struct Loja {
    QTemporaryDir dir;
    QString db_path;
    QString saida;
    QStringList abertos;
    QString logo; // the picture on the report PDFs; empty: none
    std::unique_ptr<RelatoriosController> con;

    enum class Dados { Nenhum, Teste, Realista };
    explicit Loja(bool preencher = true)
        : Loja(preencher ? Dados::Teste : Dados::Nenhum)
    {
    }
    explicit Loja(Dados dados)
    {
        db_path = dir.filePath(QStringLiteral("loja.db"));
        saida = dir.filePath(QStringLiteral("Documentos"));
        QDir().mkpath(saida);
        if (dados == Dados::Teste)
            preencher_loja(db_path);
        else if (dados == Dados::Realista)
            preencher_loja_realista(db_path);
        RelatoriosController::Options o;
        o.db_path = db_path;
        o.relogio = relogio_fixo;
        o.pasta_saida = [this] { return saida; };
        o.abrir_arquivo = [this](const QString& p) { abertos << p; };
        o.logo = [this] { return logo; };
        con = std::make_unique<RelatoriosController>(o);
    }
};

} // namespace pdv::test
