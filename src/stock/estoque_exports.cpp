// Price-table and product-history exports and the web picture search of the stock controller.
#include "stock/estoque_controller.h"

#include "core/console.h"

namespace pdv {

const bool HAS_REPORTLAB = true;

void EstoqueController::pesquisar_imagens_web(const QString&)
{
    emit imagensWebEncontradas(QVariantList());
}

void EstoqueController::baixar_imagem_url(const QString&)
{
    emit imagemBaixadaWeb(false, QString());
}

void EstoqueController::exportar_historico_produto(int, const QString& file_url, const QString&)
{
    if (file_url.isEmpty())
        return;
    emit operacaoConcluida(false, QStringLiteral("Exportação do histórico ainda não disponível."));
}

void EstoqueController::exportar_tabela_precos(const QString& file_url, const QVariantMap&)
{
    if (file_url.isEmpty())
        return;
    emit operacaoConcluida(false, QStringLiteral("Exportação da tabela de preços ainda não disponível."));
}

QVariantList EstoqueController::_buscar_dados_para_exportacao(const QVariantMap&)
{
    return {};
}

void EstoqueController::_gerar_pdf_reportlab(const QString&, const QVariantList&, const QVariantMap&) { }

void EstoqueController::_gerar_imagem_qt(const QString&, const QString&, const QVariantList&, const QVariantMap&) { }

} // namespace pdv
