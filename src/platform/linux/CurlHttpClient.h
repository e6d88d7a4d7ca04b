#pragma once

#include "platform/Http.h"

#include <functional>
#include <memory>

namespace morvane {

namespace detail {
class CurlEngine;
}

// The HTTP client on libcurl. One worker thread drives every transfer through a curl multi
// handle, and every completion runs on that thread, exactly once per request.
//
// Redirects are not followed (the callers check status codes exactly), only http and https are
// spoken, and nothing is cached locally. A transfer that fails (time-out, refused, cancelled,
// too large, …) carries an error text, status 0 and no body; a partly written download file is
// removed then.
class CurlHttpClient : public HttpClient {
public:
    // Linux tells no network apart as expensive; a caller that knows better passes a predicate,
    // asked on the worker thread when a request that avoids such networks starts.
    explicit CurlHttpClient(std::function<bool()> isExpensiveNetwork = {});
    // Cancels what is in flight (each completion still runs once, on the worker) and joins the
    // worker. REQUIRES: no other thread calls send() any more, and no completion destroys it.
    ~CurlHttpClient() override;

    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    std::shared_ptr<HttpTask> send(HttpRequest request, HttpCompletion completion) override;

private:
    std::shared_ptr<detail::CurlEngine> engine_;
};

} // namespace morvane
