#pragma once

#include "desktop/PhysicalKeyboard.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test {

// One line of a test client's log: "<ns> <kind> key=value ...", the values unescaped.
struct ClientEvent {
    std::int64_t ns = 0;
    std::string kind;
    std::map<std::string, std::string> fields;

    // The field's value, "" when the line has none.
    std::string field(const std::string& name) const;
    // A decimal or 0x-prefixed field as a number.
    std::optional<std::int64_t> number(const std::string& name) const;
};

// The complete lines of a log so far, in order; none when the file cannot be read.
std::vector<ClientEvent> readClientLog(const std::filesystem::path& file);
std::vector<ClientEvent> eventsOfKind(const std::vector<ClientEvent>& events,
                                      std::string_view kind);
// What the key presses typed, in order (the X and Qt clients).
std::string typedText(const std::vector<ClientEvent>& events);
// The bytes a terminal sent for the keys typed, in order (the terminal client).
std::string terminalBytes(const std::vector<ClientEvent>& events);

// How long keys took from the keyboard to a client, in milliseconds.
struct KeyLatency {
    std::size_t keys = 0;
    double medianMs = 0;
    double p95Ms = 0;
    double maxMs = 0;
};

// The latency of every key press sent, paired in order with the presses the client logged;
// none, with the first difference in `mismatch`, when the client did not get exactly those keys.
// With `onlyKey`, the presses of that key alone, sent and received.
std::optional<KeyLatency> keyLatency(const std::vector<SentKey>& sent,
                                     const std::vector<ClientEvent>& received,
                                     std::string* mismatch = nullptr,
                                     std::optional<KeyCode> onlyKey = std::nullopt);
std::string describe(const KeyLatency& latency);

} // namespace morvane::test
