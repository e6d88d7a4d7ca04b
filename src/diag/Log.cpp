#include "diag/Log.h"

#include "platform/Ascii.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogDirKey = "logDir";
constexpr const char* kLogName = "events.log";

// The temporary directory may be shared with other users (/tmp), so the log folder must be a real
// folder (not a link) that nobody else can read or write. A folder made by another user fails
// this test, or cannot be written by us, so the log never lands where someone else chose.
bool isPrivateDir(const fs::path& dir) {
    std::error_code ec;
    const auto status = fs::symlink_status(dir, ec);
    if (ec || status.type() != fs::file_type::directory)
        return false;
    return (status.permissions() & (fs::perms::group_all | fs::perms::others_all)) ==
           fs::perms::none;
}

// Creates the folder (and any missing parents); only a folder made here is narrowed to its owner,
// never one that already existed.
void makePrivateDir(const fs::path& dir) {
    std::error_code ec;
    if (fs::create_directories(dir, ec))
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// Keeps the newest `keep` bytes. The tail goes to a temporary file that replaces the log in one
// rename, so a crash while trimming leaves either the old log or the trimmed one.
void trimTo(const fs::path& file, std::uint64_t keep) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return;
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) <= keep)
        return;
    std::string tail(keep, '\0');
    in.seekg(size - static_cast<std::streamoff>(keep));
    if (!in.read(tail.data(), static_cast<std::streamsize>(keep)))
        return;
    in.close();

    fs::path temporary = file;
    temporary += ".trim";
    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return;
        }
    }
    fs::rename(temporary, file, ec);
    if (ec)
        fs::remove(temporary, ec);
}

} // namespace

Log::Log(Clock& clock, PreferencesStore& prefs, IdSource& ids, BackgroundQueues& queues,
         const MainQueue& main, const Tunables& tunables, fs::path tempDir)
    : clock_(clock), prefs_(prefs), ids_(ids), main_(main), tunables_(tunables),
      tempDir_(std::move(tempDir)), maxBytes_(tunables.logMaxBytes),
      queue_(queues.serial("app.log", QoS::utility)) {}

Log::Log(Platform& platform, const Tunables& tunables, fs::path tempDir)
    : Log(platform.clock, platform.prefs, platform.ids, platform.queues, platform.main, tunables,
          std::move(tempDir)) {}

Log::~Log() {
    queue_.reset();
}

fs::path Log::defaultTempDir() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : dir;
}

void Log::write(std::string message) {
    std::int64_t limit;
    if (main_.isMainThread()) {
        limit = tunables_.logMaxBytes;
        maxBytes_.store(limit, std::memory_order_relaxed);
    } else {
        limit = maxBytes_.load(std::memory_order_relaxed);
    }
    // One lock around the clock and the queue: lines then land in the order of their timestamps.
    std::lock_guard order(orderMutex_);
    const double time = clock_.now();
    enqueue([this, time, limit, message = std::move(message)] { writeLine(time, limit, message); });
}

void Log::async(Task task) {
    enqueue(std::move(task));
}

void Log::enqueue(Task task) {
    {
        std::lock_guard lock(pendingMutex_);
        ++pending_;
    }
    queue_->async([this, task = std::move(task)] {
        task();
        std::lock_guard lock(pendingMutex_);
        if (--pending_ == 0)
            pendingDone_.notify_all();
    });
}

void Log::drain() {
    std::unique_lock lock(pendingMutex_);
    pendingDone_.wait(lock, [this] { return pending_ == 0; });
}

bool Log::once(const std::string& key) {
    std::lock_guard lock(onceMutex_);
    return onceKeys_.insert(key).second;
}

fs::path Log::logDir() {
    std::call_once(dirOnce_, [this] { dir_ = settleDir(); });
    return dir_;
}

fs::path Log::settleDir() {
    if (auto stored = prefs_.get(kLogDirKey); stored && stored->is_string()) {
        fs::path dir = stored->get<std::string>();
        if (!dir.empty() && isPrivateDir(dir))
            return dir;
    }
    std::string name;
    for (char c : ids_.uuid())
        if (c != '-')
            name += ascii::lower(c);
    if (name.size() > 16)
        name.resize(16);
    fs::path dir = tempDir_ / name;
    makePrivateDir(dir);
    prefs_.set(kLogDirKey, dir.string());
    return dir;
}

void Log::writeLine(double time, std::int64_t maxBytes, const std::string& message) {
    std::string line = timestamp(time);
    line.reserve(line.size() + message.size() + 2);
    line += ' ';
    line += message;
    line += '\n';

    const fs::path dir = logDir();
    if (!isPrivateDir(dir)) {
        // Gone while we run (cleaned from the temporary directory): make it again.
        makePrivateDir(dir);
        if (!isPrivateDir(dir))
            return;
    }
    const fs::path file = dir / kLogName;
    std::fstream existing(file, std::ios::in | std::ios::out | std::ios::binary);
    if (!existing.is_open()) {
        std::ofstream fresh(file, std::ios::binary | std::ios::trunc);
        fresh.write(line.data(), static_cast<std::streamsize>(line.size()));
        return;
    }
    existing.seekp(0, std::ios::end);
    existing.write(line.data(), static_cast<std::streamsize>(line.size()));
    existing.close();

    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || maxBytes < 0 || size <= static_cast<std::uintmax_t>(maxBytes))
        return;
    trimTo(file, static_cast<std::uint64_t>(maxBytes) * 5 / 12);
}

std::string Log::timestamp(double wallSeconds) {
    using namespace std::chrono;
    const sys_seconds at{seconds{static_cast<std::int64_t>(std::floor(wallSeconds))}};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss clock{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

} // namespace morvane
