#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

// What the test clients write: one line per event, "<CLOCK_MONOTONIC ns> <kind> key=value ...",
// each written whole and at once, so a test reading the file never sees half a line and a
// client that crashes loses nothing it had logged.
namespace morvane::test::clients {

inline std::int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Bytes that would break a line or a field (controls, space, backslash, DEL) as \xNN.
inline std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

inline std::string hex(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

class EventLog {
public:
    // The file named after "--log" in the arguments; standard error without one.
    EventLog(int argc, char** argv) {
        for (int i = 1; i + 1 < argc; ++i)
            if (std::string_view(argv[i]) == "--log")
                fd_ = ::open(argv[i + 1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    ~EventLog() {
        if (fd_ != 2)
            ::close(fd_);
    }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    bool ok() const { return fd_ >= 0; }

    // `fields` is "key=value ..." with values already escaped.
    void line(std::string_view kind, std::string_view fields = {},
              std::int64_t stamp = monotonicNs()) const {
        std::string text = std::to_string(stamp) + " " + std::string(kind);
        if (!fields.empty())
            text += " " + std::string(fields);
        text += "\n";
        while (::write(fd_, text.data(), text.size()) < 0 && errno == EINTR) {
        }
    }

private:
    int fd_ = 2;
};

} // namespace morvane::test::clients
