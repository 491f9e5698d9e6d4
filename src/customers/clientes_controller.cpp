#include "customers/clientes_controller.h"

#include "core/console.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/values.h"
#include "customers/clientes_pdf.h"
#include "database/connection.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace pdv {
namespace {

constexpr const char* kColunasLista = "id, nome, cpf, telefone, saldo, observacoes, limite, porcentagem_crediario, "
                                      "tabela_personalizada_ativa";
constexpr const char* kColunasPdv = "id, nome, saldo, cpf, limite, porcentagem_crediario, tabela_personalizada_ativa";

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string ss(const QString& s)
{
    return s.toStdString();
}

QVariant var(const Value& v)
{
    if (v.is_int())
        return QVariant::fromValue(static_cast<qlonglong>(v.as_int()));
    if (v.is_real())
        return QVariant(v.as_real());
    if (v.is_text())
        return QVariant(qs(v.as_text()));
    return QVariant();
}

QString texto_ou_vazio(const Value& v)
{
    return v.is_null() ? QString() : qs(v.as_text());
}

double real_ou_zero(const Value& v)
{
    return v.is_null() ? 0.0 : v.as_real();
}

bool verdadeiro(const Value& v)
{
    if (v.is_null())
        return false;
    if (v.is_text())
        return !v.as_text().empty() && v.as_text() != "0";
    return v.as_real() != 0.0;
}

// A LIKE operand that matches `texto` literally (used with ESCAPE '\').
std::string literal_like(const QString& texto)
{
    std::string out;
    for (const char c : texto.toStdString()) {
        if (c == '\\' || c == '%' || c == '_')
            out += '\\';
        out += c;
    }
    return out;
}

std::string contem_like(const QString& texto)
{
    return "%" + literal_like(texto) + "%";
}

QVariantMap registro_lista(const Row& r)
{
    QVariantMap m;
    m.insert(QStringLiteral("id"), var(r[0]));
    m.insert(QStringLiteral("nome"), var(r[1]));
    m.insert(QStringLiteral("cpf"), texto_ou_vazio(r[2]));
    m.insert(QStringLiteral("telefone"), texto_ou_vazio(r[3]));
    m.insert(QStringLiteral("saldo"), var(r[4]));
    m.insert(QStringLiteral("observacoes"), texto_ou_vazio(r[5]));
    m.insert(QStringLiteral("limite"), real_ou_zero(r[6]));
    m.insert(QStringLiteral("porcentagem_crediario"), real_ou_zero(r[7]));
    m.insert(QStringLiteral("tabela_personalizada_ativa"), verdadeiro(r[8]));
    return m;
}

QVariantMap registro_pdv(const Row& r)
{
    QVariantMap m;
    m.insert(QStringLiteral("id"), var(r[0]));
    m.insert(QStringLiteral("nome"), var(r[1]));
    m.insert(QStringLiteral("saldo"), var(r[2]));
    m.insert(QStringLiteral("cpf"), var(r[3]));
    m.insert(QStringLiteral("limite"), var(r[4]));
    m.insert(QStringLiteral("porcentagem_crediario"), real_ou_zero(r[5]));
    m.insert(QStringLiteral("tabela_personalizada_ativa"), verdadeiro(r[6]));
    return m;
}

// A typed due date, "d/m/yyyy" (day and month of one or two digits), as "yyyy-MM-dd"; null when
// left empty; std::nullopt when it is no date.
std::optional<Value> vencimento_digitado(const QString& texto)
{
    const QString t = texto.trimmed();
    if (t.isEmpty())
        return Value();
    static const QRegularExpression re(QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4})$)"));
    const auto m = re.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    if (!d.isValid())
        return std::nullopt;
    return Value(d.toString(QStringLiteral("yyyy-MM-dd")).toStdString());
}

const QString kMsgValorPositivo = QStringLiteral("O valor deve ser maior que zero.");
const QString kMsgValorInvalido = QStringLiteral("Valor inválido: informe um número maior que zero.");
const QString kMsgDataInvalida =
    QStringLiteral("Data de vencimento inválida: use DD/MM/AAAA com uma data que exista (ex.: 05/03/2025).");
