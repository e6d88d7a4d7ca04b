#pragma once

#include <httplib.h>
#include <string>
#include <thread>

namespace morvane::test {

// A loopback port nobody listens on: bound once, then closed without listening.
int unusedLoopbackPort();

// An HTTP server on 127.0.0.1 on a free port, serving on its own thread. Register handlers on
// http() before start().
class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& http() { return server_; }
    // Binds and waits until the server runs; false when it could not.
    bool start();
    void stop();
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace morvane::test
