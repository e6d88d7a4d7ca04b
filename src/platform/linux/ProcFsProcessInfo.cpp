#include "platform/linux/ProcFsProcessInfo.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace morvane {

namespace {

// Caps on what one read may take. A stat line is well under 1 KiB (the name is at most 64
// bytes); a children list of 1 MiB holds over 100,000 ids.
constexpr std::size_t kStatCap = 4096;
constexpr std::size_t kNameCap = 256;
constexpr std::size_t kRollupCap = 8192;
constexpr std::size_t kStatmCap = 512;
constexpr std::size_t kChildrenCap = 1 << 20;
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

// Reads at most cap bytes of a file; error receives errno when it cannot be opened or read.
std::optional<std::string> readFile(const std::string& path, std::size_t cap,
                                    int* error = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (text.size() < cap) {
        const std::size_t want = std::min(sizeof buffer, cap - text.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // A process that died after the open answers ESRCH here.
            if (error)
                *error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\n", at);
        if (start == std::string_view::npos)
            break;
        std::size_t end = text.find_first_of(" \t\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

template <typename Number> std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<Pid> parsePid(std::string_view text) {
    const auto pid = parseNumber<Pid>(text);
    if (!pid || *pid <= 0)
        return std::nullopt;
    return pid;
}

// The fields of a stat line that follow the name, starting with the state (field 3). The name
// is the text between the first '(' and the last ')': it may hold spaces and parentheses.
std::vector<std::string_view> statFieldsAfterName(std::string_view line) {
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos || line.find('(') > close)
        return {};
    return splitWords(line.substr(close + 1));
}

// Index in statFieldsAfterName of the stat field with the given 1-based number.
constexpr std::size_t afterName(std::size_t field) {
    return field - 3;
}

std::vector<Pid> numericEntries(const std::string& folder) {
    std::vector<Pid> ids;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return ids;
    while (const dirent* entry = ::readdir(dir)) {
        if (const auto id = parsePid(entry->d_name))
            ids.push_back(*id);
    }
    ::closedir(dir);
    return ids;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::uint64_t> multiply(std::uint64_t a, std::uint64_t b) {
    if (b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b)
        return std::nullopt;
    return a * b;
}

} // namespace

ProcFsProcessInfo::ProcFsProcessInfo(std::string procRoot) : root_(std::move(procRoot)) {
    // Linux reports process times in USER_HZ, which is 100 everywhere in practice.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    ticksPerSecond_ = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
    const long page = ::sysconf(_SC_PAGESIZE);
    pageSize_ = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
}

std::string ProcFsProcessInfo::processDir(Pid pid) const {
    return root_ + "/" + std::to_string(pid);
}

Pid ProcFsProcessInfo::ownPid() const {
    return static_cast<Pid>(::getpid());
}

std::vector<Pid> ProcFsProcessInfo::childPids(Pid pid) const {
    if (pid <= 0)
        return {};
    const std::string taskDir = processDir(pid) + "/task";
    const std::vector<Pid> tasks = numericEntries(taskDir);
    std::vector<Pid> children;
    std::unordered_set<Pid> seen;
    for (const Pid task : tasks) {
        const std::string dir = taskDir + "/" + std::to_string(task);
        int error = 0;
        const auto text = readFile(dir + "/children", kChildrenCap, &error);
        if (!text) {
            if (error == ENOENT && exists(dir))
                return childrenByParentScan(pid);
            continue; // the thread ended meanwhile
        }
        // Every id is followed by a space; one cut off by the cap is left out.
        const std::string_view list(*text);
        std::size_t start = 0;
        for (std::size_t space = list.find(' '); space != std::string_view::npos;
             start = space + 1, space = list.find(' ', start)) {
            const auto child = parsePid(list.substr(start, space - start));
            if (child && seen.insert(*child).second)
                children.push_back(*child);
        }
    }
    return children;
}

std::vector<Pid> ProcFsProcessInfo::childrenByParentScan(Pid pid) const {
    std::vector<Pid> children;
    for (const Pid candidate : numericEntries(root_)) {
        const auto line = readFile(processDir(candidate) + "/stat", kStatCap);
        if (!line)
            continue;
        const auto fields = statFieldsAfterName(*line);
        if (fields.size() > afterName(4) && parseNumber<Pid>(fields[afterName(4)]) == pid)
            children.push_back(candidate);
    }
    return children;
}

std::optional<std::string> ProcFsProcessInfo::name(Pid pid) const {
    if (pid <= 0)
        return std::nullopt;
    auto text = readFile(processDir(pid) + "/comm", kNameCap);
    if (text && !text->empty() && text->back() == '\n')
        text->pop_back();
    return text;
}

std::optional<std::string> ProcFsProcessInfo::executablePath(Pid pid) const {
    if (pid <= 0)
        return std::nullopt;
    const std::string link = processDir(pid) + "/exe";
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // A kernel thread has no executable, another user's process may not be looked into, and a
    // target that fills the whole buffer may have been cut off.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
        return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    // A file whose name really ends that way still exists under its full name.
    if (path.ends_with(kDeleted) && !exists(path))
        path.resize(path.size() - kDeleted.size());
    return path;
}

std::optional<std::uint64_t> ProcFsProcessInfo::cpuTimeNs(Pid pid) const {
    if (pid <= 0)
        return std::nullopt;
    const auto line = readFile(processDir(pid) + "/stat", kStatCap);
    if (!line)
        return std::nullopt;
    const auto fields = statFieldsAfterName(*line);
    if (fields.size() <= afterName(15))
        return std::nullopt;
    const auto user = parseNumber<std::uint64_t>(fields[afterName(14)]);
    const auto system = parseNumber<std::uint64_t>(fields[afterName(15)]);
    if (!user || !system || *user > std::numeric_limits<std::uint64_t>::max() - *system)
        return std::nullopt;
    const std::uint64_t ticks = *user + *system;
    // Split so that the multiplication cannot overflow for any plausible tick count.
    const auto whole = multiply(ticks / ticksPerSecond_, kNsPerSecond);
    if (!whole)
        return std::nullopt;
    return *whole + (ticks % ticksPerSecond_) * kNsPerSecond / ticksPerSecond_;
}

std::optional<std::uint64_t> ProcFsProcessInfo::memoryFootprint(Pid pid) const {
    if (pid <= 0)
        return std::nullopt;
    const std::string dir = processDir(pid);
    if (const auto rollup = readFile(dir + "/smaps_rollup", kRollupCap)) {
        constexpr std::string_view kPss = "Pss:";
        const std::string_view text(*rollup);
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            const std::string_view line = text.substr(start, end - start);
            if (line.starts_with(kPss)) {
                const auto words = splitWords(line.substr(kPss.size()));
                const auto kib = words.size() == 2 && words[1] == "kB"
                                     ? parseNumber<std::uint64_t>(words[0])
                                     : std::nullopt;
                if (kib)
                    return multiply(*kib, 1024);
                break;
            }
            start = end + 1;
        }
    }
    const auto statm = readFile(dir + "/statm", kStatmCap);
    if (!statm)
        return std::nullopt;
    const auto fields = splitWords(*statm);
    if (fields.size() < 2)
        return std::nullopt;
    const auto residentPages = parseNumber<std::uint64_t>(fields[1]);
    if (!residentPages)
        return std::nullopt;
    return multiply(*residentPages, pageSize_);
}

std::unique_ptr<ActivityToken> ProcFsProcessInfo::beginActivity(std::uint64_t, const std::string&) {
    return std::make_unique<ActivityToken>();
}

} // namespace morvane
