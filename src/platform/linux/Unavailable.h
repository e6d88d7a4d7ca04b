#pragma once

#include "platform/Platform.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

// Stand-ins for services this Linux build does not reach yet. Each answers exactly like a
// failing platform call (nothing found, not trusted, cannot start), never with a fake success,
// so the logic above degrades the way it does on a machine without the service.
namespace morvane::unavailable {

class NoWorkspace : public Workspace {
public:
    std::optional<RunningApp> frontmostApplication() const override { return std::nullopt; }
    std::vector<RunningApp> runningApplications() const override { return {}; }
    std::vector<RunningApp> runningApplications(const std::string&) const override { return {}; }
    bool isTerminated(Pid) const override { return true; }
    bool isActive(Pid) const override { return false; }
    void terminate(Pid) override {}
    void activate(Pid) override {}
    void openApplication(const std::string&, const std::vector<std::string>&, bool,
                         OpenCompletion completion) override {
        if (completion)
            completion(std::nullopt, "no application launcher on this system");
    }
    std::optional<std::string> pathForApplication(const std::string&) const override {
        return std::nullopt;
    }
    bool openURL(const std::string&) override { return false; }
    std::uint64_t observe(Observer) override { return 0; }
    void removeObserver(std::uint64_t) override {}
};

class NoAccessibility : public Accessibility {
public:
    bool isTrusted() const override { return false; }
    void requestTrust() override {}
    AXElement applicationElement(Pid) override { return {}; }
    void setMessagingTimeout(AXElement, double) override {}
    std::optional<AXValue> attribute(AXElement, const std::string&) override {
        return std::nullopt;
    }
    bool setAttribute(AXElement, const std::string&, const AXValue&) override { return false; }
    bool performAction(AXElement, const std::string&) override { return false; }
};

class NoWindows : public Windows {
public:
    std::optional<std::vector<WindowId>> windowsOf(Pid, double) override { return std::nullopt; }
    std::optional<WindowId> focusedWindow(Pid, double) override { return std::nullopt; }
    std::optional<std::string> title(WindowId) override { return std::nullopt; }
    std::optional<std::string> document(WindowId) override { return std::nullopt; }
    std::optional<WindowFrame> frame(WindowId) override { return std::nullopt; }
    std::optional<bool> minimized(WindowId) override { return std::nullopt; }
    std::optional<bool> edited(WindowId) override { return std::nullopt; }
    bool setFrame(WindowId, const WindowFrame&) override { return false; }
    bool setMinimized(WindowId, bool) override { return false; }
};

class NoKeyboard : public KeyboardEvents, public KeyboardLayouts {
public:
    std::unique_ptr<EventTap> createTap(EventTapHandler) override { return nullptr; }
    bool preflightListenAccess() override { return false; }
    void requestListenAccess() override {}
    std::optional<std::u16string> charactersWithoutModifiers(const KeyEvent&) override {
        return std::nullopt;
    }
    bool post(const KeyEvent&) override { return false; }
    bool postToPid(Pid, const KeyEvent&) override { return false; }
    std::shared_ptr<const KeyLayout> current() const override { return nullptr; }
    std::shared_ptr<const KeyLayout> currentASCIICapable() const override { return nullptr; }
    std::string currentInputSourceID() const override { return {}; }
    // No key codes until a keyboard adapter says what its keys are.
    std::optional<std::int64_t> standardKeyCode(char16_t) const override { return std::nullopt; }
};

class NoAudio : public Audio {
public:
    std::optional<std::vector<AudioProcess>> processes() const override { return std::nullopt; }
    std::optional<std::uint32_t> defaultInputDevice() const override { return std::nullopt; }
    std::optional<bool> isDeviceRunningSomewhere(std::uint32_t) const override {
        return std::nullopt;
    }
};

class NoLoginItems : public LoginItems {
public:
    std::optional<std::string> registerMainApp() override {
        return "login items are not available";
    }
    std::optional<std::string> unregisterMainApp() override {
        return "login items are not available";
    }
    bool isRegistered() const override { return false; }
    bool isLoginLaunch() const override { return false; }
};

class NoNotifications : public DistributedNotifications {
public:
    void post(const std::string&) override {}
    std::uint64_t observe(const std::string&, std::function<void()>) override { return 0; }
    void removeObserver(std::uint64_t) override {}
};

// A pasteboard private to this process until the front end provides the system clipboard.
class ProcessPasteboard : public Pasteboard {
public:
    void setText(const std::string& text) override {
        std::lock_guard lock(mutex_);
        text_ = text;
    }
    std::optional<std::string> text() const override {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

class NoSounds : public Sounds {
public:
    bool play(const std::string&) override { return false; }
};

} // namespace morvane::unavailable
