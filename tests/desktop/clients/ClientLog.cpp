#include "desktop/clients/ClientLog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace morvane::test {

namespace {

// The inverse of the clients' escaping: \xNN back to its byte.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr ==
                text.data() + i + 4) {
            out.push_back(static_cast<char>(value));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<ClientEvent> parse(const std::string& line) {
    std::istringstream words(line);
    ClientEvent event;
    std::string stamp;
    if (!(words >> stamp >> event.kind))
        return std::nullopt;
    if (std::from_chars(stamp.data(), stamp.data() + stamp.size(), event.ns).ptr !=
        stamp.data() + stamp.size())
        return std::nullopt;
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        if (equals != std::string::npos)
            event.fields[word.substr(0, equals)] = unescaped(word.substr(equals + 1));
    }
    return event;
}

double percentile(const std::vector<double>& sorted, double share) {
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

} // namespace

std::string ClientEvent::field(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

std::optional<std::int64_t> ClientEvent::number(const std::string& name) const {
    const std::string text = field(name);
    const bool hex = text.starts_with("0x");
    const char* begin = text.data() + (hex ? 2 : 0);
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(begin, text.data() + text.size(), value, hex ? 16 : 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<ClientEvent> readClientLog(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<ClientEvent> events;
    // The last line counts once its newline is there: it may still be being written.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (auto event = parse(text.substr(start, end - start)))
            events.push_back(std::move(*event));
    return events;
}

std::vector<ClientEvent> eventsOfKind(const std::vector<ClientEvent>& events,
                                      std::string_view kind) {
    std::vector<ClientEvent> found;
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                 [&](const ClientEvent& e) { return e.kind == kind; });
    return found;
}

std::string typedText(const std::vector<ClientEvent>& events) {
    std::string text;
    for (const ClientEvent& press : eventsOfKind(events, "KeyPress"))
        text += press.field("text");
    return text;
}

std::string terminalBytes(const std::vector<ClientEvent>& events) {
    std::string bytes;
    for (const ClientEvent& read : eventsOfKind(events, "bytes"))
        bytes += read.field("data");
    return bytes;
}

std::optional<KeyLatency> keyLatency(const std::vector<SentKey>& sent,
                                     const std::vector<ClientEvent>& received,
                                     std::string* mismatch, std::optional<KeyCode> onlyKey) {
    std::vector<SentKey> presses;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(presses), [&](const SentKey& key) {
        return key.press && (!onlyKey || key.keyCode == *onlyKey);
    });
    std::vector<ClientEvent> got = eventsOfKind(received, "KeyPress");
    if (onlyKey)
        std::erase_if(got, [&](const ClientEvent& e) { return e.number("keycode") != *onlyKey; });
    const auto fail = [&](const std::string& why) -> std::optional<KeyLatency> {
        if (mismatch)
            *mismatch = why;
        return std::nullopt;
    };
    if (presses.empty())
        return fail("no key was pressed");
    if (got.size() != presses.size())
        return fail(std::to_string(presses.size()) + " presses sent, " +
                    std::to_string(got.size()) + " received");
    std::vector<double> latencies;
    for (std::size_t i = 0; i < presses.size(); ++i) {
        if (got[i].number("keycode") != presses[i].keyCode)
            return fail("press " + std::to_string(i) + " was key " +
                        std::to_string(presses[i].keyCode) + ", the client got key " +
                        got[i].field("keycode"));
        latencies.push_back(static_cast<double>(got[i].ns - presses[i].sentNs) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    return KeyLatency{.keys = latencies.size(),
                      .medianMs = percentile(latencies, 0.5),
                      .p95Ms = percentile(latencies, 0.95),
                      .maxMs = latencies.back()};
}

std::string describe(const KeyLatency& latency) {
    char text[128];
    std::snprintf(text, sizeof text, "%zu keys: median %.3f ms, p95 %.3f ms, max %.3f ms",
                  latency.keys, latency.medianMs, latency.p95Ms, latency.maxMs);
    return text;
}

} // namespace morvane::test
