import QtQuick

// A file or folder dialog of the system (the C++ service `dialogoArquivo`, Qt Widgets' dialog),
// declared where a page needs one. open() shows it once the current event is handled; a choice
// sets selectedFile (selectedFolder for a folder) as a local-file URL and emits accepted().
QtObject {
    id: seletor

    enum Modo { Abrir, Salvar, Pasta }

    property string title: ""
    property int modo: SeletorArquivo.Abrir
    property var nameFilters: []
    property string defaultSuffix: ""
    property string nomeSugerido: ""
    property string currentFolder: ""
    property string selectedFile: ""
    readonly property string selectedFolder: selectedFile

    signal accepted()
    signal rejected()

    // Outside the click or key that asked for it: the dialog runs its own event loop.
    property Timer adiamento: Timer {
        interval: 0
        onTriggered: seletor.escolher()
    }

    function open() {
        adiamento.restart()
    }

    function escolher() {
        if (!dialogoArquivo) {
            seletor.rejected()
            return
        }
        const modos = ["abrir", "salvar", "pasta"]
        const url = dialogoArquivo.escolher({
            modo: modos[seletor.modo],
            titulo: seletor.title,
            pasta: seletor.currentFolder,
            nome: seletor.nomeSugerido,
            filtros: seletor.nameFilters,
            sufixo: seletor.defaultSuffix
        })
        if (url === "") {
            seletor.rejected()
            return
        }
        seletor.selectedFile = url
        seletor.accepted()
    }
}
