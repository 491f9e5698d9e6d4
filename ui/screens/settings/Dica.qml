import QtQuick
import "../../components"

// Secondary line under a field (contrast 5.9:1 on white).
Text {
    font.family: Theme.fonte
    font.pointSize: Theme.texto10
    color: "#5F6B6D"
    wrapMode: Text.WordWrap
}
