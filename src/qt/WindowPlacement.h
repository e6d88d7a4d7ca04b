#pragma once

class QWidget;

namespace morvane {

// Shows a top-level window in the middle of the primary screen's free area and brings it to the
// front, as the program's own windows open.
void showCentred(QWidget& window);

} // namespace morvane
