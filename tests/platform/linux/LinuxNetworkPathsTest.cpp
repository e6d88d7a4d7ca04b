#include "platform/linux/LinuxNetworkPaths.h"

#include "support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

using test::TempDir;

const std::string v4Header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
                             "\tWindow\tIRTT\n";

// A /proc/net/route line; flags in hexadecimal, the metric in decimal.
std::string v4(const std::string& name, const std::string& flags, const std::string& metric,
               const std::string& destination = "00000000", const std::string& mask = "00000000") {
    return name + "\t" + destination + "\t010200C0\t" + flags + "\t0\t0\t" + metric + "\t" + mask +
           "\t0\t0\t0\n";
}

// A /proc/net/ipv6_route line; everything in hexadecimal.
std::string v6(const std::string& name, const std::string& flags, const std::string& metric,
               const std::string& destination = std::string(32, '0'),
               const std::string& length = "00") {
    return destination + " " + length + " " + std::string(32, '0') + " 00 fe80" +
           std::string(28, '0') + " " + metric + " 00000001 00000000 " + flags + " " + name + "\n";
}

struct Interface {
    Interface(std::string name, std::string type = "1", std::string operstate = "up",
              std::string extra = "", std::string devtype = "")
        : name(std::move(name)), type(std::move(type)), operstate(std::move(operstate)),
          extra(std::move(extra)), devtype(std::move(devtype)) {}
    std::string name;
    std::string type;
    std::string operstate;
    std::string extra;   // "wireless", "phy80211" or ""
    std::string devtype; // DEVTYPE in uevent
};

void writeTree(const TempDir& root, const std::string& route, const std::string& ipv6Route,
               const std::vector<Interface>& interfaces) {
    std::filesystem::create_directories(root / "proc/net");
    if (!route.empty())
        TempDir::write(root / "proc/net/route", route);
    if (!ipv6Route.empty())
        TempDir::write(root / "proc/net/ipv6_route", ipv6Route);
    for (const auto& i : interfaces) {
        const auto dir = root / ("sys/class/net/" + i.name);
        std::filesystem::create_directories(dir);
        TempDir::write(dir / "type", i.type + "\n");
        TempDir::write(dir / "operstate", i.operstate + "\n");
        std::string uevent = "INTERFACE=" + i.name + "\nIFINDEX=3\n";
        if (!i.devtype.empty())
            uevent = "DEVTYPE=" + i.devtype + "\n" + uevent;
        TempDir::write(dir / "uevent", uevent);
        if (i.extra == "wireless")
            std::filesystem::create_directories(dir / "wireless");
        if (i.extra == "phy80211") // a link to the phy device, absent in this tree
            std::filesystem::create_symlink("../../ieee80211/phy0", dir / "phy80211");
    }
}

struct Case {
    const char* label;
    std::string route;
    std::string ipv6Route;
    std::vector<Interface> interfaces;
    std::string kind;
};

const Interface eth0{"eth0"};
const Interface wlan0{"wlan0", "1", "up", "wireless"};
const Interface lo{"lo", "772", "unknown"};