const QString kMsgClienteNaoEncontrado = QStringLiteral("Cliente não encontrado.");

// Amount rounded to cents, or the refusal message.
std::optional<double> valor_monetario(double valor, QString& erro)
{
    if (!std::isfinite(valor)) {
        erro = kMsgValorInvalido;
        return std::nullopt;
    }
    const double v = round2(valor);
    if (!(v > 0)) {
        erro = kMsgValorPositivo;
        return std::nullopt;
    }
    return v;
}

// Period condition of the ledger queries, with its parameters appended.
std::string condicao_periodo(const QString& filtro, int ano, int mes, Params& params)
{
    if (filtro == QStringLiteral("ANUAL")) {
        params.emplace_back(std::to_string(ano));
        return " AND strftime('%Y', data_movimentacao) = ?";
    }
    if (filtro == QStringLiteral("MENSAL")) {
        params.emplace_back(std::to_string(ano));
        params.emplace_back(QStringLiteral("%1").arg(mes, 2, 10, QLatin1Char('0')).toStdString());
        return " AND strftime('%Y', data_movimentacao) = ? AND strftime('%m', data_movimentacao) = ?";
    }
    return {};
}

void fechar(const std::shared_ptr<Connection>& conn)
{
    if (conn)
        guarded("", [&] { conn->close(); });
}

Json saldo_json(const Value& v)
{
    return v.is_null() ? Json() : Json(v.as_real());
}

} // namespace

ClientesController::ClientesController(QObject* parent)
    : QObject(parent)
    , db(std::make_unique<Database>())
{
    _verificar_tabelas_financeiras();
}

ClientesController::ClientesController(const QString& db_path, QObject* parent)
    : QObject(parent)
    , db(std::make_unique<Database>(db_path))
{
    _verificar_tabelas_financeiras();
}

ClientesController::~ClientesController()
{
    if (exportacao_.joinable())
        exportacao_.join();
}

void ClientesController::_verificar_tabelas_financeiras()
{
    auto conn = db->connect();
    try {
        conn->execute("CREATE TABLE IF NOT EXISTS historico_financeiro (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                      "cliente_id INTEGER, data_movimentacao TEXT, tipo TEXT, valor REAL, descricao TEXT, "
                      "data_vencimento TEXT, FOREIGN KEY(cliente_id) REFERENCES clientes(id))");
        bool tem_vencimento = false;
        for (const Row& r : conn->query("PRAGMA table_info(historico_financeiro)"))
            if (r[1].as_text() == "data_vencimento")
                tem_vencimento = true;
        if (!tem_vencimento)
            conn->execute("ALTER TABLE historico_financeiro ADD COLUMN data_vencimento TEXT");
        conn->commit();
    } catch (...) {
        guarded("", [] { console_out("Erro ao verificar tabelas financeiras: " + current_error_text()); });
    }
    fechar(conn);
}

QDateTime ClientesController::_agora() const
{
    return relogio_ ? relogio_() : QDateTime::currentDateTime();
}

QString ClientesController::_pasta_documentos() const
{
    if (!pasta_documentos_.isEmpty())
        return pasta_documentos_;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

bool ClientesController::_usuario_autorizado(QVariantMap& usuario, QString& erro) const
{
    usuario = usuario_atual_ ? usuario_atual_() : QVariantMap();
    if (usuario.isEmpty() || usuario.value(QStringLiteral("id")).toString().isEmpty()) {
        erro =
            QStringLiteral("Entre com um usuário que tenha acesso a Clientes para lançar ou corrigir movimentações.");
        return false;
    }
    const QStringList itens = usuario.value(QStringLiteral("acessos")).toString().split(QLatin1Char(','));
    for (const QString& item : itens) {
        const QString chave = item.trimmed().toUpper();
        if (chave == QStringLiteral("*") || chave == QStringLiteral("CLIENTES"))
            return true;
    }
    erro = QStringLiteral("Acesso negado: o usuário ") + usuario.value(QStringLiteral("nome")).toString()
           + QStringLiteral(" não tem acesso a Clientes.");
    return false;
}

// ---- Records and lookup ----------------------------------------------------------------------

void ClientesController::buscar_clientes(const QString& termo)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        const std::string padrao = contem_like(termo);
        const auto rows = conn->query(std::string("SELECT ") + kColunasLista
                                          + " FROM clientes WHERE nome LIKE ? ESCAPE '\\' OR cpf LIKE ? ESCAPE '\\' "
                                            "ORDER BY nome ASC",
            {padrao, padrao});
        QVariantList lista;
        lista.reserve(static_cast<qsizetype>(rows.size()));
        for (const Row& r : rows)
            lista.append(registro_lista(r));
        fechar(conn);
        emit listaClientesAtualizada(lista);
    } catch (...) {
        const QString erro = qs(current_error_text());
        fechar(conn);
        emit operacaoConcluida(false, QStringLiteral("Erro ao buscar: ") + erro);
    }
}

