import QtQuick
import "../../components"

// Label above a field of the settings forms.
Text {
    font.family: Theme.fonte
    font.pointSize: Theme.texto10
    font.bold: true
    color: Theme.texto
    wrapMode: Text.WordWrap
}