TEST(LinuxNetworkPaths, ClassifiesTheDefaultRoute) {
    const std::string ip6LoopbackReject = v6("lo", "00200200", "ffffffff");
    const std::vector<Case> cases = {
        {"wifi by wireless folder",
         v4Header + v4("eth0", "0001", "0", "000200C0", "00FFFFFF") + v4("wlan0", "0003", "600"),
         "",
         {eth0, wlan0},
         "wifi"},
        {"wifi by phy80211 link",
         v4Header + v4("wlp2s0", "0003", "600"),
         "",
         {{"wlp2s0", "1", "up", "phy80211"}},
         "wifi"},
        {"wired, and a subnet route is no default",
         v4Header + v4("eth0", "0003", "100") + v4("wlan0", "0001", "0", "000200C0", "00FFFFFF"),
         "",
         {eth0, wlan0},
         "wired"},
        {"virtual ethernet counts as wired",
         v4Header + v4("veth1a2b", "0003", "0"),
         "",
         {{"veth1a2b"}},
         "wired"},
        {"cellular by DEVTYPE",
         v4Header + v4("usb0", "0003", "700"),
         "",
         {{"usb0", "1", "up", "", "wwan"}},
         "cellular"},
        {"cellular by name",
         v4Header + v4("wwan0", "0003", "700"),
         "",
         {{"wwan0", "65534", "unknown"}},
         "cellular"},
        {"tunnel is other",
         v4Header + v4("tun0", "0003", "50"),
         "",
         {{"tun0", "65534", "unknown"}},
         "other"},
        {"ppp is other",
         v4Header + v4("ppp0", "0003", "0"),
         "",
         {{"ppp0", "512", "unknown"}},
         "other"},
        {"nothing readable", "", "", {}, "none"},
        {"no default route",
         v4Header + v4("eth0", "0001", "0", "000200C0", "00FFFFFF"),
         ip6LoopbackReject,
         {eth0, lo},
         "none"},
        {"0.0.0.0/8 is no default",
         v4Header + v4("eth0", "0001", "0", "00000000", "000000FF"),
         "",
         {eth0},
         "none"},
        {"route not up",
         v4Header + v4("eth0", "0002", "0"),
         v6("eth0", "00000002", "00000400"),
         {eth0},
         "none"},
        {"interface down", v4Header + v4("eth0", "0003", "0"), "", {{"eth0", "1", "down"}}, "none"},
        {"down interface yields to the next",
         v4Header + v4("eth0", "0003", "100") + v4("wlan0", "0003", "600"),
         "",
         {{"eth0", "1", "lowerlayerdown"}, wlan0},
         "wifi"},
        {"IPv6-only default",
         v4Header + v4("eth0", "0001", "0", "000200C0", "00FFFFFF"),
         ip6LoopbackReject + v6("eth0", "00000001", "00000100", "fd" + std::string(30, '0'), "40") +
             v6("wlan0", "00000003", "00000400"),
         {eth0, wlan0, lo},
         "wifi"},
        {"IPv4 default comes before IPv6",
         v4Header + v4("eth0", "0003", "100"),
         v6("wlan0", "00000003", "00000001"),
         {eth0, wlan0},
         "wired"},
        {"lowest IPv4 metric wins",
         v4Header + v4("eth0", "0003", "100") + v4("wlan0", "0003", "20") +
             v4("usb0", "0003", "600"),
         "",
         {eth0, wlan0, {"usb0", "1", "up", "", "wwan"}},
         "wifi"},
        // 0x25a = 602 is below 0x400 = 1024; read as decimal it would not parse at all.
        {"lowest IPv6 metric wins, in hexadecimal",
         v4Header,
         v6("wlan0", "00000003", "00000400") + v6("eth0", "00000003", "0000025a"),
         {eth0, wlan0},
         "wired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        writeTree(root, c.route, c.ipv6Route, c.interfaces);
        // No event source: start reports once and watches nothing.
        LinuxNetworkPaths paths(root.path(), -1);
        const NetworkPath path = paths.current();
        EXPECT_EQ(path.kind, c.kind);
        EXPECT_EQ(path.expensive, c.kind == "cellular"); // metered as a rule
        EXPECT_FALSE(path.constrained);
        std::vector<std::string> reported;
        paths.start([&](const NetworkPath& p) { reported.push_back(p.kind); });
        EXPECT_EQ(reported, std::vector<std::string>{c.kind});
    }
}

// Collects what a watcher reports from its own thread.
class Reports {
public:
    std::function<void(const NetworkPath&)> handler() {
        return [this](const NetworkPath& path) {
            std::lock_guard lock(mutex_);
            kinds_.push_back(path.kind);
            changed_.notify_all();
        };
    }
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return kinds_.size() >= count; });
        return kinds_;
    }
    std::vector<std::string> kinds() {
        std::lock_guard lock(mutex_);
        return kinds_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> kinds_;
};

TEST(LinuxNetworkPaths, ReportsEachChangeOnceAfterABatch) {
    TempDir root;
    writeTree(root, v4Header + v4("eth0", "0003", "100"), "", {eth0, wlan0});
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    Reports reports;
    {
        LinuxNetworkPaths paths(root.path(), pair[0]);
        paths.start(reports.handler());
        EXPECT_EQ(reports.kinds(), std::vector<std::string>{"wired"});

        writeTree(root, v4Header + v4("wlan0", "0003", "600"), "", {});
        ASSERT_EQ(send(pair[1], "a", 1, 0), 1);
        ASSERT_EQ(send(pair[1], "b", 1, 0), 1);
        EXPECT_EQ(reports.waitFor(2), (std::vector<std::string>{"wired", "wifi"}));

        // Nothing changed: a batch that is read before the watcher stops reports nothing.
        ASSERT_EQ(send(pair[1], "c", 1, 0), 1);
    }
    EXPECT_EQ(reports.kinds(), (std::vector<std::string>{"wired", "wifi"}));
    close(pair[1]);
}

TEST(LinuxNetworkPaths, WatchesThisMachineAndStopsPromptly) {
    const std::set<std::string> kinds{"wifi", "wired", "cellular", "other", "none"};
    auto paths = std::make_unique<LinuxNetworkPaths>();
    EXPECT_EQ(kinds.count(paths->current().kind), 1u) << paths->current().kind;

    Reports reports;
    paths->start(reports.handler());
    const auto first = reports.kinds();
    ASSERT_EQ(first.size(), 1u) << "the path is reported before start returns";
    EXPECT_EQ(kinds.count(first.front()), 1u) << first.front();
    int ignored = 0;
    paths->start([&](const NetworkPath&) { ++ignored; });
    EXPECT_EQ(ignored, 0);

    const auto before = std::chrono::steady_clock::now();
    paths.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

} // namespace
} // namespace morvane
