#pragma once

#include "platform/Windows.h"
#include "sim/SimAccessibility.h"

namespace morvane::sim {

// The window port read from the simulated accessibility tree, so a scene is built once with
// `sim.ax.window(pid)` and both ports see it: a window's id is its element's, and its title,
// document, frame and states are its "AXTitle", "AXDocument", "AXPosition" with "AXSize",
// "AXMinimized" and "AXEdited". The tree's trust, liveness, faults and records apply unchanged.
class SimWindows : public Windows {
public:
    explicit SimWindows(SimAccessibility& ax) : ax_(ax) {}

    std::optional<std::vector<WindowId>> windowsOf(Pid pid, double timeoutSec) override;
    std::optional<WindowId> focusedWindow(Pid pid, double timeoutSec) override;
    std::optional<std::string> title(WindowId window) override;
    std::optional<std::string> document(WindowId window) override;
    std::optional<WindowFrame> frame(WindowId window) override;
    std::optional<bool> minimized(WindowId window) override;
    std::optional<bool> edited(WindowId window) override;
    // Position, size and the position again, as the accessibility interface needs: a window
    // moved near a screen edge may only take its full size once moved, and a resize may push it
    // off its place again.
    bool setFrame(WindowId window, const WindowFrame& frame) override;
    bool setMinimized(WindowId window, bool minimized) override;

    static AXElement element(WindowId window) { return AXElement{window.id}; }
    static WindowId window(AXElement element) { return WindowId{element.id}; }

private:
    // The application element with its messaging timeout set; none when it cannot be made.
    std::optional<AXElement> application(Pid pid, double timeoutSec);

    SimAccessibility& ax_;
};

} // namespace morvane::sim
