#include "platform/linux/JsonFilePreferences.h"

#include "platform/linux/UserFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace morvane {

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// The parser reads every non-negative integer as unsigned; the domain's integers are signed
// 64-bit, so a value keeps the kind it was stored with.
bool keepIntegersSigned(int, PrefValue::parse_event_t event, PrefValue& parsed) {
    if (event == PrefValue::parse_event_t::value && parsed.is_number_unsigned()) {
        const auto u = parsed.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            parsed = static_cast<std::int64_t>(u);
    }
    return true;
}

// Whether the arrays and objects of a JSON text nest at most `limit` deep; brackets in texts do
// not count. On any text the parser accepts, this depth is the parser's own.
bool nestsWithin(const std::string& text, int limit) {
    int depth = 0;
    bool inText = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inText) {
            if (c == '\\')
                ++i; // the escaped character cannot end the text
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// No file at the path, or no folder where the path needs one.
bool isMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// Renames without ever replacing an existing file.
bool renameNoReplace(const fs::path& from, const fs::path& to, int& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    if (error != EINVAL && error != ENOSYS)
        return false;
    // File systems without the flag: check first (nothing else writes this folder).
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) {
        error = EEXIST;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = errno;
    return false;
}

// The file's own folder is private; folders above it get the usual mode.
bool ensureFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    if (folder.has_parent_path())
        fs::create_directories(folder.parent_path(), ec);
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

} // namespace

JsonFilePreferences::JsonFilePreferences(fs::path file)
    : JsonFilePreferences(std::move(file), Interval(1.0)) {}

JsonFilePreferences::JsonFilePreferences(fs::path file, Interval coalescing)
    : file_(std::move(file)), interval_(coalescing) {
    load();
    if (!memoryOnly_)
        removeLeftoverTemporaries();
    writer_ = std::thread([this] { writerLoop(); });
}

JsonFilePreferences::~JsonFilePreferences() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
    writeNow();
}

fs::path JsonFilePreferences::defaultPath() {
    return userfiles::configHome() / "morvane" / "preferences.json";
}

JsonFilePreferences::FileContents JsonFilePreferences::read(const fs::path& file) {
    using Outcome = FileContents::Outcome;
    const auto failed = [](Outcome outcome, std::string why) {
        return FileContents{outcome, PrefValue::object(), std::move(why)};
    };
    // Looked at before it is opened: opening a named pipe blocks, opening a device may act.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return isMissing(errno) ? FileContents{}
                                : failed(Outcome::unreadable,
                                         "could not be looked at (" + errnoText(errno) + ")");
    if (!S_ISREG(info.st_mode))
        return failed(Outcome::unloadable, "is not a regular file");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return isMissing(errno)
                   ? FileContents{}
                   : failed(Outcome::unreadable, "could not be opened (" + errnoText(errno) + ")");
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(Outcome::unreadable, "could not be looked at (" + errnoText(error) + ")");
    }
    // It may have been replaced since it was looked at.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return failed(Outcome::unloadable, "is not a regular file");
    }
    std::string text;
    char chunk[65536];
    int readError = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            readError = errno;
            break;
        }
    }
    ::close(fd);
    if (readError != 0)
        return failed(Outcome::unreadable, "could not be read (" + errnoText(readError) + ")");
    if (!nestsWithin(text, kMaxNesting))
        return failed(Outcome::unloadable,
                      "is nested more than " + std::to_string(kMaxNesting) + " levels deep");
    PrefValue parsed = PrefValue::parse(text, keepIntegersSigned, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return failed(Outcome::unloadable, "did not parse");
    if (!parsed.is_object())
        return failed(Outcome::unloadable, "is not a JSON object");
    return {Outcome::loaded, std::move(parsed), {}};
}

void JsonFilePreferences::load() {
    FileContents found = read(file_);
    switch (found.outcome) {
    case FileContents::Outcome::loaded:
        values_ = std::move(found.values);
        break;
    case FileContents::Outcome::missing:
        break;
    case FileContents::Outcome::unloadable:
        moveAside(found.why);
        break;
    case FileContents::Outcome::unreadable:
        // The content may well be sound (too many open files, say): a later run reads it, so this
        // run must not replace it with its defaults.
        memoryOnly_ = true;
        loadProblem_ = "preferences file " + found.why +
                       "; left as it is, and this run keeps its settings in memory only";
        break;
    }
}

