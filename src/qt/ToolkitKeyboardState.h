#pragma once

#include <QObject>

namespace morvane {

// Qt's X connection follows the keyboard state of the whole display: every Shift or Ctrl
// pressed in any application wakes two of the program's threads, though only a window of the
// program's own ever reads that state (for the text a key types there). While none of its
// windows is shown (the tray program idling beside the user's work), the connection follows
// only the layout group and the lock keys, which a window shown later must know; as soon as a
// window shows, it follows everything again. Create it once, on the main thread, after the
// application object; without X11 it does nothing.
class ToolkitKeyboardState : public QObject {
public:
    ToolkitKeyboardState();
    ~ToolkitKeyboardState() override;

    // Whether the connection now follows every change of the keyboard state.
    bool followsEverything() const { return everything_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();
    void follow(bool everything);

    bool available_ = false;
    bool everything_ = true;
    bool pending_ = false;
};

} // namespace morvane
