#include "qt/tray/TrayMenu.h"

#include "qt/AppIcon.h"
#include "qt/Layout.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRawFont>
#include <QTimer>
#include <cctype>
#include <map>

namespace morvane {

namespace {

QRect frame(int x, int y, int width, int height) {
    return fromBottomLeft(MenuHeader::kHeight, x, y, width, height);
}

// Sizes are points of a 72-dpi layout, like the frames, so they map to pixels.
QFont headerFont(int size, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

// A label whose picture keeps its colours in the disabled header, where a label would grey it.
class HeaderIcon : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        const QPixmap picture = pixmap();
        if (picture.isNull())
            return;
        QRect place(QPoint(), picture.deviceIndependentSize().toSize());
        place.moveCenter(rect().center());
        QPainter(this).drawPixmap(place, picture);
    }
};

// The first enabled action of the menu or its submenus that the keys choose.
QAction* actionForKeys(const QMenu& menu, const QKeySequence& keys) {
    for (QAction* action : menu.actions()) {
        if (!action->isEnabled())
            continue;
        if (action->menu()) {
            if (QAction* inner = actionForKeys(*action->menu(), keys))
                return inner;
        } else if (!action->shortcut().isEmpty() && action->shortcut() == keys) {
            return action;
        }
    }
    return nullptr;
}

// Shortcuts of a menu that no window shows never reach the shortcut map, so the key
// equivalents of the open menu and its submenus are answered here. Plain keys still move
// through the menu.
class KeyEquivalents : public QObject {
public:
    static constexpr const char* kName = "morvane.keyEquivalents";

    explicit KeyEquivalents(QMenu& root) : QObject(&root), root_(root) { setObjectName(kName); }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers chords =
            Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (!(key->modifiers() & chords))
            return false;
        QAction* action = actionForKeys(root_, QKeySequence(key->keyCombination()));
        if (!action)
            return false;
        for (QMenu* menu : root_.findChildren<QMenu*>())
            menu->hide();
        root_.hide();
        action->trigger();
        return true;
    }

private:
    QMenu& root_;
};

// The menu at the top of a submenu's chain.
QMenu& rootOf(QMenu& menu) {
    QMenu* root = &menu;
    while (auto* parent = qobject_cast<QMenu*>(root->parent()))
        root = parent;
    return *root;
}

void answerKeyEquivalents(QMenu& menu) {
    QMenu& root = rootOf(menu);
    // Found by name: the filter is no meta-object type of its own.
    QObject* keys = root.findChild<QObject*>(KeyEquivalents::kName, Qt::FindDirectChildrenOnly);
    if (!keys)
        keys = new KeyEquivalents(root);
    menu.removeEventFilter(keys);
    menu.installEventFilter(keys);
}

} // namespace

MenuHeader::MenuHeader(QWidget* parent)
    : QWidget(parent), icon_(new HeaderIcon(this)), title_(new QLabel(this)),
      statusLabel_(new QLabel(this)) {
    setFixedSize(kWidth, kHeight);
    icon_->setGeometry(frame(14, 10, kIconSize, kIconSize));
    icon_->setAlignment(Qt::AlignCenter);
    title_->setGeometry(frame(54, 27, 196, 17));
    title_->setText(QStringLiteral("Morvane"));
    title_->setFont(headerFont(13, QFont::DemiBold));
    statusLabel_->setGeometry(frame(54, 9, 196, 15));
    statusLabel_->setFont(headerFont(11, QFont::Normal));
    restyle();
}

void MenuHeader::setStatus(const QString& status) {
    status_ = status;
    statusLabel_->setText(
        statusLabel_->fontMetrics().elidedText(status, Qt::ElideRight, statusLabel_->width()));
    statusLabel_->setToolTip(statusLabel_->text() == status ? QString() : status);
}

void MenuHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

// The header is a disabled item that must not look greyed: the disabled colours are the normal
// ones, and the status line takes the palette's secondary text colour.
void MenuHeader::restyle() {
    QPalette normal = palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::PlaceholderText})
        normal.setColor(QPalette::Disabled, role, normal.color(QPalette::Active, role));
    title_->setPalette(normal);
    QPalette secondary = normal;
    const QColor dim = normal.color(QPalette::Active, QPalette::PlaceholderText);
    secondary.setColor(QPalette::Active, QPalette::WindowText, dim);
    secondary.setColor(QPalette::Inactive, QPalette::WindowText, dim);
    secondary.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    statusLabel_->setPalette(secondary);
    icon_->setPixmap(iconPixmap(applicationIcon(), kIconSize, devicePixelRatioF()));
    if (!status_.isEmpty())
        setStatus(status_);
}

