#pragma once

#include "platform/SystemInfo.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace morvane {

// The network path from the kernel's routing tables (/proc/net) and interface descriptions
// (/sys/class/net), watched through a route netlink socket. The path is the interface carrying
// the default route: IPv4 first (lowest metric), IPv6 when there is no IPv4 default.
class LinuxNetworkPaths : public NetworkPaths {
public:
    // `root` prefixes every /proc and /sys path, so a test can supply a fake tree.
    explicit LinuxNetworkPaths(std::filesystem::path root = "/");
    // Watches `events`, a readable descriptor this object then owns, in place of the netlink
    // socket: whatever arrives on it counts as a batch of routing messages. For tests.
    LinuxNetworkPaths(std::filesystem::path root, int events);
    // Stops and joins the watcher; a handler call in progress finishes first.
    ~LinuxNetworkPaths() override;
    LinuxNetworkPaths(const LinuxNetworkPaths&) = delete;
    LinuxNetworkPaths& operator=(const LinuxNetworkPaths&) = delete;

    // Reads the tables afresh; safe from any thread.
    NetworkPath current() const override;
    // Reports the current path on the caller's thread before returning, then every change on the
    // watcher's own thread. Later calls do nothing.
    void start(std::function<void(const NetworkPath&)> handler) override;

private:
    std::filesystem::path at(const std::string& absolute) const;
    bool interfaceUp(const std::string& name) const;
    std::optional<std::string> defaultInterface() const;
    std::string kindOf(const std::string& name) const;
    void watch();

    std::filesystem::path root_;
    int events_ = -1;
    bool eventsGiven_ = false; // a test supplied events_; start opens no socket
    int stop_ = -1;
    std::atomic<bool> started_{false};
    std::function<void(const NetworkPath&)> handler_;
    NetworkPath reported_; // the watcher's alone once it runs
    std::thread watcher_;
};

} // namespace morvane
