#pragma once

#include "platform/Ascii.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

struct HttpRequest {
    std::string method = "GET"; // "GET", "HEAD" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;           // sent with POST
    double timeoutSeconds = 60; // whole request, connection included
    bool ignoreCache = true;    // never answer from a local cache
    // When set, the body is written to this file instead of being kept in memory.
    std::optional<std::string> downloadPath;
    // Refuses the transfer when the network is expensive or constrained.
    bool avoidExpensiveNetworks = false;
    // The most body bytes any transfer may bring, kept in memory or written to downloadPath
    // (0: no limit). The client refuses an announced Content-Length above it and stops the
    // transfer as soon as more arrive, so no more than this is ever held or written; the
    // completion then carries an error text, no body, and no download file.
    std::uint64_t maxBodyBytes = 0;
};

struct HttpResponse {
    // Transport failure (no connection, time-out, cancelled, …); absent when a status arrived.
    std::optional<std::string> error;
    bool cancelled = false;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // names as received
    std::string body;                                         // empty for downloads and HEAD
    // Content-Length announced by the server, or -1 when unknown.
    std::int64_t expectedContentLength = -1;
    std::uint64_t bytesReceived = 0;

    bool ok() const { return !error && status != 0; }
    // First header of that name, compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

// A request in flight: progress of a download and cancellation.
class HttpTask {
public:
    virtual ~HttpTask() = default;
    // Fraction of the expected body received so far, 0 when the length is unknown.
    virtual double fractionCompleted() const = 0;
    // Ends the transfer; the completion still runs once, with cancelled set.
    virtual void cancel() = 0;
};

using HttpCompletion = std::function<void(HttpResponse)>;

// The one HTTP client of the program. The completion runs exactly once per request, on the
// client's own thread (never on the caller's stack).
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual std::shared_ptr<HttpTask> send(HttpRequest request, HttpCompletion completion) = 0;
};

inline std::optional<std::string> HttpResponse::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (ascii::equalsIgnoringCase(k, name))
            return v;
    return std::nullopt;
}

} // namespace morvane
