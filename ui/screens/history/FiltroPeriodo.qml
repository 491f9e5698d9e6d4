import QtQuick
import QtQuick.Layouts
import "../../components"
import "Formatos.js" as Formatos

// Period and search of a history list: start and end dates (DD/MM/AAAA), today, this week and
// this month at one click, a search text and the filter button. Enter in any field filters. A
// date that is not a date is refused beside the fields and nothing is asked.
FocusScope {
    id: filtro
    property alias dataIni: campoIni.text
    property alias dataFim: campoFim.text
    property alias busca: campoBusca.text
    property string dicaBusca: "Buscar"
    property alias erro: mensagem.texto

    signal filtrar(string ini, string fim, string busca)

    implicitHeight: coluna.implicitHeight

    function aplicar() {
        var e1 = Formatos.erroData(campoIni.text)
        var e2 = Formatos.erroData(campoFim.text)
        if (e1 !== null) {
            mensagem.texto = "Data inicial inválida: " + e1 + "."
            campoIni.forceActiveFocus()
            return
        }
        if (e2 !== null) {
            mensagem.texto = "Data final inválida: " + e2 + "."
            campoFim.forceActiveFocus()
            return
        }
        mensagem.texto = ""
        filtro.filtrar(campoIni.text.trim(), campoFim.text.trim(), campoBusca.text)
    }
    function usarPeriodo(tipo) {
        var p = Formatos.periodo(tipo, new Date())
        campoIni.text = p[0]
        campoFim.text = p[1]
        aplicar()
    }

    ColumnLayout {
        id: coluna
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: "De"
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: Theme.texto
            }
            AppTextField {
                id: campoIni
                objectName: "campoDataIni"
                focus: true
                Layout.preferredWidth: 130
                placeholderText: "DD/MM/AAAA"
                maximumLength: 10
                onAccepted: filtro.aplicar()
                onTextEdited: mensagem.texto = ""
                onActiveFocusChanged: if (activeFocus) selectAll()
            }
            Text {
                text: "até"
                font.family: Theme.fonte
                font.pointSize: Theme.texto10
                color: Theme.texto
            }
            AppTextField {
                id: campoFim
                objectName: "campoDataFim"
                Layout.preferredWidth: 130
                placeholderText: "DD/MM/AAAA"
                maximumLength: 10
                onAccepted: filtro.aplicar()
                onTextEdited: mensagem.texto = ""
                onActiveFocusChanged: if (activeFocus) selectAll()
            }
            AppButton {
                objectName: "botaoHoje"
                text: "Hoje"
                primario: false
                implicitWidth: 80
                onClicked: filtro.usarPeriodo("hoje")
            }
            AppButton {
                objectName: "botaoSemana"
                text: "Esta semana"
                primario: false
                implicitWidth: 110
                onClicked: filtro.usarPeriodo("semana")
            }
            AppButton {
                objectName: "botaoMes"
                text: "Este mês"
                primario: false
                implicitWidth: 95
                onClicked: filtro.usarPeriodo("mes")
            }
            AppTextField {
                id: campoBusca
                objectName: "campoBusca"
                Layout.fillWidth: true
                Layout.minimumWidth: 140
                placeholderText: filtro.dicaBusca
                onAccepted: filtro.aplicar()
            }
            AppButton {
                objectName: "botaoFiltrar"
                text: "Filtrar"
                implicitWidth: 90
                onClicked: filtro.aplicar()
            }
        }
        MensagemErro {
            id: mensagem
            objectName: "erroFiltro"
            Layout.fillWidth: true
        }
    }
}
