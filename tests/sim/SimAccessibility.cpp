#include "sim/SimAccessibility.h"

namespace morvane::sim {

WindowBuilder& WindowBuilder::title(std::string text) {
    return attr("AXTitle", std::move(text));
}
WindowBuilder& WindowBuilder::doc(std::string url) {
    return attr("AXDocument", std::move(url));
}
WindowBuilder& WindowBuilder::pos(double x, double y) {
    return attr("AXPosition", AXPoint{x, y});
}
WindowBuilder& WindowBuilder::size(double width, double height) {
    return attr("AXSize", AXSize{width, height});
}
WindowBuilder& WindowBuilder::minimized(bool on) {
    return attr("AXMinimized", on);
}
WindowBuilder& WindowBuilder::edited(bool on) {
    return attr("AXEdited", on);
}
WindowBuilder& WindowBuilder::appearsAfter(double seconds) {
    std::lock_guard lock(ax_->mutex_);
    ax_->nodes_[element_.id].visibleFrom = ax_->clock_.uptime() + seconds;
    return *this;
}
WindowBuilder& WindowBuilder::attr(const std::string& name, AXValue value) {
    ax_->set(element_, name, std::move(value));
    return *this;
}
WindowBuilder& WindowBuilder::without(const std::string& name) {
    ax_->remove(element_, name);
    return *this;
}

MenuItemBuilder& MenuItemBuilder::enabled(bool on) {
    return attr("AXEnabled", on);
}
MenuItemBuilder& MenuItemBuilder::cmd(std::string character, std::int64_t modifiers) {
    attr("AXMenuItemCmdChar", std::move(character));
    return attr("AXMenuItemCmdModifiers", modifiers);
}
MenuItemBuilder& MenuItemBuilder::attr(const std::string& name, AXValue value) {
    ax_->set(element_, name, std::move(value));
    return *this;
}

MenuItemBuilder MenuBuilder::item(std::string title) {
    AXElement item;
    {
        std::lock_guard lock(ax_->mutex_);
        item = ax_->make(SimAccessibility::Kind::item, ax_->nodes_[menu_.id].pid);
        auto& attrs = ax_->nodes_[item.id].attrs;
        attrs["AXTitle"] = std::move(title);
        attrs["AXEnabled"] = true;
        ax_->append(menu_, item);
    }
    return {*ax_, item};
}

MenuBuilder MenuBarBuilder::menu(std::string title) {
    AXElement barItem, menu;
    {
        std::lock_guard lock(ax_->mutex_);
        const Pid pid = ax_->nodes_[bar_.id].pid;
        barItem = ax_->make(SimAccessibility::Kind::item, pid);
        menu = ax_->make(SimAccessibility::Kind::menu, pid);
        ax_->nodes_[barItem.id].attrs["AXTitle"] = std::move(title);
        ax_->nodes_[barItem.id].attrs["AXEnabled"] = true;
        ax_->append(barItem, menu);
        ax_->append(bar_, barItem);
    }
    return {*ax_, barItem, menu};
}

AXElement SimAccessibility::make(Kind kind, Pid pid) {
    AXElement e{nextId_++};
    nodes_[e.id] = Node{kind, pid, {}, clock_.uptime(), false};
    return e;
}

AXElement SimAccessibility::appLocked(Pid pid) {
    auto it = apps_.find(pid);
    if (it != apps_.end())
        return it->second;
    AXElement e = make(Kind::application, pid);
    apps_[pid] = e;
    return e;
}

void SimAccessibility::append(AXElement parent, AXElement child) {
    auto& attrs = nodes_[parent.id].attrs;
    auto it = attrs.find("AXChildren");
    if (it == attrs.end() || !std::holds_alternative<std::vector<AXElement>>(it->second))
        attrs["AXChildren"] = std::vector<AXElement>{};
    std::get<std::vector<AXElement>>(attrs["AXChildren"]).push_back(child);
}

bool SimAccessibility::reachable(AXElement element) const {
    if (!trusted_)
        return false;
    auto it = nodes_.find(element.id);
    if (it == nodes_.end() || it->second.closed)
        return false;
    if (unresponsive_.count(it->second.pid))
        return false;
    // The liveness callback must not call back into this object (SimWorkspace never does).
    return !alive_ || alive_(it->second.pid);
}

std::vector<AXElement> SimAccessibility::windowsLocked(Pid pid) const {
    std::vector<AXElement> out;
    auto it = windows_.find(pid);
    if (it == windows_.end())
        return out;
    const double now = clock_.uptime();
    for (AXElement w : it->second) {
        const Node& n = nodes_.at(w.id);
        if (!n.closed && n.visibleFrom <= now)
            out.push_back(w);
    }
    return out;
}

bool SimAccessibility::isTrusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

void SimAccessibility::requestTrust() {
    std::lock_guard lock(mutex_);
    ++trustRequests_;
}

AXElement SimAccessibility::applicationElement(Pid pid) {
    if (faults_.shouldFail("ax.applicationElement"))
        return {};
    return app(pid);
}

void SimAccessibility::setMessagingTimeout(AXElement element, double seconds) {
    std::lock_guard lock(mutex_);
    timeouts_.emplace_back(element, seconds);
}

std::optional<AXValue> SimAccessibility::attribute(AXElement element, const std::string& name) {
    if (faults_.shouldFail("ax.attribute", name))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!reachable(element))
        return std::nullopt;
    const Node& node = nodes_.at(element.id);
    auto it = node.attrs.find(name);
    if (it != node.attrs.end())
        return it->second;
    if (node.kind == Kind::application && name == "AXWindows")
        return windowsLocked(node.pid);
    return std::nullopt;
}