void JsonFilePreferences::moveAside(const std::string& why) {
    int error = 0;
    if (auto aside = moveFileAside(error)) {
        loadProblem_ = "preferences file " + why + "; moved aside to " + aside->string();
    } else if (error != ENOENT) {
        asidePending_ = true;
        loadProblem_ = "preferences file " + why + " and could not be moved aside (" +
                       errnoText(error) + "); changes are kept in memory until it can be";
    }
}

std::optional<fs::path> JsonFilePreferences::moveFileAside(int& error) const {
    const std::string base = file_.filename().string() + ".corrupt-" + utcStamp();
    const fs::path folder = folderOf(file_);
    for (int n = 1; n < 10000; ++n) {
        fs::path aside = folder / (n == 1 ? base : base + "-" + std::to_string(n));
        if (renameNoReplace(file_, aside, error))
            return aside;
        if (error != EEXIST)
            break;
    }
    return std::nullopt;
}

bool JsonFilePreferences::clearPendingAside() {
    if (!asidePending_)
        return true;
    int error = 0;
    if (moveFileAside(error) || error == ENOENT)
        asidePending_ = false;
    return !asidePending_;
}

void JsonFilePreferences::removeLeftoverTemporaries() const {
    // Temporaries of a writer that was killed mid-write; the single running copy owns the folder.
    const std::string prefix = file_.filename().string() + ".tmp-";
    std::error_code ec;
    for (fs::directory_iterator it(folderOf(file_), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix))
            ::unlink(it->path().c_str());
    }
}

std::optional<PrefValue> JsonFilePreferences::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return *it;
}

void JsonFilePreferences::set(const std::string& key, PrefValue value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    markDirtyLocked();
}

void JsonFilePreferences::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key) > 0)
        markDirtyLocked();
}

std::vector<std::string> JsonFilePreferences::keys() const {
    std::lock_guard lock(mutex_);
    const auto& object = values_.get_ref<const PrefValue::object_t&>();
    std::vector<std::string> out;
    out.reserve(object.size());
    for (const auto& [key, value] : object)
        out.push_back(key);
    return out;
}

void JsonFilePreferences::removePrefix(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    auto& object = values_.get_ref<PrefValue::object_t&>();
    auto it = object.lower_bound(prefix);
    if (it == object.end() || !it->first.starts_with(prefix))
        return;
    while (it != object.end() && it->first.starts_with(prefix))
        it = object.erase(it);
    markDirtyLocked();
}

void JsonFilePreferences::flush() {
    writeNow();
}

std::uint64_t JsonFilePreferences::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void JsonFilePreferences::markDirtyLocked() {
    if (dirty_ || memoryOnly_)
        return; // the pending write will carry this change too, or there is none to make
    dirty_ = true;
    deadline_ = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(interval_);
    wake_.notify_all();
}

bool JsonFilePreferences::writeNow() {
    std::lock_guard io(ioMutex_);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_)
            return true;
        // Invalid UTF-8 in a value is written as U+FFFD rather than failing the whole file.
        text = values_.dump(2, ' ', false, PrefValue::error_handler_t::replace);
        text += '\n';
        dirty_ = false;
    }
    const bool ok = clearPendingAside() && replaceFile(text);
    std::lock_guard lock(mutex_);
    if (ok)
        ++writes_;
    else
        markDirtyLocked(); // retried one interval from now, by the background writer
    return ok;
}

bool JsonFilePreferences::replaceFile(const std::string& text) {
    const fs::path folder = folderOf(file_);
    if (!ensureFolder(folder))
        return false;
    std::string temporary = (folder / (file_.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = userfiles::writeAll(fd, text) && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), file_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself must survive a power cut; some file systems cannot sync a folder, and
    // the replacement has happened either way.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void JsonFilePreferences::writerLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!dirty_) {
            wake_.wait(lock);
        } else if (SteadyClock::now() < deadline_) {
            wake_.wait_until(lock, deadline_);
        } else {
            lock.unlock();
            writeNow();
            lock.lock();
        }
    }
}

} // namespace morvane
