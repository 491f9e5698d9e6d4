import QtQuick

// A terminal's link to the principal station, always in sight.
Rectangle {
    id: indicador
    // "procurando", "conectando", "conectado", "semResposta", "reconectando", "inacessivel"
    property string estado: "procurando"
    property string endereco: ""

    readonly property color cor: estado === "conectado" ? Theme.sucesso
                                 : (estado === "inacessivel" ? Theme.erro : Theme.aviso)
    readonly property string descricao: {
        switch (estado) {
        case "conectado": return "Conectado à estação principal" + (endereco ? " (" + endereco + ")" : "")
        case "conectando": return "Conectando a " + endereco + "…"
        case "semResposta": return "A estação principal não responde" + (endereco ? " (" + endereco + ")" : "")
        case "reconectando": return "Conexão perdida — reconectando…"
        case "inacessivel": return "Estação principal inacessível"
        default: return "Procurando estação principal…"
        }
    }

    implicitWidth: linha.implicitWidth + 20
    implicitHeight: 30
    radius: 15
    color: Qt.rgba(cor.r, cor.g, cor.b, 0.12)
    border.color: cor

    Row {
        id: linha
        anchors.centerIn: parent
        spacing: 8
        Rectangle {
            width: 10
            height: 10
            radius: 5
            color: indicador.cor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: indicador.descricao
            color: Theme.texto
            font.family: Theme.fonte
            font.pointSize: Theme.texto10
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
