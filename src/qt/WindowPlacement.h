#pragma once

class QWidget;

namespace morvane {

// Shows a top-level window in the middle of the primary screen's free area and brings it to the
// front, as the program's own windows open. One larger than that area starts at its top left.
void showCentred(QWidget& window);
// The same where it stands when `centre` is false: how every program window is presented.
void showInFront(QWidget& window, bool centre);

} // namespace morvane
