import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../components"

// The product table of the stock screen: search as you type, the category filter and the list
// (inactive products listed apart, under a header of their own). Enter or a click opens a product.
Card {
    id: painel

    property var modelo: null
    property bool exportando: false
    property int categoriaFiltro: 0

    signal abrir(var produto)
    signal exportarTabela()

    function buscar() {
        conEstoque.buscar_produtos(campoBusca.text, painel.categoriaFiltro)
    }
    function focarBusca() {
        campoBusca.forceActiveFocus()
    }
    function indiceDe(lista, id) {
        for (var i = 0; i < lista.length; ++i)
            if (Number(lista[i].id) === Number(id))
                return i
        return 0
    }
    // The filter's choices: every category, then the screen's categories.
    function definirCategorias(lista) {
        var opcoes = [{ id: 0, nome: "Todas as categorias" }]
        for (var i = 0; i < lista.length; ++i)
            opcoes.push(lista[i])
        comboFiltro.model = opcoes
        comboFiltro.currentIndex = indiceDe(opcoes, painel.categoriaFiltro)
    }
    readonly property var opcoesFiltro: comboFiltro.model

    Timer {
        id: atrasoBusca
        interval: 150
        onTriggered: painel.buscar()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AppTextField {
                id: campoBusca
                objectName: "campoBusca"
                Layout.fillWidth: true
                Layout.minimumWidth: 200
                placeholderText: "Nome ou código (Ctrl+F)"
                onTextChanged: atrasoBusca.restart()
                Keys.onDownPressed: {
                    lista.forceActiveFocus()
                    if (lista.currentIndex < 0 && lista.count > 0)
                        lista.currentIndex = 0
                }
                Keys.onReturnPressed: {
                    atrasoBusca.stop()
                    painel.buscar()
                }
            }
            AppButton {
                objectName: "botaoExportarTabela"
                text: painel.exportando ? "Exportando…" : "Exportar tabela de preços…"
                primario: false
                enabled: !painel.exportando
                onClicked: painel.exportarTabela()
            }
            AppComboBox {
                id: comboFiltro
                objectName: "comboFiltro"
                Layout.preferredWidth: 200
                textRole: "nome"
                model: [{ id: 0, nome: "Todas as categorias" }]
                onActivated: {
                    painel.categoriaFiltro = Number(model[currentIndex].id)
                    painel.buscar()
                }
            }
        }

        // Header of the table.
        Rectangle {
            Layout.fillWidth: true
            height: 34
            color: Theme.texto
            radius: Theme.raio
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 8
                Repeater {
                    model: [["Código", 110], ["Produto", -1], ["Categoria", 90], ["Preço", 80],
                        ["Estoque", 60], ["Situação", 100]]
                    Text {
                        required property var modelData
                        text: modelData[0]
                        color: "white"
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        font.bold: true
                        Layout.preferredWidth: modelData[1] > 0 ? modelData[1] : 100
                        Layout.fillWidth: modelData[1] < 0
                        horizontalAlignment: (modelData[0] === "Preço" || modelData[0] === "Estoque")
                                             ? Text.AlignRight : Text.AlignLeft
                    }
                }
            }
        }

        ListView {
            id: lista
            objectName: "listaProdutos"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: painel.modelo
            currentIndex: -1
            keyNavigationEnabled: true
            activeFocusOnTab: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }
            Keys.onReturnPressed: if (currentIndex >= 0) painel.abrir(painel.modelo.get(currentIndex))
            Keys.onEnterPressed: if (currentIndex >= 0) painel.abrir(painel.modelo.get(currentIndex))
            function ativoEm(i) { return painel.modelo.get(i).ativo }
            function dinheiro(v) { return Theme.dinheiro(v) }
            function quantidade(v) {
                var n = Number(v || 0)
                return String(Math.round(n * 10000) / 10000).replace(".", ",")
            }
            function escolher(i) {
                currentIndex = i
                forceActiveFocus()
                painel.abrir(painel.modelo.get(i))
            }

            delegate: Rectangle {
                id: linha
                required property int index
                readonly property var vista: ListView.view
                required property var id
                required property string nome
                required property string codigo
                required property var preco
                required property var estoque
                required property var estoque_minimo
                required property bool ativo
                required property string categoria_nome
                required property string tipo
                readonly property bool baixo: ativo && tipo !== "SERVICO"
                                              && Number(estoque) <= Number(estoque_minimo)
                // Inactive products come after the active ones, under a header of their own.
                readonly property bool primeiroInativo: !ativo
                                                        && (index === 0 || linha.vista.ativoEm(index - 1))
                width: ListView.view.width
                height: 36 + (primeiroInativo ? 30 : 0)
                color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.18)
                                              : (index % 2 ? Theme.zebra : Theme.superficie)
                border.width: ListView.isCurrentItem && ListView.view.activeFocus ? 2 : 0
                border.color: Theme.foco
                Rectangle {
                    visible: linha.primeiroInativo
                    width: parent.width
                    height: 30
                    color: Theme.borda
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 10
                        text: "Produtos inativos"
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        font.bold: true
                        color: Theme.texto
                    }
                }
                RowLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 36
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 8
                    Text {
                        text: linha.codigo
                        Layout.preferredWidth: 110
                        elide: Text.ElideRight
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        color: linha.ativo ? Theme.texto : "#5F6B6D"
                    }
                    Text {
                        text: linha.nome
                        Layout.fillWidth: true
                        Layout.preferredWidth: 100
                        elide: Text.ElideRight
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        font.bold: true
                        color: linha.ativo ? Theme.texto : "#5F6B6D"
                    }
                    Text {
                        text: linha.categoria_nome
                        Layout.preferredWidth: 90
                        elide: Text.ElideRight
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        color: "#5F6B6D"
                    }
                    Text {
                        text: linha.vista.dinheiro(linha.preco)
                        Layout.preferredWidth: 80
                        horizontalAlignment: Text.AlignRight
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        color: Theme.texto
                    }
                    Text {
                        text: linha.tipo === "SERVICO" ? "—" : linha.vista.quantidade(linha.estoque)
                        Layout.preferredWidth: 60
                        horizontalAlignment: Text.AlignRight
                        font.family: Theme.fonte
                        font.pointSize: Theme.texto10
                        font.bold: linha.baixo
                        color: linha.baixo ? "#A93226" : Theme.texto
                    }
                    Rectangle {
                        Layout.preferredWidth: 100
                        Layout.preferredHeight: 22
                        radius: 11
                        color: !linha.ativo ? Theme.borda : (linha.baixo ? "#FADBD8" : "transparent")
                        Text {
                            anchors.centerIn: parent
                            text: !linha.ativo ? "Inativo" : (linha.baixo ? "Estoque baixo" : "")
                            font.family: Theme.fonte
                            font.pointSize: 9
                            font.bold: true
                            color: linha.baixo ? "#A93226" : Theme.texto
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: linha.vista.escolher(linha.index)
                }
            }
        }
        Text {
            text: lista.count + (lista.count === 1 ? " produto" : " produtos")
                  + "  ·  Enter abre o produto  ·  Ctrl+N novo  ·  Ctrl+S salvar"
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            color: "#5F6B6D"
        }
    }
}
