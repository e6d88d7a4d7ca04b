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

namespace morvane {

class PosixPrivateFolder;

// One copy of the program per user: the first to lock the lock file holds it for its run and
// listens on a local socket beside it; a later copy finds the lock taken and sends its
// notifications over the socket. Both live in a private folder of the user's that no other user
// can make or enter first (see openFolder). The lock is the kernel's (flock), so it goes with the
// process that held it, however that process ended. Only a peer of this user is heard, and a
// secondary hands over only to a primary of this user (SO_PEERCRED).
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

    // Takes the lock or finds that a running copy has it. Unavailable when no private folder or
    // lock can be had; then error() says why, and the program must not run (nothing could keep a
    // second copy from running beside it).
    Role acquire();
    Role role() const { return role_; }
    // What went wrong last: acquiring, listening, or the last hand-over.
    const std::optional<std::string>& error() const { return error_; }
    // Why the runtime folder was passed over for the state folder, when it was set but not usable.
    const std::optional<std::string>& notice() const { return notice_; }
    // Primary: whether it listens for later copies.
    bool listening() const { return server_ != nullptr; }
    // The folder of the lock and the socket, once acquired.
    std::filesystem::path folder() const;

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

    // Where the lock and the socket are, checked on the folder's own descriptor:
    // $XDG_RUNTIME_DIR when it is an absolute path to a folder (not a link) of this user that
    // nobody else may enter; else the state folder ($XDG_STATE_HOME/morvane, in the user's home,
    // made 0700), whose files carry the host's name so that machines sharing a home do not meet
    // there. Never the temporary folder, where another user could make the folder first. None,
    // with `error`, when neither can be used; `notice` says why a set runtime folder was not.
    struct Place {
        std::unique_ptr<PosixPrivateFolder> folder;
        std::string lockName;
        std::string socketName;
    };
    static std::optional<Place> openFolder(const std::string& bundleID, std::string& error,
                                           std::optional<std::string>& notice);

    static constexpr int kMaxLine = 256;
    static constexpr int kPeerTimeoutMs = 1000;
    static constexpr int kPostTimeoutMs = 1000;

private:
    void listen();
    void accept();
    void readLines(QLocalSocket* peer);
    void deliver(const std::string& name);

    // Closes the listening socket and removes its file; gives the lock up.
    void closeServer();
    void unlock();

    std::string bundleID_;
    Role role_ = Role::undecided;
    std::optional<std::string> error_;
    std::optional<std::string> notice_;
    std::optional<Place> place_;
    int lockFd_ = -1;
    std::unique_ptr<QObject> context_; // the parent of the server and its peers
    QLocalServer* server_ = nullptr;
    std::uint64_t nextObserver_ = 1;
    std::map<std::uint64_t, std::pair<std::string, std::function<void()>>> observers_;
};

} // namespace morvane
