#pragma once

#include "platform/Accessibility.h"
#include "sim/Faults.h"
#include "sim/SimClock.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace morvane::sim {

class SimAccessibility;

// Scene builder for one window: `ax.window(pid).title("Doc — Edited").pos(10, 20).size(800, 600)`.
// A new window has "AXPosition" (0, 0), "AXSize" (800, 600), "AXMinimized" and "AXEdited" false,
// and no title or document until given.
class WindowBuilder {
public:
    WindowBuilder(SimAccessibility& ax, AXElement element) : ax_(&ax), element_(element) {}
    WindowBuilder& title(std::string text);
    WindowBuilder& doc(std::string url);
    WindowBuilder& pos(double x, double y);
    WindowBuilder& size(double width, double height);
    WindowBuilder& minimized(bool on = true);
    WindowBuilder& edited(bool on = true);
    // Shows up in its application's "AXWindows" only after this much virtual time.
    WindowBuilder& appearsAfter(double seconds);
    WindowBuilder& attr(const std::string& name, AXValue value);
    WindowBuilder& without(const std::string& name);
    AXElement element() const { return element_; }
    operator AXElement() const { return element_; }

private:
    SimAccessibility* ax_;
    AXElement element_;
};

class MenuItemBuilder {
public:
    MenuItemBuilder(SimAccessibility& ax, AXElement element) : ax_(&ax), element_(element) {}
    MenuItemBuilder& enabled(bool on);
    MenuItemBuilder& disabled() { return enabled(false); }
    // Command character and modifier mask as the accessibility interface reports them
    // (0: Command alone, 1: Shift and Command).
    MenuItemBuilder& cmd(std::string character, std::int64_t modifiers);
    MenuItemBuilder& attr(const std::string& name, AXValue value);
    AXElement element() const { return element_; }
    operator AXElement() const { return element_; }

private:
    SimAccessibility* ax_;
    AXElement element_;
};

// A top-level menu: the menu bar item (its "AXTitle") whose one child is the menu holding items.
class MenuBuilder {
public:
    MenuBuilder(SimAccessibility& ax, AXElement barItem, AXElement menu)
        : ax_(&ax), barItem_(barItem), menu_(menu) {}
    MenuItemBuilder item(std::string title);
    AXElement element() const { return barItem_; }
    AXElement menu() const { return menu_; }

private:
    SimAccessibility* ax_;
    AXElement barItem_, menu_;
};

class MenuBarBuilder {
public:
    MenuBarBuilder(SimAccessibility& ax, AXElement bar) : ax_(&ax), bar_(bar) {}
    MenuBuilder menu(std::string title);
    AXElement element() const { return bar_; }

private:
    SimAccessibility* ax_;
    AXElement bar_;
};

// Accessibility elements of simulated applications. Without trust, for an application that has
// ended (see setLiveness) or that does not respond, every read answers nothing and every write
// and action fails, as the real service does. An application element's "AXWindows" lists its
// open windows that have appeared by now, in creation order, unless the test set the attribute.
class SimAccessibility : public Accessibility {
public:
    SimAccessibility(SimClock& clock, Faults& faults) : clock_(clock), faults_(faults) {}

    bool isTrusted() const override;
    void requestTrust() override;
    AXElement applicationElement(Pid pid) override;
    void setMessagingTimeout(AXElement element, double seconds) override;
    std::optional<AXValue> attribute(AXElement element, const std::string& name) override;
    bool setAttribute(AXElement element, const std::string& name, const AXValue& value) override;
    bool performAction(AXElement element, const std::string& action) override;

    // Scene.
    void setTrusted(bool trusted);
    int requestTrustCount() const;
    // The application element of a process (the same one applicationElement answers).
    AXElement app(Pid pid);
    WindowBuilder window(Pid pid);
    // The application's menu bar, made on first use; later calls extend the same bar.
    MenuBarBuilder menuBar(Pid pid);
    void set(AXElement element, const std::string& name, AXValue value);
    void remove(AXElement element, const std::string& name);
    // The stored value, without trust, faults or liveness; for assertions.
    std::optional<AXValue> peek(AXElement element, const std::string& name) const;
    // The window disappears from its application's list; its element answers nothing.
    void closeWindow(AXElement window);
    // Open windows of the application that have appeared by now.
    std::vector<AXElement> windowsOf(Pid pid) const;
    void setResponsive(Pid pid, bool responsive);
    void readOnly(AXElement element, const std::string& name);
    // What performAction answers for that element and action; the handler may change the scene
    // (pressing a menu item brings windows back, say). Unscripted actions on a live element
    // succeed.
    void onAction(AXElement element, const std::string& action, std::function<bool()> handler);
    void actionResult(AXElement element, const std::string& action, bool result);
    // Whether a process still runs; elements of ended processes answer nothing. Everything
    // runs until this is set (SimPlatform asks its workspace).
    void setLiveness(std::function<bool(Pid)> alive);

    // Records.
    struct Write {
        AXElement element;
        std::string name;
        AXValue value;
        bool ok = false;
    };
    struct Action {
        AXElement element;
        std::string action;
        bool ok = false;
    };
    std::vector<Write> writes() const;
    // Names of the attributes written to one element, in order (failed writes included).
    std::vector<std::string> writtenNames(AXElement element) const;
    std::vector<Action> actions() const;
    // The last messaging timeout set on an element.
    std::optional<double> timeoutOf(AXElement element) const;
    std::vector<std::pair<AXElement, double>> timeouts() const;

private:
    friend class WindowBuilder;
    friend class MenuBarBuilder;
    friend class MenuBuilder;
    enum class Kind { application, window, menuBar, menu, item };
    struct Node {
        Kind kind;
        Pid pid;
        std::map<std::string, AXValue> attrs;
        double visibleFrom = 0;
        bool closed = false;
    };

    AXElement make(Kind kind, Pid pid);
    AXElement appLocked(Pid pid);
    // Whether calls on the element reach a live, answering application.
    bool reachable(AXElement element) const;
    std::vector<AXElement> windowsLocked(Pid pid) const;
    void append(AXElement parent, AXElement child);

    SimClock& clock_;
    Faults& faults_;
    mutable std::mutex mutex_;
    bool trusted_ = true;
    int trustRequests_ = 0;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Node> nodes_;
    std::map<Pid, AXElement> apps_;
    std::map<Pid, std::vector<AXElement>> windows_;
    std::map<Pid, AXElement> bars_;
    std::set<Pid> unresponsive_;
    std::set<std::pair<std::uint64_t, std::string>> readOnly_;
    std::map<std::pair<std::uint64_t, std::string>, std::function<bool()>> actionHandlers_;
    std::function<bool(Pid)> alive_;
    std::vector<Write> writes_;
    std::vector<Action> actions_;
    std::vector<std::pair<AXElement, double>> timeouts_;
};

} // namespace morvane::sim