void ClientesController::salvar_cliente(const QString& nome, const QString& cpf, const QString& telefone,
    const QString& obs, double limite, double porcentagem_crediario, bool tabela_personalizada_ativa, int cliente_id)
{
    if (nome.isEmpty() || nome.trimmed().size() < 3) {
        emit operacaoConcluida(false, QStringLiteral("Nome é obrigatório (mínimo 3 letras)."));
        return;
    }
    if (!std::isfinite(limite) || !std::isfinite(porcentagem_crediario)) {
        emit operacaoConcluida(false, QStringLiteral("Limite e porcentagem devem ser números válidos."));
        return;
    }
    const QString cpf_limpo = cpf.trimmed();
    const Value cpf_valor = cpf_limpo.isEmpty() ? Value() : Value(ss(cpf_limpo));
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        // Checked here as well as by the column, which a migrated file may lack.
        if (!cpf_valor.is_null()
            && conn->query_one("SELECT id FROM clientes WHERE TRIM(cpf) = ? AND id <> ? LIMIT 1",
                {cpf_valor, Value(cliente_id < 1 ? 0 : cliente_id)})) {
            fechar(conn);
            emit operacaoConcluida(false, QStringLiteral("Este CPF já está vinculado a outro cliente."));
            return;
        }
        const Params valores = {Value(ss(nome)), cpf_valor, Value(ss(telefone)), Value(ss(obs)), Value(round2(limite)),
            Value(porcentagem_crediario), Value(tabela_personalizada_ativa ? 1 : 0)};
        QString mensagem;
        if (cliente_id < 1) {
            conn->execute("INSERT INTO clientes (nome, cpf, telefone, observacoes, saldo, limite, "
                          "porcentagem_crediario, tabela_personalizada_ativa) VALUES (?, ?, ?, ?, 0.0, ?, ?, ?)",
                valores);
            mensagem = QStringLiteral("Cliente cadastrado com sucesso!");
        } else {
            Params p = valores;
            p.emplace_back(cliente_id);
            const int n = conn->execute("UPDATE clientes SET nome = ?, cpf = ?, telefone = ?, observacoes = ?, "
                                        "limite = ?, porcentagem_crediario = ?, tabela_personalizada_ativa = ? "
                                        "WHERE id = ?",
                p);
            if (n != 1) {
                fechar(conn);
                emit operacaoConcluida(false, kMsgClienteNaoEncontrado);
                return;
            }
            mensagem = QStringLiteral("Dados do cliente atualizados!");
        }
        conn->commit();
        fechar(conn);
        emit operacaoConcluida(true, mensagem);
    } catch (...) {
        QString erro = qs(current_error_text());
        fechar(conn);
        if (erro.contains(QStringLiteral("UNIQUE")) && erro.toLower().contains(QStringLiteral("cpf")))
            erro = QStringLiteral("Este CPF já está vinculado a outro cliente.");
        emit operacaoConcluida(false, erro);
        return;
    }
    buscar_clientes(QString());
}

