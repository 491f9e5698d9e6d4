import QtQuick
import QtQuick.Controls.Basic

// Keeps the focused field of a scrolling form on screen: when Tab (or anything else) gives the
// focus to an item inside `vista`, the view scrolls until that item is whole, with a margin.
QtObject {
    id: seguidor
    required property ScrollView vista
    property int margem: 12

    function seguir() {
        const janela = seguidor.vista.Window.window
        const item = janela ? janela.activeFocusItem : null
        const f = seguidor.vista.contentItem as Flickable
        if (!item || !f)
            return
        let p = item
        while (p && p !== f.contentItem)
            p = p.parent
        if (!p)
            return
        const topo = item.mapToItem(f.contentItem, 0, 0).y
        const fundo = topo + item.height
        if (topo < f.contentY)
            f.contentY = Math.max(0, topo - seguidor.margem)
        else if (fundo > f.contentY + f.height)
            f.contentY = Math.max(0, Math.min(f.contentHeight - f.height, fundo - f.height + seguidor.margem))
    }

    property Connections _janela: Connections {
        target: seguidor.vista.Window.window
        function onActiveFocusItemChanged() { seguidor.seguir() }
    }
}
