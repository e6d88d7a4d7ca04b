#pragma once

#include <QString>

class QWidget;

namespace morvane {

// Names a control for a screen reader where no visible label says what it is. A pop-up's own
// name is its current item on this desktop's accessibility bridge, so a pop-up is named by a
// label that labels it: an unseen one beside it, holding the name.
void nameForScreenReaders(QWidget& control, const QString& name);

} // namespace morvane