void ClientesController::buscar_cliente_pdv(const QString& termo)
{
    // A blank term names nobody; wildcards are plain characters; a name is taken only when
    // exactly one customer has it.
    const QString t = termo.trimmed();
    if (t.isEmpty()) {
        emit clienteEncontrado(QVariantMap());
        return;
    }
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        const std::string base = std::string("SELECT ") + kColunasPdv + " FROM clientes WHERE ";
        std::optional<Row> achado;
        auto unico = [&](const std::string& condicao, const Value& parametro) {
            const auto rows = conn->query(base + condicao + " LIMIT 2", {parametro});
            if (rows.size() == 1)
                achado = rows.front();
        };
        unico("TRIM(cpf) = ?", Value(ss(t)));
        if (!achado)
            unico("TRIM(nome) LIKE ? ESCAPE '\\'", Value(literal_like(t)));
        if (!achado)
            unico("nome LIKE ? ESCAPE '\\'", Value(contem_like(t)));
        fechar(conn);
        emit clienteEncontrado(achado ? registro_pdv(*achado) : QVariantMap());
    } catch (...) {
        guarded("", [] { console_out("Erro na busca de cliente do PDV: " + current_error_text()); });
        fechar(conn);
    }
}

// ---- Ledger ----------------------------------------------------------------------------------

void ClientesController::buscar_historico_financeiro(int cliente_id, const QString& filtro_tipo, int ano, int mes)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    QVariantList lista;
    try {
        Params params{Value(cliente_id)};
        const std::string periodo = condicao_periodo(filtro_tipo, ano, mes, params);
        const auto rows = conn->query("SELECT id, data_movimentacao, tipo, valor, descricao, data_vencimento "
                                      "FROM historico_financeiro WHERE cliente_id = ?"
                                          + periodo + " ORDER BY id DESC",
            params);
        for (const Row& r : rows) {
            QVariantMap m;
            m.insert(QStringLiteral("id"), var(r[0]));
            m.insert(QStringLiteral("data"),
                r[1].is_null() ? QVariant()
                               : QVariant(data_hora_br(qs(r[1].as_text()), QStringLiteral("dd/MM/yyyy HH:mm"))));
            m.insert(QStringLiteral("tipo"), var(r[2]));
            m.insert(QStringLiteral("valor"), var(r[3]));
            m.insert(QStringLiteral("descricao"), var(r[4]));
            const QString descricao = texto_ou_vazio(r[4]);
            const QString venc = texto_ou_vazio(r[5]);
            QString venc_br;
            QString visual = descricao;
            if (!venc.isEmpty()) {
                const auto br = data_br(venc);
                venc_br = br ? *br : venc;
                if (br)
                    visual += QStringLiteral(" (Vencimento: ") + *br + QLatin1Char(')');
            }
            m.insert(QStringLiteral("descricao_visual"), visual);
            m.insert(QStringLiteral("data_vencimento"), venc_br);
            lista.append(m);
        }
    } catch (...) {
        guarded("", [] { console_out("Erro histórico: " + current_error_text()); });
        lista.clear();
    }
    fechar(conn);
    emit historicoClienteAtualizado(lista);
}

void ClientesController::_recarregar_apos_lancamento(int cliente_id)
{
    buscar_clientes(QString());
    buscar_historico_financeiro(cliente_id, QStringLiteral("TODOS"), 0, 0);
}

