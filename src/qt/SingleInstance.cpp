#include "qt/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace morvane {

namespace {

QString qtPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// A folder only this user can enter: not a link, owned by us, no access for anyone else.
bool isPrivateFolder(const fs::path& folder, std::string& why, bool exactMode) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        why = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    const mode_t mode = info.st_mode & 07777;
    const bool modeOk = exactMode ? mode == 0700 : (mode & 077) == 0;
    if (S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && modeOk)
        return true;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    why = folder.string() + " is not a private folder of this user (" +
          (S_ISDIR(info.st_mode) ? "" : "not a directory, ") + "owner " +
          std::to_string(info.st_uid) + ", mode " + octal + ")";
    return false;
}

} // namespace

SingleInstance::SingleInstance(std::string bundleID)
    : bundleID_(std::move(bundleID)), context_(std::make_unique<QObject>()) {}

SingleInstance::~SingleInstance() {
    // The server goes with its context and removes its socket file; the lock file goes with the
    // lock.
    context_.reset();
}

std::optional<fs::path> SingleInstance::runtimeFolder(std::string& error) {
    std::string ignored;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime == '/' && isPrivateFolder(runtime, ignored, false))
        return fs::path(runtime);
    const fs::path folder =
        fs::path(QDir::tempPath().toStdString()) / ("morvane-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken more than group and other access away.
        if (::chmod(folder.c_str(), 0700) != 0) {
            error = "could not create " + folder.string() + ": " + std::strerror(errno);
            return std::nullopt;
        }
    } else if (errno != EEXIST) {
        error = "could not create " + folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!isPrivateFolder(folder, error, true))
        return std::nullopt;
    return folder;
}

SingleInstance::Role SingleInstance::acquire() {
    if (role_ != Role::undecided)
        return role_;
    std::string why;
    const auto folder = runtimeFolder(why);
    if (!folder) {
        error_ = why;
        return role_ = Role::unavailable;
    }
    folder_ = *folder;
    const fs::path lockPath = folder_ / (bundleID_ + ".lock");
    lock_ = std::make_unique<QLockFile>(qtPath(lockPath));
    // The lock is held for the whole run, so its age says nothing; only a dead holder (the PID
    // check) makes it stale.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        role_ = Role::primary;
        listen();
        return role_;
    }
    if (lock_->error() == QLockFile::LockFailedError)
        return role_ = Role::secondary;
    error_ = "could not create the lock file " + lockPath.string();
    return role_ = Role::unavailable;
}

void SingleInstance::listen() {
    const QString name = qtPath(folder_ / (bundleID_ + ".socket"));
    // We hold the lock, so a socket file left here is a dead copy's.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(context_.get());
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        error_ = "could not listen on " + name.toStdString() + ": " +
                 server_->errorString().toStdString();
        return;
    }
    QObject::connect(server_, &QLocalServer::newConnection, context_.get(), [this] { accept(); });
}

void SingleInstance::release() {
    if (role_ != Role::primary)
        return;
    delete server_; // closing removes the socket file
    server_ = nullptr;
    lock_->unlock();
    role_ = Role::unavailable;
}

void SingleInstance::accept() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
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
    const QString server = qtPath(folder_ / (bundleID_ + ".socket"));
    const QDeadlineTimer deadline(kPostTimeoutMs);
    QLocalSocket socket;
    // The primary takes the lock a moment before it listens: try again until the deadline.
    for (;;) {
        socket.connectToServer(server);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
            break;
        if (deadline.hasExpired()) {
            error_ = "could not reach the running copy: " + socket.errorString().toStdString();
            return false;
        }
        QThread::msleep(10);
    }
    socket.write(QByteArray::fromStdString(name + "\n"));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            error_ =
                "could not hand over to the running copy: " + socket.errorString().toStdString();
            return false;
        }
    socket.disconnectFromServer();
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
