#include "qt/SingleInstance.h"

#include "platform/linux/PosixPrivateFiles.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace morvane {

namespace {

// ".<host name>", letters, digits, '.', '-' and '_' only and at most 40 of them, so that the
// names stay short; empty when the host has no name.
std::string hostTag() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string tag;
    for (const char* c = name; *c && tag.size() < 40; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '.' || *c == '-' || *c == '_')
            tag += *c;
    return tag.empty() ? tag : "." + tag;
}

// The user the process at the other end of a connected local socket runs as.
std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

// The socket address of `path`; false when the path does not fit.
bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Lock { taken, held, failed };

// Locks the lock file with the kernel's lock, which goes with the process however it ends.
Lock takeLock(PosixPrivateFolder& folder, const std::string& name, int& fd, std::string& why) {
    // A copy that is ending removes the file it held: a lock on the file it removed is no lock,
    // so the lock must be on the file that the name names once it is held.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int file = folder.openFile(name, O_RDWR | O_CREAT, why);
        if (file < 0)
            return Lock::failed;
        if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(file);
            if (error == EWOULDBLOCK)
                return Lock::held;
            why = "could not lock " + (folder.path() / name).string() + ": " + std::strerror(error);
            return Lock::failed;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(file, &held) == 0 &&
            ::fstatat(folder.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(held, named)) {
            // The holder's process number, for a person who looks.
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(file, 0) == 0) {
                [[maybe_unused]] const ssize_t written = ::write(file, pid.data(), pid.size());
            }
            fd = file;
            return Lock::taken;
        }
        ::close(file);
    }
    why = "the lock file " + (folder.path() / name).string() + " keeps being replaced";
    return Lock::failed;
}

} // namespace

SingleInstance::SingleInstance(std::string bundleID)
    : bundleID_(std::move(bundleID)), context_(std::make_unique<QObject>()) {}

SingleInstance::~SingleInstance() {
    // The socket's file and the lock's go while the folder that names them is still held.
    closeServer();
    context_.reset();
    unlock();
    place_.reset();
}

fs::path SingleInstance::folder() const {
    return place_ ? place_->folder->path() : fs::path();
}

std::optional<SingleInstance::Place>
SingleInstance::openFolder(const std::string& bundleID, std::string& error,
                           std::optional<std::string>& notice) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string why;
        // The session's own folder: used as it is, never made or narrowed by us.
        if (*runtime != '/')
            why = "\"" + std::string(runtime) + "\" is not an absolute path";
        else if (auto folder =
                     PosixPrivateFolder::open(runtime, why, {.make = false, .narrow = false}))
            return Place{std::move(folder), bundleID + ".lock", bundleID + ".socket"};
        notice = "the runtime folder (XDG_RUNTIME_DIR) is not used: " + why;
    }
    const fs::path state = stateFolder();
    if (state.empty()) {
        error = "no runtime folder, and the home folder is unknown, so there is no state folder";
        return std::nullopt;
    }
    std::string why;
    auto folder = PosixPrivateFolder::open(state, why);
    if (!folder) {
        error = (notice ? "no usable runtime folder, and " : "no runtime folder, and ") + why;
        return std::nullopt;
    }
    const std::string host = hostTag();
    return Place{std::move(folder), bundleID + host + ".lock", bundleID + host + ".socket"};
}

SingleInstance::Role SingleInstance::acquire() {
    if (role_ != Role::undecided)
        return role_;
    std::string why;
    place_ = openFolder(bundleID_, why, notice_);
    if (!place_) {
        error_ = why;
        return role_ = Role::unavailable;
    }
    switch (takeLock(*place_->folder, place_->lockName, lockFd_, why)) {
    case Lock::taken:
        role_ = Role::primary;
        listen();
        return role_;
    case Lock::held:
        return role_ = Role::secondary;
    case Lock::failed:
        break;
    }
    error_ = why;
    return role_ = Role::unavailable;
}