void ClientesController::lancar_movimentacao_manual(
    int cliente_id, const QString& tipo, double valor, const QString& descricao, const QString& data_vencimento_str)
{
    QString erro;
    const auto v = valor_monetario(valor, erro);
    if (!v) {
        emit operacaoConcluida(false, erro);
        return;
    }
    const QString tipo_n = tipo.trimmed().toUpper();
    if (tipo_n != QStringLiteral("CREDITO") && tipo_n != QStringLiteral("DEBITO")) {
        emit operacaoConcluida(false, QStringLiteral("Tipo de movimentação inválido: use CREDITO ou DEBITO."));
        return;
    }
    const QString desc = descricao.isEmpty() ? QStringLiteral("Movimentação Manual") : descricao;
    Value vencimento;
    if (tipo_n == QStringLiteral("DEBITO")) {
        const std::optional<Value> digitado = vencimento_digitado(data_vencimento_str);
        if (!digitado) {
            emit operacaoConcluida(false, kMsgDataInvalida);
            return;
        }
        vencimento = *digitado;
    }
    QVariantMap usuario;
    if (!_usuario_autorizado(usuario, erro)) {
        emit operacaoConcluida(false, erro);
        return;
    }
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        const auto cliente = conn->query_one("SELECT saldo FROM clientes WHERE id = ?", {Value(cliente_id)});
        if (!cliente) {
            fechar(conn);
            emit operacaoConcluida(false, kMsgClienteNaoEncontrado);
            return;
        }
        const std::string agora = ss(_agora().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        conn->execute("INSERT INTO historico_financeiro (cliente_id, data_movimentacao, tipo, valor, descricao, "
                      "data_vencimento) VALUES (?, ?, ?, ?, ?, ?)",
            {Value(cliente_id), Value(agora), Value(ss(tipo_n)), Value(*v), Value(ss(desc)), vencimento});
        const long long mov_id = conn->last_insert_id();
        const double delta = tipo_n == QStringLiteral("CREDITO") ? *v : -*v;
        if (conn->execute("UPDATE clientes SET saldo = ROUND(COALESCE(saldo, 0) + ?, 2) WHERE id = ?",
                {Value(delta), Value(cliente_id)})
            != 1)
            throw std::runtime_error(ss(kMsgClienteNaoEncontrado));
        const Value saldo_novo = conn->scalar("SELECT saldo FROM clientes WHERE id = ?", {Value(cliente_id)});
        Json detalhes = Json::object();
        detalhes["usuario_id"] = ss(usuario.value(QStringLiteral("id")).toString());
        detalhes["usuario_nome"] = ss(usuario.value(QStringLiteral("nome")).toString());
        detalhes["cliente_id"] = cliente_id;
        detalhes["movimentacao_id"] = mov_id;
        detalhes["tipo"] = ss(tipo_n);
        detalhes["valor"] = *v;
        detalhes["saldo_anterior"] = saldo_json((*cliente)[0]);
        detalhes["saldo_novo"] = saldo_json(saldo_novo);
        conn->execute("INSERT INTO log_auditoria (data_hora, acao, terminal_id, referencia_id, detalhes) "
                      "VALUES (?, 'MOVIMENTACAO_MANUAL_CLIENTE', NULL, ?, ?)",
            {Value(agora), Value(mov_id), Value(json_dump(detalhes))});
        conn->commit();
        fechar(conn);
    } catch (...) {
        const QString e = qs(current_error_text());
        fechar(conn);
        emit operacaoConcluida(false, QStringLiteral("Erro ao salvar: ") + e);
        return;
    }
    emit operacaoConcluida(true, QStringLiteral("Movimentação registrada com sucesso!"));
    _recarregar_apos_lancamento(cliente_id);
}

