#pragma once

#include "platform/PreferencesStore.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvane {

// The preferences domain as one JSON object in a file. Changes are visible at once and reach the
// disk by an atomic replace (temporary file, fsync, rename) within one coalescing interval, so a
// burst of changes costs one write. A file that cannot be loaded is moved aside, never lost; a file
// that merely cannot be read now is left alone, and that run keeps its settings in memory.
class JsonFilePreferences : public PreferencesStore {
public:
    using Interval = std::chrono::duration<double>;

    // Deeper nesting is refused before parsing, so no walk over the values can exhaust the stack.
    static constexpr int kMaxNesting = 512;

    // What reading a settings file found.
    struct FileContents {
        enum class Outcome {
            loaded,     // values holds the file's object
            missing,    // there is no file
            unloadable, // not a regular file, does not parse, nested too deep or not an object
            unreadable, // could not be opened or read just now; says nothing of the content
        };
        Outcome outcome = Outcome::missing;
        PrefValue values = PrefValue::object();
        std::string why; // what was wrong, when neither loaded nor missing
    };
    // Reads a settings file without blocking on what is not a regular file and without changing
    // anything on disk.
    static FileContents read(const std::filesystem::path& file);

    // Loads the file at once; changes reach it at most one second after they are made.
    explicit JsonFilePreferences(std::filesystem::path file);
    // The same with another (positive) coalescing interval, which is also the retry delay after
    // a failed write.
    JsonFilePreferences(std::filesystem::path file, Interval coalescing);
    // Writes what is pending, so a normal exit keeps every change.
    ~JsonFilePreferences() override;
    JsonFilePreferences(const JsonFilePreferences&) = delete;
    JsonFilePreferences& operator=(const JsonFilePreferences&) = delete;

    // $XDG_CONFIG_HOME/morvane/preferences.json, with ~/.config when that is unset, empty or not
    // an absolute path.
    static std::filesystem::path defaultPath();

    std::optional<PrefValue> get(const std::string& key) const override;
    void set(const std::string& key, PrefValue value) override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys() const override;
    void removePrefix(const std::string& prefix) override;
    void flush() override;

    // One line for the program's log when the file could not be loaded at construction (it was
    // then moved aside, or left alone when it could not be read, and the store started empty).
    std::optional<std::string> loadProblem() const { return loadProblem_; }
    // Successful file replacements so far; lets tests see the coalescing.
    std::uint64_t writeCount() const;

private:
    using SteadyClock = std::chrono::steady_clock;

    void load();
    // Sets the load problem; a file that cannot be moved is kept and retried before each write.
    void moveAside(const std::string& why);
    std::optional<std::filesystem::path> moveFileAside(int& error) const;
    bool clearPendingAside();
    void removeLeftoverTemporaries() const;
    void markDirtyLocked();
    // Serialises the current values and replaces the file; false leaves the store dirty.
    bool writeNow();
    bool replaceFile(const std::string& text);
    void writerLoop();

    const std::filesystem::path file_;
    const Interval interval_;
    std::optional<std::string> loadProblem_;
    // Set at construction when the file could not be read: nothing may replace it in this run.
    bool memoryOnly_ = false;

    mutable std::mutex mutex_; // guards the values and the write schedule below
    PrefValue values_ = PrefValue::object();
    bool dirty_ = false;
    SteadyClock::time_point deadline_;
    bool stopping_ = false;
    std::uint64_t writes_ = 0;
    std::condition_variable wake_;

    // Taken before mutex_ when both are needed.
    std::mutex ioMutex_; // one replacement at a time, so an older snapshot never lands last
    // A file that could not be moved aside must never be replaced by a write (under ioMutex_).
    bool asidePending_ = false;
    std::thread writer_;
};

} // namespace morvane
