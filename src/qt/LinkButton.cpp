#include "qt/LinkButton.h"

#include <QEvent>
#include <QPushButton>

namespace morvane {

namespace {

void applyLinkColour(QPushButton& button) {
    QPalette palette = button.palette();
    bool changed = false;
    // The disabled group keeps the palette's grey.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor link = palette.color(group, QPalette::Link);
        if (palette.color(group, QPalette::ButtonText) != link) {
            palette.setColor(group, QPalette::ButtonText, link);
            changed = true;
        }
    }
    // Only on a change: setting the palette sends the next palette change.
    if (changed)
        button.setPalette(palette);
}

class LinkColour : public QObject {
public:
    explicit LinkColour(QPushButton& button) : QObject(&button), button_(button) {
        button.installEventFilter(this);
        applyLinkColour(button);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &button_ && event->type() == QEvent::PaletteChange)
            applyLinkColour(button_);
        return QObject::eventFilter(watched, event);
    }

private:
    QPushButton& button_;
};

} // namespace

void useLinkColour(QPushButton& button) {
    new LinkColour(button);
}

} // namespace morvane
