#include "qt/windows/AccessibleName.h"

#include <QComboBox>
#include <QLabel>

namespace morvane {

void nameForScreenReaders(QWidget& control, const QString& name) {
    control.setAccessibleName(name);
    if (qobject_cast<QComboBox*>(&control) == nullptr || control.parentWidget() == nullptr)
        return;
    // The bridge looks for the label among the pop-up's siblings.
    QLabel* label = nullptr;
    for (QLabel* sibling :
         control.parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (sibling->buddy() == &control && sibling->isHidden())
            label = sibling;
    if (label == nullptr) {
        label = new QLabel(control.parentWidget());
        label->hide();
        label->setBuddy(&control);
    }
    label->setText(name);
}

} // namespace morvane
