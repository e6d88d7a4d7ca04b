#pragma once

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace morvane::test {

// Points sound clients at a server of the test's own, in fresh folders: there is none until the
// test starts one, and clients never start one themselves.
class SoundServerFolders {
public:
    SoundServerFolders() {
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        TempDir::write(clientConf, "autospawn = no\n");
    }

    // Where a server listens.
    std::filesystem::path socketPath() const { return runtime / "pulse" / "native"; }

    // A socket at the server's place that takes connections and never answers, as a hung
    // server does; -1 when it cannot be made. The caller closes it.
    int listenSilently() const {
        std::filesystem::create_directories(socketPath().parent_path());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath().string().copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 8) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }

    TempDir dir;
    std::filesystem::path runtime = dir / "run";
    std::filesystem::path clientConf = dir / "client.conf";

private:
    ScopedEnv runtimeVar_{"XDG_RUNTIME_DIR", runtime.c_str()};
    ScopedEnv homeVar_{"HOME", dir.path().c_str()};
    ScopedEnv serverVar_{"PULSE_SERVER", nullptr};
    ScopedEnv confVar_{"PULSE_CLIENTCONFIG", clientConf.c_str()};
};

} // namespace morvane::test
