import QtQuick

// White panel with a border, the frame of every form.
Rectangle {
    color: Theme.superficie
    radius: 10
    border.color: Theme.borda
    border.width: 1
}