namespace {

bool someFontDraws(char32_t character) {
    static std::map<char32_t, bool> known;
    const auto found = known.find(character);
    if (found != known.end())
        return found->second;
    bool drawn = false;
    const QStringList families = QFontDatabase::families();
    for (int i = 0; !drawn && i < families.size(); ++i) {
        const QRawFont font = QRawFont::fromFont(QFont(families[i]));
        drawn = font.isValid() && font.supportsCharacter(character);
    }
    known[character] = drawn;
    return drawn;
}

} // namespace

QString menuTitle(const std::string& title) {
    const QString text = QString::fromStdString(title);
    const QList<uint> characters = text.toUcs4();
    if (characters.size() < 2 || characters[1] != ' ' || QChar::isLetterOrNumber(characters[0]))
        return text;
    if (characters[0] < 0x2000 || someFontDraws(characters[0]))
        return text;
    return text.mid(QChar::requiresSurrogates(characters[0]) ? 3 : 2);
}

QKeySequence keySequence(const MenuItem& item) {
    if (item.keyEquivalent.empty())
        return {};
    const QString key = QString::fromStdString(item.keyEquivalent);
    const QKeySequence plain(key.toUpper());
    if (plain.isEmpty())
        return {};
    Qt::KeyboardModifiers mods;
    if (item.keyModifiers.command)
        mods |= Qt::ControlModifier;
    if (item.keyModifiers.option)
        mods |= Qt::AltModifier;
    if (item.keyModifiers.control)
        mods |= Qt::MetaModifier;
    // An upper-case letter as key equivalent means the shifted key.
    if (item.keyModifiers.shift || (key.size() == 1 && key.at(0).isUpper()))
        mods |= Qt::ShiftModifier;
    return QKeySequence(QKeyCombination(mods, plain[0].key()));
}

void fillMenu(QMenu& menu, const std::vector<MenuItem>& items, QAction* header,
              const std::function<void(const MenuItem&)>& chosen) {
    // The old submenus go with their actions; later, in case one of them is still on its way
    // out of the screen.
    const auto old = menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
    if (header)
        menu.removeAction(header);
    menu.clear();
    for (QMenu* submenu : old)
        submenu->deleteLater();
    answerKeyEquivalents(menu);

    for (const MenuItem& item : items) {
        QAction* action = nullptr;
        switch (item.kind) {
        case MenuItem::Kind::separator:
            action = menu.addSeparator();
            break;
        case MenuItem::Kind::header:
            if (!header)
                continue;
            menu.addAction(header);
            action = header;
            break;
        case MenuItem::Kind::item:
            if (!item.submenu.empty()) {
                auto* submenu = new QMenu(&menu);
                fillMenu(*submenu, item.submenu, nullptr, chosen);
                action = menu.addMenu(submenu);
            } else {
                action = menu.addAction(QString());
                // The command runs after the menu has closed and the action's signal is over,
                // so it may rebuild or remove the menu; it is tied to the top menu, which a
                // rebuild keeps, not to a submenu, which it replaces.
                QMenu* root = &rootOf(menu);
                QObject::connect(action, &QAction::triggered, root, [root, chosen, copy = item] {
                    QTimer::singleShot(0, root, [chosen, copy] {
                        if (chosen)
                            chosen(copy);
                    });
                });
            }
            break;
        }
        if (item.kind != MenuItem::Kind::header)
            action->setText(menuTitle(item.title));
        action->setEnabled(item.enabled);
        action->setVisible(!item.hidden);
        if (item.kind == MenuItem::Kind::item) {
            // A Recently Quit entry shows its application's picture.
            if (item.path)
                action->setIcon(iconFor(Icon::ofApplication(*item.path)));
            action->setCheckable(item.checked);
            action->setChecked(item.checked);
            // Shown beside the title and answered while the menu is open.
            action->setShortcut(keySequence(item));
        }
    }
}

} // namespace morvane