void SingleInstance::listen() {
    PosixPrivateFolder& folder = *place_->folder;
    const std::string& name = place_->socketName;
    const std::string shown = (folder.path() / name).string();
    // Through the folder's descriptor: short whatever the folder's path, and in the folder that
    // was checked.
    sockaddr_un address{};
    if (!socketAddress(folder.pathThroughDescriptor(name), address)) {
        error_ = "could not listen on " + shown + ": the path is too long for a socket";
        return;
    }
    // We hold the lock, so a socket file left here is a dead copy's.
    ::unlinkat(folder.descriptor(), name.c_str(), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        error_ = "could not listen on " + shown + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    server_ = new QLocalServer(context_.get());
    if (!server_->listen(fd)) {
        error_ = "could not listen on " + shown + ": " + server_->errorString().toStdString();
        delete server_;
        server_ = nullptr;
        ::close(fd);
        ::unlinkat(folder.descriptor(), name.c_str(), 0);
        return;
    }
    QObject::connect(server_, &QLocalServer::newConnection, context_.get(), [this] { accept(); });
}

void SingleInstance::closeServer() {
    if (!server_)
        return;
    ::unlinkat(place_->folder->descriptor(), place_->socketName.c_str(), 0);
    delete server_;
    server_ = nullptr;
}

void SingleInstance::unlock() {
    if (lockFd_ < 0)
        return;
    // Removed while still locked: a copy that opened it meanwhile sees that it is gone.
    ::unlinkat(place_->folder->descriptor(), place_->lockName.c_str(), 0);
    ::close(lockFd_);
    lockFd_ = -1;
}

void SingleInstance::release() {
    if (role_ != Role::primary)
        return;
    closeServer();
    unlock();
    role_ = Role::unavailable;
}

void SingleInstance::accept() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        // Only this user's own processes are heard.
        if (peerUser(static_cast<int>(peer->socketDescriptor())) != ::geteuid()) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] { readLines(peer); });
        QObject::connect(peer, &QLocalSocket::disconnected, peer, [this, peer] {
            readLines(peer);
            peer->deleteLater();
        });
        // A peer that never finishes its line holds nothing for long.
        QTimer::singleShot(kPeerTimeoutMs, peer, [peer] { peer->abort(); });
        readLines(peer);
    }
}

void SingleInstance::readLines(QLocalSocket* peer) {
    while (peer->canReadLine()) {
        QByteArray line = peer->readLine(kMaxLine + 2);
        if (!line.endsWith('\n')) {
            // Longer than any name we know: drop the peer rather than read on.
            peer->abort();
            return;
        }
        line.chop(1);
        deliver(line.toStdString());
    }
    if (peer->bytesAvailable() > kMaxLine)
        peer->abort();
}

void SingleInstance::deliver(const std::string& name) {
    // A handler may add or remove observers.
    std::vector<std::function<void()>> handlers;
    for (const auto& [id, observer] : observers_)
        if (observer.first == name)
            handlers.push_back(observer.second);
    for (const auto& handler : handlers)
        handler();
}

void SingleInstance::post(const std::string& name) {
    if (role_ == Role::secondary) {
        send(name);
        return;
    }
    QTimer::singleShot(0, context_.get(), [this, name] { deliver(name); });
}

bool SingleInstance::send(const std::string& name) {
    if (name.empty() || name.size() > kMaxLine || name.find('\n') != std::string::npos) {
        error_ = "not a notification name: " + name;
        return false;
    }
    if (!place_) {
        error_ = "there is no running copy to hand over to";
        return false;
    }
    PosixPrivateFolder& folder = *place_->folder;
    const std::string shown = (folder.path() / place_->socketName).string();
    sockaddr_un address{};
    if (!socketAddress(folder.pathThroughDescriptor(place_->socketName), address)) {
        error_ = "could not reach the running copy: the path " + shown + " is too long";
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kPostTimeoutMs);
    auto remainingMs = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    };
    // The primary takes the lock a moment before it listens: try again until the deadline.
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error_ = "could not reach the running copy: " + std::string(std::strerror(errno));
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const int error = errno;
        ::close(fd);
        if (remainingMs() == 0) {
            error_ = "could not reach the running copy: " + std::string(std::strerror(error));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The folder is ours alone; this says so again for the process at the other end.
    if (const auto user = peerUser(fd); user != ::geteuid()) {
        error_ = "the socket " + shown + " is not served by this user (" +
                 (user ? "uid " + std::to_string(*user) : std::string("unknown")) +
                 "); nothing was sent";
        ::close(fd);
        return false;
    }
    const std::string line = name + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        pollfd writable{fd, POLLOUT, 0};
        if (errno == EINTR ||
            ((errno == EAGAIN || errno == EWOULDBLOCK) && ::poll(&writable, 1, remainingMs()) == 1))
            continue;
        error_ = "could not hand over to the running copy: " +
                 std::string(errno == EAGAIN ? "it does not read" : std::strerror(errno));
        ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

std::uint64_t SingleInstance::observe(const std::string& name, std::function<void()> handler) {
    const std::uint64_t id = nextObserver_++;
    observers_.emplace(id, std::make_pair(name, std::move(handler)));
    return id;
}

void SingleInstance::removeObserver(std::uint64_t id) {
    observers_.erase(id);
}

} // namespace morvane
