#pragma once

#include "platform/Desktop.h"

#include <QObject>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace morvane {

// One copy of the program per user: the first to take a lock file holds it for its run and
// listens on a local socket beside it; a later copy finds the lock taken and sends its
// notifications over the socket. Both live in the user's runtime folder (see runtimeFolder).
// Main thread only; create it after the application object.
//
// A message is a notification name and a newline. The primary runs the handlers of each line
// that names an observed notification, on the main thread; an unknown line, a line longer than
// kMaxLine, and a peer that sends nothing within kPeerTimeoutMs are dropped.
class SingleInstance : public DistributedNotifications {
public:
    enum class Role { undecided, primary, secondary, unavailable };

    // The lock and the socket are named after the bundle identifier.
    explicit SingleInstance(std::string bundleID);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock (a lock left by a copy that was killed is removed first) or finds that a
    // running copy has it. Unavailable when the runtime folder or the lock cannot be used; then
    // error() says why, and the program may run on its own.
    Role acquire();
    Role role() const { return role_; }
    // What went wrong last: acquiring, listening, or the last hand-over.
    const std::optional<std::string>& error() const { return error_; }

    // Primary: runs this process's own handlers (soon, on the main loop). Secondary: hands the
    // name to the primary, waiting at most kPostTimeoutMs in all for it to be written.
    void post(const std::string& name) override;
    std::uint64_t observe(const std::string& name, std::function<void()> handler) override;
    void removeObserver(std::uint64_t id) override;

    // Primary: gives the lock and the socket up, for a program that is ending, so that a copy
    // started from now on runs on its own instead of handing over to one that is going away. The
    // role is unavailable from then on.
    void release();

    // The secondary's hand-over; false (with error()) when the primary could not be reached.
    bool send(const std::string& name);

    // $XDG_RUNTIME_DIR when it is a private folder of this user; otherwise morvane-<uid> in the
    // temp folder, created 0700. An existing one that is not a directory owned by this user with
    // mode 0700 is refused (another user could have made it to read our messages): none, and
    // `error` says why.
    static std::optional<std::filesystem::path> runtimeFolder(std::string& error);

    static constexpr int kMaxLine = 256;
    static constexpr int kPeerTimeoutMs = 1000;
    static constexpr int kPostTimeoutMs = 1000;

private:
    void listen();
    void accept();
    void readLines(QLocalSocket* peer);
    void deliver(const std::string& name);

    std::string bundleID_;
    Role role_ = Role::undecided;
    std::optional<std::string> error_;
    std::filesystem::path folder_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QObject> context_; // the parent of the server and its peers
    QLocalServer* server_ = nullptr;
    std::uint64_t nextObserver_ = 1;
    std::map<std::uint64_t, std::pair<std::string, std::function<void()>>> observers_;
};

} // namespace morvane
