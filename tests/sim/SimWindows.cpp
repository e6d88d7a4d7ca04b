#include "sim/SimWindows.h"

namespace morvane::sim {

std::optional<AXElement> SimWindows::application(Pid pid, double timeoutSec) {
    const AXElement app = ax_.applicationElement(pid);
    if (!app)
        return std::nullopt;
    ax_.setMessagingTimeout(app, timeoutSec);
    return app;
}

std::optional<std::vector<WindowId>> SimWindows::windowsOf(Pid pid, double timeoutSec) {
    const auto app = application(pid, timeoutSec);
    if (!app)
        return std::nullopt;
    const auto elements = ax_.attributeAs<std::vector<AXElement>>(*app, "AXWindows");
    if (!elements)
        return std::nullopt;
    std::vector<WindowId> windows;
    windows.reserve(elements->size());
    for (AXElement e : *elements) {
        ax_.setMessagingTimeout(e, timeoutSec);
        windows.push_back(window(e));
    }
    return windows;
}

std::optional<WindowId> SimWindows::focusedWindow(Pid pid, double timeoutSec) {
    const auto app = application(pid, timeoutSec);
    if (!app)
        return std::nullopt;
    const auto focused = ax_.attributeAs<AXElement>(*app, "AXFocusedWindow");
    if (!focused || !*focused)
        return std::nullopt;
    ax_.setMessagingTimeout(*focused, timeoutSec);
    return window(*focused);
}

std::optional<std::string> SimWindows::title(WindowId w) {
    return ax_.attributeAs<std::string>(element(w), "AXTitle");
}

std::optional<std::string> SimWindows::document(WindowId w) {
    return ax_.attributeAs<std::string>(element(w), "AXDocument");
}

std::optional<WindowFrame> SimWindows::frame(WindowId w) {
    const auto pos = ax_.attributeAs<AXPoint>(element(w), "AXPosition");
    const auto size = ax_.attributeAs<AXSize>(element(w), "AXSize");
    if (!pos || !size)
        return std::nullopt;
    return WindowFrame{pos->x, pos->y, size->width, size->height};
}

std::optional<bool> SimWindows::minimized(WindowId w) {
    return ax_.attributeAs<bool>(element(w), "AXMinimized");
}

std::optional<bool> SimWindows::edited(WindowId w) {
    return ax_.attributeAs<bool>(element(w), "AXEdited");
}

bool SimWindows::setFrame(WindowId w, const WindowFrame& frame) {
    const AXPoint pos{frame.x, frame.y};
    bool ok = ax_.setAttribute(element(w), "AXPosition", pos);
    ok = ax_.setAttribute(element(w), "AXSize", AXSize{frame.width, frame.height}) && ok;
    ok = ax_.setAttribute(element(w), "AXPosition", pos) && ok;
    return ok;
}

bool SimWindows::setMinimized(WindowId w, bool minimized) {
    return ax_.setAttribute(element(w), "AXMinimized", minimized);
}

} // namespace morvane::sim
