import QtQuick
import QtQuick.Controls

// A list's scroll bar: always shown while the content is longer than the list (these lists scroll
// by bar and wheel, some not by dragging), and hidden when everything fits, where a handle as long
// as the list would only look like a stray frame along its edge.
ScrollBar {
    policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
}