void ClientesController::editar_movimentacao(
    int mov_id, int cliente_id, double novo_valor, const QString& nova_descricao, const QString& nova_data_venc)
{
    QString erro;
    const auto v = valor_monetario(novo_valor, erro);
    if (!v) {
        emit operacaoConcluida(false, erro);
        return;
    }
    const std::optional<Value> vencimento = vencimento_digitado(nova_data_venc);
    if (!vencimento) {
        emit operacaoConcluida(false, kMsgDataInvalida);
        return;
    }
    QVariantMap usuario;
    if (!_usuario_autorizado(usuario, erro)) {
        emit operacaoConcluida(false, erro);
        return;
    }
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    long long dono = 0;
    try {
        const auto mov = conn->query_one(
            "SELECT tipo, valor, cliente_id, descricao, data_vencimento FROM historico_financeiro WHERE id = ?",
            {Value(mov_id)});
        if (!mov) {
            fechar(conn);
            emit operacaoConcluida(false, QStringLiteral("Movimentação não encontrada."));
            return;
        }
        // The balance corrected is always the entry's own customer's.
        dono = (*mov)[2].as_int();
        const bool credito = (*mov)[0].as_text() == "CREDITO";
        const double antigo = (*mov)[1].as_real();
        const auto cliente = conn->query_one("SELECT saldo FROM clientes WHERE id = ?", {Value(dono)});
        if (!cliente) {
            fechar(conn);
            emit operacaoConcluida(false, kMsgClienteNaoEncontrado);
            return;
        }
        conn->execute("UPDATE historico_financeiro SET valor = ?, descricao = ?, data_vencimento = ? WHERE id = ?",
            {Value(*v), Value(ss(nova_descricao)), *vencimento, Value(mov_id)});
        const double delta = credito ? (*v - antigo) : (antigo - *v);
        if (conn->execute("UPDATE clientes SET saldo = ROUND(COALESCE(saldo, 0) + ?, 2) WHERE id = ?",
                {Value(delta), Value(dono)})
            != 1)
            throw std::runtime_error(ss(kMsgClienteNaoEncontrado));
        const Value saldo_novo = conn->scalar("SELECT saldo FROM clientes WHERE id = ?", {Value(dono)});
        Json detalhes = Json::object();
        detalhes["usuario_id"] = ss(usuario.value(QStringLiteral("id")).toString());
        detalhes["usuario_nome"] = ss(usuario.value(QStringLiteral("nome")).toString());
        detalhes["cliente_id"] = dono;
        if (dono != cliente_id)
            detalhes["cliente_id_informado"] = cliente_id;
        detalhes["movimentacao_id"] = mov_id;
        detalhes["tipo"] = (*mov)[0].as_text();
        detalhes["valor_anterior"] = antigo;
        detalhes["valor_novo"] = *v;
        detalhes["descricao_anterior"] = (*mov)[3].as_text();
        detalhes["descricao_nova"] = ss(nova_descricao);
        detalhes["vencimento_anterior"] = (*mov)[4].is_null() ? Json() : Json((*mov)[4].as_text());
        detalhes["vencimento_novo"] = vencimento->is_null() ? Json() : Json(vencimento->as_text());
        detalhes["saldo_anterior"] = saldo_json((*cliente)[0]);
        detalhes["saldo_novo"] = saldo_json(saldo_novo);
        const std::string agora = ss(_agora().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        conn->execute("INSERT INTO log_auditoria (data_hora, acao, terminal_id, referencia_id, detalhes) "
                      "VALUES (?, 'CORRECAO_MOVIMENTACAO_CLIENTE', NULL, ?, ?)",
            {Value(agora), Value(mov_id), Value(json_dump(detalhes))});
        conn->commit();
        fechar(conn);
    } catch (...) {
        const QString e = qs(current_error_text());
        fechar(conn);
        emit operacaoConcluida(false, QStringLiteral("Erro ao editar: ") + e);
        return;
    }
    emit operacaoConcluida(true, QStringLiteral("Movimentação corrigida com sucesso!"));
    _recarregar_apos_lancamento(static_cast<int>(dono));
}

// ---- Purchase history ------------------------------------------------------------------------

void ClientesController::buscar_historico_vendas(int cliente_id)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        const auto rows = conn->query("SELECT id, total, strftime('%d/%m/%Y %H:%M', data_venda), "
                                      "COALESCE(status, 'CONCLUIDA') FROM vendas WHERE cliente_id = ? "
                                      "ORDER BY data_venda DESC",
            {Value(cliente_id)});
        QVariantList lista;
        for (const Row& r : rows) {
            QVariantMap m;
            m.insert(QStringLiteral("id"), var(r[0]));
            m.insert(QStringLiteral("total"), var(r[1]));
            m.insert(QStringLiteral("data"), var(r[2]));
            m.insert(QStringLiteral("status"), var(r[3]));
            lista.append(m);
        }
        fechar(conn);
        emit historicoVendasAtualizado(lista);
    } catch (...) {
        guarded("", [] { console_out("Erro ao buscar compras do cliente: " + current_error_text()); });
        fechar(conn);
    }
}

void ClientesController::buscar_itens_venda(int venda_id)
{
    std::shared_ptr<Connection> conn;
    if (!guarded("", [&] { conn = db->connect(); }))
        return;
    try {
        const auto rows = conn->query("SELECT p.nome, i.quantidade, i.preco_unitario, i.subtotal FROM itens_venda i "
                                      "JOIN produtos p ON i.produto_id = p.id WHERE i.venda_id = ? ORDER BY i.id",
            {Value(venda_id)});
        QVariantList lista;
        for (const Row& r : rows) {
            QVariantMap m;
            m.insert(QStringLiteral("produto"), var(r[0]));
            m.insert(QStringLiteral("qtd"), var(r[1]));
            m.insert(QStringLiteral("unitario"), var(r[2]));
            m.insert(QStringLiteral("subtotal"), var(r[3]));
            lista.append(m);
        }
        fechar(conn);
        emit itensVendaEncontrados(lista);
    } catch (...) {
        guarded("", [] { console_out("Erro ao buscar itens da venda: " + current_error_text()); });
        fechar(conn);
    }
}

