// An X application as plain as they come, for the desktop tests: one window that logs every key
// and focus change it is given, and quits the two ways an X application is asked to: its own
// Ctrl+Q and the window manager's WM_DELETE_WINDOW. With --unsaved it first asks "Save
// changes?" in a transient window: Escape or closing that window cancels, any other key there
// answers "don't save" and quits. With --stay it only logs that it was asked ("quit-asked"), for
// measuring many quit shortcuts in a row. With --windows N it has N top-level windows ("TEXT",
// "TEXT 2", ...); closing one of several closes only that one.
//
// Usage: xclient [--unsaved | --stay] [--windows N] [--title TEXT] --log FILE

#include "EventLog.h"
#include "XkbKeymap.h"
#include "platform/x11/Xcb.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace morvane::test::clients;

struct Options {
    bool unsaved = false;
    bool stay = false;
    int windows = 1;
    std::string title = "Morvane X client";
};

class Client {
public:
    Client(const EventLog& log, Options options) : log_(log), options_(std::move(options)) {}
    ~Client() {
        if (x_)
            xcb_disconnect(x_);
    }

    // The exit status: 0 once it quit as asked, 1 when it could not start or lost the display.
    int run() {
        int screenNumber = 0;
        x_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(x_) || !keymap_.open(x_)) {
            log_.line("error", "what=no-display");
            return 1;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(x_));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        screen_ = screens.data;
        internAtoms();
        for (int i = 0; i < options_.windows; ++i) {
            const std::string title =
                i == 0 ? options_.title : options_.title + " " + std::to_string(i + 1);
            const xcb_window_t window =
                createWindow(title, 100 + 40 * i, 100 + 40 * i, 320, 200, XCB_NONE);
            mains_.push_back(window);
            xcb_map_window(x_, window);
            log_.line("window", "window=" + hex(window) + " title=" + escaped(title));
        }
        xcb_flush(x_);
        while (xcb_generic_event_t* event = xcb_wait_for_event(x_)) {
            const std::optional<int> status = handle(event);
            std::free(event);
            if (status)
                return *status;
        }
        log_.line("error", "what=display-lost");
        return 1;
    }

