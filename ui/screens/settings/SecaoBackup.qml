import QtQuick
import "../../components"

// Backups of this station's database.
FocusScope {
    id: secao
    signal aviso(string mensagem, bool sucesso)
    readonly property bool alterada: false
    function carregar() { }

    Card {
        width: Math.min(parent.width - 8, 760)
        height: 120
        Dica {
            anchors.fill: parent
            anchors.margins: 24
            text: "Os backups automáticos, o backup manual e a restauração do banco ficam aqui."
        }
    }
}
