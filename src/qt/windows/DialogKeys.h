#pragma once

class QPushButton;
class QWidget;

namespace morvane {

// How a window's Return and Escape differ from the plain dialog keys.
struct DialogKeyOptions {
    // Return presses the default button even while another button has the focus: the window's
    // default action is what Return means there.
    bool returnPressesDefault = false;
    // Escape presses this button instead of closing the window, for a window without a close
    // button whose closing would leave its work running unseen.
    QPushButton* escapePresses = nullptr;
};

// Gives one of the program's plain windows the keys of a dialog: Escape closes it as its close
// button does (its closeEvent decides), Return and Enter press the focused push button, else
// the window's default push button, else nothing. Only keys the focused control leaves alone
// reach it, so a list's or a field's own Return and Escape keep working. Lives as long as the
// window.
void useDialogKeys(QWidget& window, DialogKeyOptions options = {});

} // namespace morvane