// ---- PDF exports -----------------------------------------------------------------------------

bool ClientesController::_iniciar_exportacao(std::function<std::pair<bool, QString>(QString& path)> job)
{
    if (exportando_.load()) {
        emit operacaoConcluida(false, QStringLiteral("Aguarde: uma exportação já está em andamento."));
        return false;
    }
    if (exportacao_.joinable())
        exportacao_.join();
    exportando_ = true;
    emit exportandoChanged();
    QPointer<ClientesController> self(this);
    exportacao_ = std::thread([this, self, job = std::move(job)] {
        std::optional<std::pair<bool, QString>> resultado;
        QString path;
        try {
            resultado = job(path);
        } catch (...) {
            // Only a connection that cannot be opened gets here: reported on the console alone.
            guarded("", [] { console_out("Erro ao exportar PDF: " + current_error_text()); });
        }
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

void ClientesController::exportar_extrato_pdf(
    int cliente_id, const QString& filtro_tipo, int ano, int mes, const QString& nome_cliente)
{
    const QString pasta = _pasta_documentos();
    const QDateTime agora = _agora();
    Database* banco = db.get();
    _iniciar_exportacao([=](QString& path) -> std::pair<bool, QString> {
        auto conn = banco->connect(); // a failure here leaves without a message
        try {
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
            const Value saldo = conn->scalar("SELECT saldo FROM clientes WHERE id = ?", {Value(cliente_id)});
            fechar(conn);
            if (saldo.is_null())
                throw std::runtime_error("cliente sem saldo registrado (cliente não encontrado)");
            if (!QDir().mkpath(pasta))
                throw std::runtime_error("não foi possível abrir a pasta Documentos: " + ss(pasta));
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

void ClientesController::exportar_historico_vendas_pdf(int cliente_id, const QString& nome_cliente)
{
    const QString pasta = _pasta_documentos();
    const QDateTime agora = _agora();
    Database* banco = db.get();
    _iniciar_exportacao([=](QString& path) -> std::pair<bool, QString> {
        auto conn = banco->connect();
        try {
            const auto rows = conn->query(
                "SELECT v.id, v.data_venda, v.total, p.nome, i.quantidade, i.subtotal, COALESCE(v.status, 'CONCLUIDA') "
                "FROM vendas v JOIN itens_venda i ON i.venda_id = v.id JOIN produtos p ON i.produto_id = p.id "
                "WHERE v.cliente_id = ? ORDER BY v.data_venda DESC, v.id DESC, i.id ASC",
                {Value(cliente_id)});
            fechar(conn);
            if (rows.empty())
                return {false, QStringLiteral("Nenhuma compra encontrada para este cliente.")};
            std::vector<VendaCompra> vendas;
            std::unordered_map<long long, size_t> indice;
            for (const Row& r : rows) {
                const long long id = r[0].as_int();
                auto it = indice.find(id);
                if (it == indice.end()) {
                    VendaCompra v;
                    v.id = id;
                    v.data = data_hora_br(texto_ou_vazio(r[1]), QStringLiteral("dd/MM/yyyy HH:mm"));
                    v.total = r[2].as_real();
                    v.cancelada = r[6].as_text() == "CANCELADA";
                    it = indice.emplace(id, vendas.size()).first;
                    vendas.push_back(std::move(v));
                }
                if (r[5].is_null())
                    throw std::runtime_error("item sem subtotal na venda #" + std::to_string(id));
                ItemCompra item;
                item.produto = texto_ou_vazio(r[3]);
                item.qtd = r[4].is_int() ? QString::number(r[4].as_int()) : quantidade_texto(r[4].as_real());
                item.subtotal = r[5].as_real();
                vendas[it->second].itens.push_back(std::move(item));
            }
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
