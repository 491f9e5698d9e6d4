import QtQuick
import QtQuick.Controls.Basic
import "../../components"

// A history list: a header and one line per row of a RowModel, keyboard first (arrows move,
// Enter opens the row). Columns: [{ titulo, chave, peso, direita, quebra, formato(valor, linha) }];
// a column with `quebra` wraps its text over as many lines as it needs (a long name is never
// cut) and its row grows to hold them. A row whose status is "CANCELADA" is struck through.
FocusScope {
    id: tabela
    property var modelo: null
    property var colunas: []
    property string vazio: "Nenhum registro."
    property alias currentIndex: lista.currentIndex
    property alias lista: lista
    readonly property real somaPesos: {
        var s = 0
        for (var i = 0; i < colunas.length; ++i)
            s += colunas[i].peso
        return s > 0 ? s : 1
    }

    signal aberta(int indice)

    function larguraDe(c) {
        return (lista.width - 16) * c.peso / somaPesos
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.superficie
        border.color: lista.activeFocus ? Theme.foco : Theme.borda
        border.width: lista.activeFocus ? 2 : 1
        radius: Theme.raio
    }

    Row {
        id: cabecalho
        x: 8
        y: 2
        height: 34
        function larguraDe(c) { return tabela.larguraDe(c) }
        Repeater {
            model: tabela.colunas
            delegate: Text {
                id: titulo
                required property var modelData
                readonly property var grupo: parent
                width: titulo.grupo ? titulo.grupo.larguraDe(modelData) : 0
                height: titulo.grupo ? titulo.grupo.height : 0
                text: modelData.titulo
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                font.bold: true
                color: "#5F6B6D"
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: modelData.direita ? Text.AlignRight : Text.AlignLeft
                rightPadding: 8
                elide: Text.ElideRight
            }
        }
    }
    Rectangle {
        anchors.top: cabecalho.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.borda
    }

    ListView {
        id: lista
        objectName: "lista"
        anchors.top: cabecalho.bottom
        anchors.topMargin: 1
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 2
        clip: true
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        boundsBehavior: Flickable.StopAtBounds
        highlightMoveDuration: 0
        model: tabela.modelo
        currentIndex: -1
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Keys.onReturnPressed: if (currentIndex >= 0) tabela.aberta(currentIndex)
        Keys.onEnterPressed: if (currentIndex >= 0) tabela.aberta(currentIndex)
        onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
        readonly property var modelo: tabela.modelo
        readonly property var colunas: tabela.colunas
        function larguraDe(c) { return tabela.larguraDe(c) }
        function escolher(i) {
            currentIndex = i
            forceActiveFocus()
            tabela.aberta(i)
        }

        delegate: Rectangle {
            id: linha
            required property int index
            readonly property var vista: ListView.view
            readonly property var dados: linha.vista.modelo ? linha.vista.modelo.get(index) : ({})
            readonly property bool cancelada: dados.status === "CANCELADA"
            width: ListView.view.width
            height: Math.max(34, celulas.implicitHeight + 10)
            color: ListView.isCurrentItem ? Qt.rgba(1, 0.54, 0, 0.16) : (index % 2 ? Theme.zebra : Theme.superficie)
            Row {
                id: celulas
                x: 6
                anchors.verticalCenter: parent.verticalCenter
                readonly property var dados: linha.dados
                readonly property bool cancelada: linha.cancelada
                function larguraDe(c) { return linha.vista.larguraDe(c) }
                Repeater {
                    model: linha.vista.colunas
                    delegate: Text {
                        id: celula
                        required property var modelData
                        readonly property var grupo: parent
                        readonly property var dados: celula.grupo ? celula.grupo.dados : ({})
                        readonly property bool cancelada: celula.grupo ? celula.grupo.cancelada : false
                        width: celula.grupo ? celula.grupo.larguraDe(modelData) : 0
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        text: {
                            var v = celula.dados[modelData.chave]
                            return modelData.formato ? modelData.formato(v, celula.dados) : (v === undefined ? "" : String(v))
                        }
                        font.family: Theme.fonte
                        font.pointSize: 11
                        font.strikeout: celula.cancelada && modelData.chave !== "status"
                        font.bold: celula.cancelada && modelData.chave === "status"
                        color: celula.cancelada ? Theme.erro : Theme.texto
                        verticalAlignment: Text.AlignVCenter
                        horizontalAlignment: modelData.direita ? Text.AlignRight : Text.AlignLeft
                        rightPadding: 8
                        wrapMode: modelData.quebra ? Text.Wrap : Text.NoWrap
                        elide: modelData.quebra ? Text.ElideNone : Text.ElideRight
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: linha.vista.escolher(linha.index)
            }
        }

        Text {
            anchors.centerIn: parent
            visible: lista.count === 0
            text: tabela.vazio
            font.family: Theme.fonte
            font.pointSize: Theme.texto12
            color: "#5F6B6D"
        }
    }
}