private:
    enum Atom { Protocols, Delete, Pid, NetName, Utf8, WindowType, Dialog, AtomCount };

    void internAtoms() {
        const std::array<const char*, AtomCount> names = {"WM_PROTOCOLS",
                                                          "WM_DELETE_WINDOW",
                                                          "_NET_WM_PID",
                                                          "_NET_WM_NAME",
                                                          "UTF8_STRING",
                                                          "_NET_WM_WINDOW_TYPE",
                                                          "_NET_WM_WINDOW_TYPE_DIALOG"};
        const auto cookies = morvane::xcb::internAtoms(x_, names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const morvane::xcb::Reply<xcb_intern_atom_reply_t> reply{
                xcb_intern_atom_reply(x_, cookies[i], nullptr)};
            atoms_[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
    }

    void setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, int format,
                     std::size_t count, const void* data) {
        xcb_change_property(x_, XCB_PROP_MODE_REPLACE, window, property, type,
                            static_cast<std::uint8_t>(format), static_cast<std::uint32_t>(count),
                            data);
    }

    xcb_window_t createWindow(const std::string& title, int x, int y, int width, int height,
                              xcb_window_t transientFor) {
        const xcb_window_t window = xcb_generate_id(x_);
        const std::uint32_t values[] = {screen_->white_pixel, XCB_EVENT_MASK_KEY_PRESS |
                                                                  XCB_EVENT_MASK_KEY_RELEASE |
                                                                  XCB_EVENT_MASK_FOCUS_CHANGE |
                                                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(x_, XCB_COPY_FROM_PARENT, window, screen_->root,
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        setProperty(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(), title.data());
        setProperty(window, atoms_[NetName], atoms_[Utf8], 8, title.size(), title.data());
        static constexpr char wmClass[] = "morvane-xclient\0morvane-xclient";
        setProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
        const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
        setProperty(window, atoms_[Pid], XCB_ATOM_CARDINAL, 32, 1, &pid);
        // A pid means something only with the machine it runs on.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        setProperty(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, std::strlen(host),
                    host);
        setProperty(window, atoms_[Protocols], XCB_ATOM_ATOM, 32, 1, &atoms_[Delete]);
        // Input hint and normal state: the window takes the keyboard focus when given it.
        const std::uint32_t hints[9] = {1 | 2, 1, 1, 0, 0, 0, 0, 0, 0};
        setProperty(window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
        if (transientFor != XCB_NONE) {
            setProperty(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &transientFor);
            setProperty(window, atoms_[WindowType], XCB_ATOM_ATOM, 32, 1, &atoms_[Dialog]);
        }
        return window;
    }

    std::optional<int> handle(const xcb_generic_event_t* event) {
        if (keymap_.consume(event)) {
            logKeymap(event);
            return std::nullopt;
        }
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
            return key(reinterpret_cast<const xcb_key_press_event_t*>(event));
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT:
            focus(reinterpret_cast<const xcb_focus_in_event_t*>(event));
            return std::nullopt;
        case XCB_CLIENT_MESSAGE:
            return message(reinterpret_cast<const xcb_client_message_event_t*>(event));
        default:
            return std::nullopt;
        }
    }

    // What announced the keymap read again: a new keyboard (also sent whenever keys start
    // coming from another device) or a changed map (setxkbmap).
    void logKeymap(const xcb_generic_event_t* event) {
        const auto* notify = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event);
        if (notify->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY)
            log_.line("keymap", "type=new-keyboard device=" + std::to_string(notify->deviceID) +
                                    " old-device=" + std::to_string(notify->oldDeviceID) +
                                    " changed=" + hex(notify->changed));
        else
            log_.line("keymap", "type=map");
    }

    static const char* modeName(std::uint8_t mode) {
        static constexpr const char* names[] = {"Normal", "Grab", "Ungrab", "WhileGrabbed"};
        return mode < 4 ? names[mode] : "?";
    }

    void focus(const xcb_focus_in_event_t* event) {
        const bool in = (event->response_type & 0x7f) == XCB_FOCUS_IN;
        log_.line(in ? "FocusIn" : "FocusOut", "window=" + hex(event->event) +
                                                   " mode=" + modeName(event->mode) +
                                                   " detail=" + std::to_string(event->detail));
        // The window manager gives each new window the focus in turn: ready at the last one's.
        // That focus change is Normal, or WhileGrabbed when a key grab of another client is
        // active (a copy started by a shortcut's press maps its windows before the shortcut is
        // released); only the Grab and Ungrab events, which a grab's start and end send to the
        // window that keeps the focus, are no focus change.
        if (in && !ready_ && event->event == mains_.back() &&
            (event->mode == XCB_NOTIFY_MODE_NORMAL ||
             event->mode == XCB_NOTIFY_MODE_WHILE_GRABBED)) {
            ready_ = true;
            log_.line("ready",
                      "window=" + hex(event->event) + " pid=" + std::to_string(::getpid()));
        }
    }

    std::optional<int> key(const xcb_key_press_event_t* event) {
        const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
        xkb_state* state = xkb_state_new(keymap_.keymap());
        // The event's state holds the core modifiers and, in bits 13 and 14, the group.
        xkb_state_update_mask(state, event->state & 0xff, 0, 0, 0, 0, (event->state >> 13) & 3);
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, event->detail);
        char name[64] = "none";
        xkb_keysym_get_name(sym, name, sizeof name);
        char text[16] = {};
        xkb_state_key_get_utf8(state, event->detail, text, sizeof text);
        log_.line(press ? "KeyPress" : "KeyRelease",
                  "keycode=" + std::to_string(event->detail) + " keysym=" + hex(sym) +
                      " name=" + name + " state=" + hex(event->state) +
                      " window=" + hex(event->event) + " text=" + escaped(text));
        const bool quits = press && isQuitShortcut(state, event->detail, sym);
        xkb_state_unref(state);
        if (!press || isModifier(sym))
            return std::nullopt;
        if (dialog_ != XCB_NONE && event->event == dialog_) {
            if (sym == XKB_KEY_Escape) {
                closeDialog("cancel");
                return std::nullopt;
            }
            closeDialog("discard");
            log_.line("quit", "reason=discarded");
            return 0;
        }
        if (quits)
            return quit("ctrl-q");
        return std::nullopt;
    }

    bool isMain(xcb_window_t window) const {
        return std::find(mains_.begin(), mains_.end(), window) != mains_.end();
    }

    static bool isModifier(xkb_keysym_t sym) {
        return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
               (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Level5_Lock) ||
               sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock;
    }

    // Control with no Shift, Alt or Super, on the key that types q; under a layout without Latin
    // letters, on the key that types q in the first layout, as the toolkits do.
    bool isQuitShortcut(xkb_state* state, xkb_keycode_t keycode, xkb_keysym_t sym) const {
        const auto active = [&](const char* name) {
            return xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
        };
        if (!active(XKB_MOD_NAME_CTRL) || active(XKB_MOD_NAME_SHIFT) || active(XKB_MOD_NAME_ALT) ||
            active(XKB_MOD_NAME_LOGO))
            return false;
        xkb_keysym_t letter = xkb_keysym_to_lower(sym);
        if (letter < XKB_KEY_a || letter > XKB_KEY_z) {
            const xkb_keysym_t* first = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_.keymap(), keycode, 0, 0, &first) > 0)
                letter = xkb_keysym_to_lower(first[0]);
        }
        return letter == XKB_KEY_q;
    }

    std::optional<int> quit(const char* reason) {
        if (options_.stay) {
            log_.line("quit-asked", std::string("reason=") + reason);
            return std::nullopt;
        }
        if (!options_.unsaved) {
            log_.line("quit", std::string("reason=") + reason);
            return 0;
        }
        if (dialog_ != XCB_NONE) {
            log_.line("dialog-open", std::string("reason=") + reason);
            return std::nullopt;
        }
        dialog_ = createWindow("Save changes?", 140, 140, 220, 90, mains_.front());
        xcb_map_window(x_, dialog_);
        xcb_flush(x_);
        log_.line("dialog", "window=" + hex(dialog_) + " reason=" + reason);
        return std::nullopt;
    }

    void closeDialog(const char* answer) {
        xcb_destroy_window(x_, dialog_);
        xcb_flush(x_);
        dialog_ = XCB_NONE;
        log_.line("dialog-answer", std::string("answer=") + answer);
    }

    std::optional<int> message(const xcb_client_message_event_t* event) {
        if (event->type != atoms_[Protocols] || event->format != 32 ||
            event->data.data32[0] != atoms_[Delete])
            return std::nullopt;
        log_.line("delete-window", "window=" + hex(event->window));
        if (dialog_ != XCB_NONE && event->window == dialog_) {
            closeDialog("cancel");
            return std::nullopt;
        }
        if (mains_.size() > 1 && isMain(event->window)) {
            xcb_destroy_window(x_, event->window);
            xcb_flush(x_);
            std::erase(mains_, event->window);
            log_.line("window-closed", "window=" + hex(event->window));
            return std::nullopt;
        }
        return quit("delete-window");
    }

    const EventLog& log_;
    Options options_;
    xcb_connection_t* x_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    XkbKeymap keymap_;
    std::array<xcb_atom_t, AtomCount> atoms_{};
    std::vector<xcb_window_t> mains_;
    xcb_window_t dialog_ = XCB_NONE;
    bool ready_ = false;
};

} // namespace

int main(int argc, char** argv) {
    const EventLog log(argc, argv);
    if (!log.ok())
        return 2;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--unsaved")
            options.unsaved = true;
        else if (argument == "--stay")
            options.stay = true;
        else if (argument == "--windows" && i + 1 < argc)
            options.windows = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--title" && i + 1 < argc)
            options.title = argv[++i];
    }
    return Client(log, options).run();
}
