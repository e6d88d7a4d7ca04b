#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace morvane {

// Registration of the program as a login item.
class LoginItems {
public:
    virtual ~LoginItems() = default;
    // Registers the program to start at log-in; an error description on failure.
    virtual std::optional<std::string> registerMainApp() = 0;
    virtual std::optional<std::string> unregisterMainApp() = 0;
    virtual bool isRegistered() const = 0;
    // Whether this run was started by the system as a login item.
    virtual bool isLoginLaunch() const = 0;
};

// Notifications between processes of the same user (the show-settings hand-over).
class DistributedNotifications {
public:
    virtual ~DistributedNotifications() = default;
    virtual void post(const std::string& name) = 0;
    // The handler runs on the main thread.
    virtual std::uint64_t observe(const std::string& name, std::function<void()> handler) = 0;
    virtual void removeObserver(std::uint64_t id) = 0;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void setText(const std::string& text) = 0;
    virtual std::optional<std::string> text() const = 0;
};

class Sounds {
public:
    virtual ~Sounds() = default;
    // Starts a named system sound ("Pop") without waiting; false when it cannot be played.
    virtual bool play(const std::string& name) = 0;
};

} // namespace morvane
