#include "platform/linux/LinuxSystemInfo.h"

#include "platform/linux/TextFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <system_error>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/ulocdata.h>
#include <unistd.h>
#include <vector>

namespace morvane {

namespace {

using textfiles::readText;
using textfiles::trim;

std::optional<std::int64_t> parseInt(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> readInt(const std::filesystem::path& file) {
    const auto text = readText(file);
    return text ? parseInt(*text) : std::nullopt;
}

// The value of the first "key<sep>value" line of a file whose key (trimmed) matches.
std::optional<std::string> field(const std::filesystem::path& file, const std::string& key,
                                 char separator) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(separator);
        if (at == std::string::npos || trim(line.substr(0, at)) != key)
            continue;
        std::string value = trim(line.substr(at + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

// A /proc/meminfo line such as "MemTotal:  16318480 kB", in bytes.
std::optional<std::uint64_t> memInfoBytes(const std::filesystem::path& file,
                                          const std::string& key) {
    const auto value = field(file, key, ':');
    if (!value)
        return std::nullopt;
    std::istringstream in(*value);
    std::uint64_t amount = 0;
    std::string unit;
    if (!(in >> amount))
        return std::nullopt;
    in >> unit;
    return unit == "kB" ? amount * 1024 : amount;
}

// "12.5.1" -> {12, 5, 1}; none unless it starts with a number.
std::optional<OsVersion> parseVersion(const std::string& text) {
    int parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        const char* begin = text.data() + pos;
        auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), parts[i]);
        if (ec != std::errc()) {
            if (i == 0)
                return std::nullopt;
            break;
        }
        pos = static_cast<std::size_t>(ptr - text.data());
        if (pos >= text.size() || text[pos] != '.')
            break;
        ++pos;
    }
    return OsVersion{parts[0], parts[1], parts[2]};
}

std::string kernelRelease() {
    utsname names{};
    if (uname(&names) != 0)
        return {};
    return names.release;
}

std::string hostName() {
    utsname names{};
    if (uname(&names) != 0)
        return {};
    return names.nodename;
}

} // namespace

LinuxSystemInfo::LinuxSystemInfo(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path LinuxSystemInfo::at(const std::string& absolute) const {
    return root_ / std::filesystem::path(absolute).relative_path();
}

std::optional<std::string> LinuxSystemInfo::stringValue(const std::string& name) const {
    if (name == "hw.model")
        return readText(at("/sys/class/dmi/id/product_name"));
    if (name == "machdep.cpu.brand_string") {
        auto value = field(at("/proc/cpuinfo"), "model name", ':');
        return value && !value->empty() ? value : std::nullopt;
    }
    if (name == "kern.osversion") {
        std::string release = kernelRelease();
        return release.empty() ? std::nullopt : std::optional(release);
    }
    if (name == "kern.hostname") {
        std::string host = hostName();
        return host.empty() ? std::nullopt : std::optional(host);
    }
    return std::nullopt;
}

std::optional<std::int64_t> LinuxSystemInfo::intValue(const std::string&) const {
    return std::nullopt;
}

int LinuxSystemInfo::activeProcessorCount() const {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::uint64_t LinuxSystemInfo::physicalMemoryBytes() const {
    return memInfoBytes(at("/proc/meminfo"), "MemTotal").value_or(0);
}

std::optional<std::uint64_t> LinuxSystemInfo::freeMemoryBytes() const {
    if (auto available = memInfoBytes(at("/proc/meminfo"), "MemAvailable"))
        return available;
    return memInfoBytes(at("/proc/meminfo"), "MemFree");
}

OsVersion LinuxSystemInfo::osVersion() const {
    const auto id = field(at("/etc/os-release"), "VERSION_ID", '=');
    const auto version = id ? parseVersion(*id) : std::nullopt;
    if (!version)
        return {};
    // Debian's point release is only in debian_version ("12.5"); take it when it agrees.
    if (const auto point = readText(at("/etc/debian_version")))
        if (const auto precise = parseVersion(*point); precise && precise->major == version->major)
            return *precise;
    return *version;
}

std::string LinuxSystemInfo::osVersionText() const {
    if (auto pretty = field(at("/etc/os-release"), "PRETTY_NAME", '='); pretty && !pretty->empty())
        return *pretty;
    const std::string release = kernelRelease();
    return release.empty() ? "?" : "Linux " + release;
}

std::optional<VolumeInfo> LinuxSystemInfo::volume(const std::string& path) const {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0)
        return std::nullopt;
    return VolumeInfo{static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize,
                      static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize};
}

std::vector<std::filesystem::path> LinuxSystemInfo::powerSupplies() const {
    // Stepped with an error code: a range-for's step would throw when a read fails half-way.
    std::vector<std::filesystem::path> supplies;
    std::error_code ec;
    std::filesystem::directory_iterator it(at("/sys/class/power_supply"), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        supplies.push_back(it->path());
    return supplies;
}

std::vector<std::filesystem::path> LinuxSystemInfo::batteries() const {
    std::vector<std::filesystem::path> found;
    for (const std::filesystem::path& dir : powerSupplies()) {
        if (readText(dir / "type") != std::optional<std::string>("Battery"))
            continue;
        // A mouse or headset reports its battery here too, with the scope "Device".
        if (readText(dir / "scope") == std::optional<std::string>("Device"))
            continue;
        found.push_back(dir);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool LinuxSystemInfo::onMains() const {
    for (const std::filesystem::path& supply : powerSupplies()) {
        const auto type = readText(supply / "type");
        if (type && *type != "Battery" && readInt(supply / "online") == 1)
            return true;
    }
    return false;
}

std::optional<std::vector<PowerSourceInfo>> LinuxSystemInfo::powerSources() const {
    std::error_code ec;
    if (!std::filesystem::is_directory(at("/sys/class/power_supply"), ec))
        return std::nullopt;
    const std::string state = onMains() ? "AC Power" : "Battery Power";
    std::vector<PowerSourceInfo> sources;
    for (const auto& dir : batteries()) {
        PowerSourceInfo info;
        info.currentCapacity = readInt(dir / "capacity");
        if (const auto status = readText(dir / "status"))
            info.charging = *status == "Charging";
        info.powerSourceState = state;
        sources.push_back(std::move(info));
    }
    return sources;
}

std::optional<BatteryHealthInfo> LinuxSystemInfo::batteryHealth() const {
    const auto found = batteries();
    if (found.empty())
        return std::nullopt;
    const auto& dir = found.front();
    BatteryHealthInfo info;
    info.cycleCount = readInt(dir / "cycle_count");
    // Batteries report either energy (µWh) or charge (µAh); the ratio is the same.
    if (auto full = readInt(dir / "energy_full")) {
        info.maxCapacity = full;
        info.designCapacity = readInt(dir / "energy_full_design");
    } else {
        info.maxCapacity = readInt(dir / "charge_full");
        info.designCapacity = readInt(dir / "charge_full_design");
    }
    return info;
}

bool LinuxSystemInfo::lowPowerMode() const {
    return false;
}

int LinuxSystemInfo::thermalState() const {
    return 0;
}

std::vector<std::string> LinuxSystemInfo::preferredLanguages() const {
    std::vector<std::string> languages;
    const auto add = [&](std::string tag) {
        tag = tag.substr(0, tag.find_first_of(".@"));
        std::replace(tag.begin(), tag.end(), '_', '-');
        if (!tag.empty() && tag != "C" && tag != "POSIX" &&
            std::find(languages.begin(), languages.end(), tag) == languages.end())
            languages.push_back(tag);
    };
    // gettext's list of preferred languages comes first, as programs translate by it.
    if (const char* list = std::getenv("LANGUAGE")) {
        std::istringstream in(list);
        for (std::string item; std::getline(in, item, ':');)
            add(item);
    }
    const icu::Locale& locale = icu::Locale::getDefault();
    std::string tag = locale.getLanguage();
    if (*locale.getCountry())
        tag += std::string("-") + locale.getCountry();
    if (languages.empty())
        add(tag);
    return languages;
}

std::string LinuxSystemInfo::regionCode() const {
    const char* country = icu::Locale::getDefault().getCountry();
    return *country ? country : "?";
}

bool LinuxSystemInfo::usesMetric() const {
    UErrorCode status = U_ZERO_ERROR;
    const UMeasurementSystem system =
        ulocdata_getMeasurementSystem(icu::Locale::getDefault().getName(), &status);
    return U_SUCCESS(status) && system == UMS_SI;
}

bool LinuxSystemInfo::uses24HourClock() const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !generator)
        return false;
    const icu::UnicodeString pattern = generator->getBestPattern(u"j", status);
    if (U_FAILURE(status))
        return false;
    // Quoted text is literal, not a field.
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && c == u'a')
            return false;
    }
    return true;
}

void LinuxSystemInfo::setFrontEnd(std::function<std::vector<ScreenInfo>()> screens,
                                  std::function<bool()> dark) {
    screens_ = std::move(screens);
    dark_ = std::move(dark);
}

std::vector<ScreenInfo> LinuxSystemInfo::screens() const {
    return screens_ ? screens_() : std::vector<ScreenInfo>{};
}

AccessibilityDisplay LinuxSystemInfo::accessibilityDisplay() const {
    return {};
}

bool LinuxSystemInfo::darkAppearance() const {
    return dark_ && dark_();
}

UserAccount LinuxSystemInfo::currentUser() const {
    UserAccount account;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found) {
        account.shortName = found->pw_name ? found->pw_name : "";
        // The GECOS field is "Full Name,room,work phone,home phone,other".
        const std::string gecos = found->pw_gecos ? found->pw_gecos : "";
        account.fullName = gecos.substr(0, gecos.find(','));
        account.homeFolder = found->pw_dir ? found->pw_dir : "";
    }
    // Paths the program writes are built from HOME, so that is the home folder to look for.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        account.homeFolder = home;
    while (account.homeFolder.size() > 1 && account.homeFolder.back() == '/')
        account.homeFolder.pop_back();
    return account;
}

} // namespace morvane
