#include "sim/SimHttp.h"

#include <algorithm>
#include <fstream>

namespace morvane::sim {

struct SimHttp::TaskState {
    std::mutex mutex;
    double fraction = 0;
    bool cancelled = false;
    bool done = false;
};

class SimHttp::Task : public HttpTask {
public:
    explicit Task(std::shared_ptr<TaskState> state) : state_(std::move(state)) {}
    double fractionCompleted() const override {
        std::lock_guard lock(state_->mutex);
        return state_->fraction;
    }
    // The completion still runs once, at delivery, with cancelled set.
    void cancel() override {
        std::lock_guard lock(state_->mutex);
        if (!state_->done)
            state_->cancelled = true;
    }

private:
    std::shared_ptr<TaskState> state_;
};

std::shared_ptr<HttpTask> SimHttp::send(HttpRequest request, HttpCompletion completion) {
    auto state = std::make_shared<TaskState>();
    const bool faulted = faults_.shouldFail("http.send");
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    pending_.push_back(Pending{std::move(request), std::move(completion), state, faulted});
    return std::make_shared<Task>(state);
}

void SimHttp::respond(const std::string& method, const std::string& url, SimReply reply) {
    std::lock_guard lock(mutex_);
    auto& s = scripts_[{method, url}];
    s.standing = std::move(reply);
    s.handler = nullptr;
}

void SimHttp::respond(const std::string& method, const std::string& url, int status,
                      std::string body) {
    respond(method, url, SimReply::of(status, std::move(body)));
}

void SimHttp::respondOnce(const std::string& method, const std::string& url, SimReply reply) {
    std::lock_guard lock(mutex_);
    scripts_[{method, url}].once.push_back(std::move(reply));
}

void SimHttp::fail(const std::string& method, const std::string& url, std::string error) {
    respond(method, url, SimReply::failure(std::move(error)));
}

void SimHttp::respondWith(const std::string& method, const std::string& url,
                          std::function<SimReply(const HttpRequest&)> handler) {
    std::lock_guard lock(mutex_);
    auto& s = scripts_[{method, url}];
    s.standing.reset();
    s.handler = std::move(handler);
}

void SimHttp::respondDefault(std::function<SimReply(const HttpRequest&)> handler) {
    std::lock_guard lock(mutex_);
    default_ = std::move(handler);
}

void SimHttp::clearScripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    default_ = nullptr;
}

void SimHttp::setNetwork(std::function<NetworkPath()> current) {
    std::lock_guard lock(mutex_);
    network_ = std::move(current);
}

SimReply SimHttp::replyFor(const HttpRequest& request) {
    std::function<SimReply(const HttpRequest&)> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find({request.method, request.url});
        if (it != scripts_.end()) {
            auto& s = it->second;
            if (!s.once.empty()) {
                SimReply r = std::move(s.once.front());
                s.once.pop_front();
                return r;
            }
            if (s.standing)
                return *s.standing;
            handler = s.handler;
        }
        if (!handler)
            handler = default_;
    }
    // Handlers run without the lock; they may script further answers.
    if (handler)
        return handler(request);
    return SimReply::failure("Could not connect to the server.");
}

HttpResponse SimHttp::answer(const Pending& p) {
    HttpResponse resp;
    const auto& req = p.request;
    if (p.faulted) {
        resp.error = "The network connection was lost.";
        return resp;
    }
    if (req.avoidExpensiveNetworks) {
        std::function<NetworkPath()> network;
        {
            std::lock_guard lock(mutex_);
            network = network_;
        }
        if (network) {
            const NetworkPath path = network();
            if (path.expensive || path.constrained) {
                resp.error = "The transfer was refused on an expensive or constrained network.";
                return resp;
            }
        }
    }
    SimReply r = replyFor(req);
    if (r.error) {
        resp.error = r.error;
        return resp;
    }
    resp.status = r.status;
    resp.headers = r.headers;
    resp.expectedContentLength = r.contentLength.value_or(static_cast<std::int64_t>(r.body.size()));
    if (req.method == "HEAD")
        return resp;
    if (req.maxBodyBytes > 0) {
        // Like the real client: an announced length over the cap is refused before any body,
        // and a body is stopped once it passes the cap; nothing is kept or written either way.
        const bool announcedTooMuch =
            resp.expectedContentLength > 0 &&
            static_cast<std::uint64_t>(resp.expectedContentLength) > req.maxBodyBytes;
        if (announcedTooMuch || r.body.size() > req.maxBodyBytes) {
            resp.error = "The body exceeded its size limit.";
            resp.status = 0;
            resp.headers.clear();
            resp.bytesReceived = announcedTooMuch ? 0 : req.maxBodyBytes;
            return resp;
        }
    }
    resp.bytesReceived = r.body.size();
    if (req.downloadPath) {
        std::ofstream out(*req.downloadPath, std::ios::binary | std::ios::trunc);
        out.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
        out.close();
        if (!out) {
            resp.error = "The download could not be written to " + *req.downloadPath + ".";
            resp.status = 0;
        }
        return resp;
    }
    resp.body = std::move(r.body);
    return resp;
}

bool SimHttp::deliverNext() {
    return deliverAt(0);
}

bool SimHttp::deliverAt(std::size_t index) {
    Pending p;
    {
        std::lock_guard lock(mutex_);
        if (index >= pending_.size())
            return false;
        const auto at = pending_.begin() + static_cast<std::ptrdiff_t>(index);
        p = std::move(*at);
        pending_.erase(at);
    }
    bool cancelled;
    {
        std::lock_guard lock(p.state->mutex);
        cancelled = p.state->cancelled;
    }
    HttpResponse resp;
    if (cancelled) {
        resp.cancelled = true;
        resp.error = "cancelled";
        std::lock_guard lock(mutex_);
        ++cancelled_;
    } else {
        resp = answer(p);
    }
    {
        std::lock_guard lock(p.state->mutex);
        p.state->done = true;
        if (resp.ok() && resp.expectedContentLength > 0)
            p.state->fraction = 1.0;
    }
    if (p.completion)
        p.completion(std::move(resp));
    return true;
}

int SimHttp::deliverAll() {
    int n = 0;
    while (deliverNext())
        ++n;
    return n;
}

std::size_t SimHttp::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void SimHttp::setProgress(const std::string& url, double fraction) {
    std::lock_guard lock(mutex_);
    for (auto& p : pending_) {
        if (p.request.url != url)
            continue;
        std::lock_guard taskLock(p.state->mutex);
        p.state->fraction = std::clamp(fraction, 0.0, 1.0);
    }
}

std::vector<HttpRequest> SimHttp::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<HttpRequest> SimHttp::requestsTo(const std::string& url) const {
    std::lock_guard lock(mutex_);
    std::vector<HttpRequest> out;
    for (const auto& r : requests_)
        if (r.url == url)
            out.push_back(r);
    return out;
}

std::optional<HttpRequest> SimHttp::lastRequest() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty())
        return std::nullopt;
    return requests_.back();
}

int SimHttp::cancelledCount() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace morvane::sim
