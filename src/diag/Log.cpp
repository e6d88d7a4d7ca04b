#include "diag/Log.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogDirKey = "logDir";
constexpr const char* kLogName = "events.log";

} // namespace

Log::Log(Clock& clock, PreferencesStore& prefs, PrivateFiles& files, BackgroundQueues& queues,
         const MainQueue& main, const Tunables& tunables, fs::path folder)
    : clock_(clock), prefs_(prefs), files_(files), main_(main), tunables_(tunables),
      givenFolder_(std::move(folder)), maxBytes_(tunables.logMaxBytes),
      queue_(queues.serial("app.log", QoS::utility)) {}

Log::Log(Platform& platform, const Tunables& tunables, fs::path folder)
    : Log(platform.clock, platform.prefs, platform.files, platform.queues, platform.main, tunables,
          std::move(folder)) {}

Log::~Log() {
    queue_.reset();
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
    std::call_once(dirOnce_, [this] { settle(); });
    return dir_;
}

PrivateFolder* Log::folder() {
    logDir();
    return folder_.get();
}

std::optional<std::string> Log::problem() {
    logDir();
    std::lock_guard lock(problemMutex_);
    return problem_;
}

void Log::setProblem(std::optional<std::string> problem) {
    std::lock_guard lock(problemMutex_);
    problem_ = std::move(problem);
}

void Log::settle() {
    dir_ = givenFolder_.empty() ? files_.stateFolder() : givenFolder_;
    if (dir_.empty()) {
        setProblem("the home folder is unknown, so there is no folder for the log");
        return;
    }
    // Where the log is now. A folder an earlier version named here is left as it is: it lay in the
    // shared temporary directory, so nothing in it can be trusted to be ours.
    if (prefs_.get(kLogDirKey) != std::optional<PrefValue>(dir_.string()))
        prefs_.set(kLogDirKey, dir_.string());
    std::string why;
    folder_ = files_.open(dir_, why);
    // The file is tried at once, so that a log that cannot be written is known from the start.
    if (!folder_ || !folder_->append(kLogName, {}, why))
        setProblem(why);
}

void Log::writeLine(double time, std::int64_t maxBytes, const std::string& message) {
    std::string line = timestamp(time);
    line.reserve(line.size() + message.size() + 2);
    line += ' ';
    line += message;
    line += '\n';

    PrivateFolder* const log = folder();
    if (!log)
        return;
    std::string why;
    const std::optional<std::uint64_t> size = log->append(kLogName, line, why);
    setProblem(size ? std::nullopt : std::optional<std::string>(why));
    if (!size)
        return;
    if (maxBytes < 0 || *size <= static_cast<std::uint64_t>(maxBytes))
        return;
    // The newest part replaces the log in one rename, so a crash while trimming leaves either the
    // old log or the trimmed one.
    const auto keep = static_cast<std::uint64_t>(maxBytes) * 5 / 12;
    if (const auto tail = log->tail(kLogName, keep); tail && !log->replace(kLogName, *tail, why))
        setProblem(why);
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
