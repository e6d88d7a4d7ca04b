#include "platform/linux/LinuxNetworkPaths.h"

#include "platform/linux/TextFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/route.h>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace morvane {

namespace {

using textfiles::readText;
using textfiles::trim;

std::optional<std::uint64_t> parseNumber(const std::string& text, int base) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    return value;
}

// Present even when it is a link to something absent, as phy80211 is in a copied tree.
bool present(const std::filesystem::path& path) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(path, ec).type();
    return type != std::filesystem::file_type::none &&
           type != std::filesystem::file_type::not_found;
}

bool samePath(const NetworkPath& a, const NetworkPath& b) {
    return a.kind == b.kind && a.expensive == b.expensive && a.constrained == b.constrained;
}

// A route netlink socket that hears of link and route changes; -1 when it cannot be opened.
int openRouteSocket() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

const std::string allZeroIPv6(32, '0');

} // namespace

LinuxNetworkPaths::LinuxNetworkPaths(std::filesystem::path root) : root_(std::move(root)) {}

LinuxNetworkPaths::LinuxNetworkPaths(std::filesystem::path root, int events)
    : root_(std::move(root)), events_(events), eventsGiven_(true) {}

LinuxNetworkPaths::~LinuxNetworkPaths() {
    if (watcher_.joinable()) {
        eventfd_write(stop_, 1);
        watcher_.join();
    }
    if (stop_ >= 0)
        close(stop_);
    if (events_ >= 0)
        close(events_);
}

std::filesystem::path LinuxNetworkPaths::at(const std::string& absolute) const {
    return root_ / std::filesystem::path(absolute).relative_path();
}

// Routes stay in the table while an interface has lost its carrier or waits for
// authentication, but nothing travels over them then. The loopback's default is a reject route.
bool LinuxNetworkPaths::interfaceUp(const std::string& name) const {
    if (name == "lo")
        return false;
    const auto state = readText(at("/sys/class/net/" + name + "/operstate"));
    return !state || (*state != "down" && *state != "lowerlayerdown" && *state != "dormant" &&
                      *state != "notpresent");
}

std::optional<std::string> LinuxNetworkPaths::defaultInterface() const {
    std::optional<std::string> best;
    std::uint64_t bestMetric = 0;
    const auto consider = [&](const std::string& name, std::uint64_t flags, std::uint64_t metric) {
        if (!(flags & RTF_UP) || !interfaceUp(name))
            return;
        if (!best || metric < bestMetric) {
            best = name;
            bestMetric = metric;
        }
    };

    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the metric alone is decimal.
    std::ifstream v4(at("/proc/net/route"));
    std::string line;
    std::getline(v4, line);
    while (std::getline(v4, line)) {
        std::istringstream in(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(in >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        const auto flagBits = parseNumber(flags, 16);
        const auto metricValue = parseNumber(metric, 10);
        if (destination == "00000000" && mask == "00000000" && flagBits && metricValue)
            consider(name, *flagBits, *metricValue);
    }
    if (best)
        return best;

    // Destination, prefix length, source, prefix length, next hop, metric, refcount, use, flags,
    // device; all in hexadecimal, no header.
    std::ifstream v6(at("/proc/net/ipv6_route"));
    while (std::getline(v6, line)) {
        std::istringstream in(line);
        std::string destination, length, source, sourceLength, nextHop, metric, refCount, use,
            flags, name;
        if (!(in >> destination >> length >> source >> sourceLength >> nextHop >> metric >>
              refCount >> use >> flags >> name))
            continue;
        const auto flagBits = parseNumber(flags, 16);
        const auto metricValue = parseNumber(metric, 16);
        if (destination == allZeroIPv6 && length == "00" && flagBits && metricValue)
            consider(name, *flagBits, *metricValue);
    }
    return best;
}

std::string LinuxNetworkPaths::kindOf(const std::string& name) const {
    const auto dir = at("/sys/class/net/" + name);
    if (present(dir / "wireless") || present(dir / "phy80211"))
        return "wifi";
    bool wwan = name.rfind("wwan", 0) == 0;
    std::ifstream uevent(dir / "uevent");
    for (std::string line; !wwan && std::getline(uevent, line);)
        wwan = trim(line) == "DEVTYPE=wwan";
    if (wwan)
        return "cellular";
    // ARPHRD_ETHER, which virtual machines' and containers' interfaces are too.
    if (const auto type = readText(dir / "type"); type && parseNumber(*type, 10) == 1u)
        return "wired";
    return "other";
}

NetworkPath LinuxNetworkPaths::current() const {
    NetworkPath path;
    if (const auto name = defaultInterface()) {
        path.kind = kindOf(*name);
        path.expensive = path.kind == "cellular";
    }
    return path;
}

void LinuxNetworkPaths::start(std::function<void(const NetworkPath&)> handler) {
    if (started_.exchange(true))
        return;
    handler_ = std::move(handler);
    // Listening starts before the first reading, so a change in between is not lost.
    if (!eventsGiven_)
        events_ = openRouteSocket();
    if (events_ >= 0) {
        stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_ < 0) {
            close(events_);
            events_ = -1;
        }
    }
    reported_ = current();
    if (handler_)
        handler_(reported_);
    if (events_ >= 0)
        watcher_ = std::thread([this] { watch(); });
}

void LinuxNetworkPaths::watch() {
    pthread_setname_np(pthread_self(), "morvane.netpath");
    std::array<char, 8192> buffer{};
    for (;;) {
        pollfd fds[2] = {{events_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bool broken = false;
        // A batch that came with the stop request is still looked at, so no change that arrived
        // before the end goes unseen; it costs one reading of the tables.
        if (fds[0].revents != 0) {
            // One change arrives as several messages; drain them all, then read the tables once.
            for (;;) {
                const ssize_t got = recv(events_, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got > 0 || (got < 0 && (errno == EINTR || errno == ENOBUFS)))
                    continue; // ENOBUFS: messages were dropped, but the tables are read afresh
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                broken = true;
                break;
            }
            const NetworkPath now = current();
            if (!samePath(now, reported_)) {
                reported_ = now;
                if (handler_)
                    handler_(now);
            }
        }
        if (broken || fds[1].revents != 0)
            return;
    }
}

} // namespace morvane
