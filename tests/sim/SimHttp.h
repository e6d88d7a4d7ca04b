#pragma once

#include "platform/Http.h"
#include "platform/SystemInfo.h"
#include "sim/Faults.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace morvane::sim {

// One scripted answer.
struct SimReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A transport failure (no status) instead of an answer.
    std::optional<std::string> error;
    // Content-Length the server announces: the body's size unless set (-1: unknown).
    std::optional<std::int64_t> contentLength;

    static SimReply ok(std::string body) { return {200, std::move(body), {}, {}, {}}; }
    static SimReply of(int status, std::string body = {}) {
        return {status, std::move(body), {}, {}, {}};
    }
    static SimReply failure(std::string error) { return {0, {}, {}, std::move(error), {}}; }
};

// A recording HTTP client. Requests stay pending until the test delivers them (deliverAll, or
// SimPlatform::settle), so a completion never runs on the caller's stack. Answers are looked up
// at delivery: the one-shot replies of that method and URL in order, then its standing reply or
// handler, then the default; without any, the request fails like a network failure. HEAD answers
// carry no body; a request with downloadPath gets the body written to that file instead.
class SimHttp : public HttpClient {
public:
    explicit SimHttp(Faults& faults) : faults_(faults) {}
    std::shared_ptr<HttpTask> send(HttpRequest request, HttpCompletion completion) override;

    // Scripts, by method ("GET", "HEAD", "POST") and exact URL.
    void respond(const std::string& method, const std::string& url, SimReply reply);
    void respond(const std::string& method, const std::string& url, int status,
                 std::string body = {});
    void respondOnce(const std::string& method, const std::string& url, SimReply reply);
    void fail(const std::string& method, const std::string& url,
              std::string error = "Could not connect to the server.");
    void respondWith(const std::string& method, const std::string& url,
                     std::function<SimReply(const HttpRequest&)> handler);
    void respondDefault(std::function<SimReply(const HttpRequest&)> handler);
    void clearScripts();
    // Where avoidExpensiveNetworks looks (SimPlatform wires its network paths).
    void setNetwork(std::function<NetworkPath()> current);

    // Delivery.
    std::size_t pendingCount() const;
    // Completes the oldest pending request; false when none is pending.
    bool deliverNext();
    // Completes the pending request at that place in the queue (0: the oldest), so answers can
    // arrive in another order than their requests; false when there is none.
    bool deliverAt(std::size_t index);
    // Completes pending requests, including those sent by completions, until none is left.
    int deliverAll();
    // Download progress of the pending requests to that URL.
    void setProgress(const std::string& url, double fraction);

    // Records, in the order sent.
    std::vector<HttpRequest> requests() const;
    std::vector<HttpRequest> requestsTo(const std::string& url) const;
    std::optional<HttpRequest> lastRequest() const;
    int cancelledCount() const;

private:
    struct TaskState;
    class Task;
    struct Pending {
        HttpRequest request;
        HttpCompletion completion;
        std::shared_ptr<TaskState> state;
        bool faulted = false;
    };
    struct Script {
        std::deque<SimReply> once;
        std::optional<SimReply> standing;
        std::function<SimReply(const HttpRequest&)> handler;
    };
    HttpResponse answer(const Pending& p);
    SimReply replyFor(const HttpRequest& request);

    Faults& faults_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Script> scripts_;
    std::function<SimReply(const HttpRequest&)> default_;
    std::function<NetworkPath()> network_;
    std::deque<Pending> pending_;
    std::vector<HttpRequest> requests_;
    int cancelled_ = 0;
};

} // namespace morvane::sim