bool SimAccessibility::setAttribute(AXElement element, const std::string& name,
                                    const AXValue& value) {
    const bool injected = faults_.shouldFail("ax.setAttribute", name);
    std::lock_guard lock(mutex_);
    const bool ok = !injected && reachable(element) && !readOnly_.count({element.id, name});
    writes_.push_back(Write{element, name, value, ok});
    if (ok)
        nodes_.at(element.id).attrs[name] = value;
    return ok;
}

bool SimAccessibility::performAction(AXElement element, const std::string& action) {
    const bool injected = faults_.shouldFail("ax.performAction", action);
    std::function<bool()> handler;
    bool ok = false;
    {
        std::lock_guard lock(mutex_);
        ok = !injected && reachable(element);
        if (ok) {
            auto it = actionHandlers_.find({element.id, action});
            if (it != actionHandlers_.end())
                handler = it->second;
        }
    }
    // The handler may change the scene, so it runs without the lock.
    if (ok && handler)
        ok = handler();
    std::lock_guard lock(mutex_);
    actions_.push_back(Action{element, action, ok});
    return ok;
}

void SimAccessibility::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

int SimAccessibility::requestTrustCount() const {
    std::lock_guard lock(mutex_);
    return trustRequests_;
}

AXElement SimAccessibility::app(Pid pid) {
    std::lock_guard lock(mutex_);
    return appLocked(pid);
}

WindowBuilder SimAccessibility::window(Pid pid) {
    AXElement w;
    {
        std::lock_guard lock(mutex_);
        appLocked(pid);
        w = make(Kind::window, pid);
        auto& attrs = nodes_[w.id].attrs;
        attrs["AXPosition"] = AXPoint{0, 0};
        attrs["AXSize"] = AXSize{800, 600};
        attrs["AXMinimized"] = false;
        attrs["AXEdited"] = false;
        windows_[pid].push_back(w);
    }
    return {*this, w};
}

MenuBarBuilder SimAccessibility::menuBar(Pid pid) {
    std::lock_guard lock(mutex_);
    auto it = bars_.find(pid);
    if (it != bars_.end())
        return {*this, it->second};
    AXElement app = appLocked(pid);
    AXElement bar = make(Kind::menuBar, pid);
    bars_[pid] = bar;
    nodes_[app.id].attrs["AXMenuBar"] = bar;
    return {*this, bar};
}

void SimAccessibility::set(AXElement element, const std::string& name, AXValue value) {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(element.id);
    if (it != nodes_.end())
        it->second.attrs[name] = std::move(value);
}

void SimAccessibility::remove(AXElement element, const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(element.id);
    if (it != nodes_.end())
        it->second.attrs.erase(name);
}

std::optional<AXValue> SimAccessibility::peek(AXElement element, const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(element.id);
    if (it == nodes_.end())
        return std::nullopt;
    auto a = it->second.attrs.find(name);
    if (a != it->second.attrs.end())
        return a->second;
    if (it->second.kind == Kind::application && name == "AXWindows")
        return windowsLocked(it->second.pid);
    return std::nullopt;
}

void SimAccessibility::closeWindow(AXElement window) {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(window.id);
    if (it != nodes_.end())
        it->second.closed = true;
}

std::vector<AXElement> SimAccessibility::windowsOf(Pid pid) const {
    std::lock_guard lock(mutex_);
    return windowsLocked(pid);
}

void SimAccessibility::setResponsive(Pid pid, bool responsive) {
    std::lock_guard lock(mutex_);
    if (responsive)
        unresponsive_.erase(pid);
    else
        unresponsive_.insert(pid);
}

void SimAccessibility::readOnly(AXElement element, const std::string& name) {
    std::lock_guard lock(mutex_);
    readOnly_.insert({element.id, name});
}

void SimAccessibility::onAction(AXElement element, const std::string& action,
                                std::function<bool()> handler) {
    std::lock_guard lock(mutex_);
    actionHandlers_[{element.id, action}] = std::move(handler);
}

void SimAccessibility::actionResult(AXElement element, const std::string& action, bool result) {
    onAction(element, action, [result] { return result; });
}

void SimAccessibility::setLiveness(std::function<bool(Pid)> alive) {
    std::lock_guard lock(mutex_);
    alive_ = std::move(alive);
}

std::vector<SimAccessibility::Write> SimAccessibility::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<std::string> SimAccessibility::writtenNames(AXElement element) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& w : writes_)
        if (w.element == element)
            out.push_back(w.name);
    return out;
}

std::vector<SimAccessibility::Action> SimAccessibility::actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
}

std::optional<double> SimAccessibility::timeoutOf(AXElement element) const {
    std::lock_guard lock(mutex_);
    for (auto it = timeouts_.rbegin(); it != timeouts_.rend(); ++it)
        if (it->first == element)
            return it->second;
    return std::nullopt;
}

std::vector<std::pair<AXElement, double>> SimAccessibility::timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

} // namespace morvane::sim
