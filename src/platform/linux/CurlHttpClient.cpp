#include "platform/linux/CurlHttpClient.h"

#include "platform/Ascii.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvane {

namespace detail {

namespace {

std::once_flag globalInitOnce;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A Content-Length value, or -1 when it is not a plain decimal number.
std::int64_t parseLength(std::string_view v) {
    if (v.empty() || v.size() > 18)
        return -1;
    std::int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string tooLargeText(std::uint64_t limit) {
    return "the response is larger than the allowed " + std::to_string(limit) + " bytes";
}

} // namespace

class CurlEngine;

// One request from send() to its completion. The worker thread owns every plain field; the
// atomics are read or set from any thread.
class CurlTransfer : public HttpTask {
public:
    CurlTransfer(HttpRequest r, HttpCompletion c, std::weak_ptr<CurlEngine> e)
        : request(std::move(r)), completion(std::move(c)), engine(std::move(e)) {}

    double fractionCompleted() const override {
        const auto expected = expectedBytes.load();
        if (expected <= 0)
            return 0;
        return std::min(1.0,
                        static_cast<double>(receivedBytes.load()) / static_cast<double>(expected));
    }

    void cancel() override;

    HttpRequest request;
    HttpCompletion completion;
    std::weak_ptr<CurlEngine> engine;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::FILE* file = nullptr;
    bool createdFile = false;
    HttpResponse response;
    std::int64_t announcedLength = -1;
    // Set by a callback that stopped the transfer on purpose; it explains the failure better
    // than curl's generic write error.
    std::optional<std::string> failure;

    std::atomic<bool> cancelRequested{false};
    std::atomic<std::uint64_t> receivedBytes{0};
    std::atomic<std::int64_t> expectedBytes{-1};
};

class CurlEngine {
public:
    explicit CurlEngine(std::function<bool()> isExpensiveNetwork)
        : isExpensiveNetwork_(std::move(isExpensiveNetwork)) {
        std::call_once(globalInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi_ = curl_multi_init();
    }

    ~CurlEngine() {
        if (multi_)
            curl_multi_cleanup(multi_);
    }

    void startWorker() {
        worker_ = std::thread([this] {
            // Named, so that a look at the process's threads can tell this one apart.
            pthread_setname_np(pthread_self(), "morvane.http");
            run();
        });
    }

    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        if (worker_.joinable())
            worker_.join();
    }

    void submit(std::shared_ptr<CurlTransfer> transfer) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(transfer));
        }
        wake();
    }

    void wake() {
        if (multi_)
            curl_multi_wakeup(multi_);
    }

private:
    void run();
    void start(const std::shared_ptr<CurlTransfer>& t);
    bool configure(const std::shared_ptr<CurlTransfer>& transfer);
    void finish(const std::shared_ptr<CurlTransfer>& t, CURLcode result);
    void fail(const std::shared_ptr<CurlTransfer>& t, std::string text, bool cancelled = false);
    void deliver(const std::shared_ptr<CurlTransfer>& t);

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user);

    std::function<bool()> isExpensiveNetwork_;
    CURLM* multi_ = nullptr;
    std::thread worker_;

    std::mutex mutex_;
    std::vector<std::shared_ptr<CurlTransfer>> pending_;
    bool stopping_ = false;

    // Worker thread only.
    std::map<CURL*, std::shared_ptr<CurlTransfer>> active_;
};

void CurlTransfer::cancel() {
    cancelRequested.store(true);
    if (auto e = engine.lock())
        e->wake();
}

void CurlEngine::run() {
    for (;;) {
        std::vector<std::shared_ptr<CurlTransfer>> incoming;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            incoming.swap(pending_);
            stopping = stopping_;
            if (stopping && incoming.empty() && active_.empty())
                return;
        }
        for (auto& t : incoming) {
            if (stopping || t->cancelRequested.load())
                fail(t, "cancelled", true);
            else
                start(t);
        }
        for (auto it = active_.begin(); it != active_.end();) {
            if (stopping || it->second->cancelRequested.load()) {
                auto t = it->second;
                it = active_.erase(it);
                curl_multi_remove_handle(multi_, t->easy);
                fail(t, "cancelled", true);
            } else {
                ++it;
            }
        }
        if (stopping)
            continue; // completions may have sent more; cancel those too

        int running = 0;
        curl_multi_perform(multi_, &running);
        // Message pointers die with remove_handle, so collect them first.
        std::vector<std::pair<CURL*, CURLcode>> done;
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &left))
            if (m->msg == CURLMSG_DONE)
                done.emplace_back(m->easy_handle, m->data.result);
        for (auto [easy, result] : done) {
            auto it = active_.find(easy);
            if (it == active_.end())
                continue;
            auto t = it->second;
            active_.erase(it);
            curl_multi_remove_handle(multi_, easy);
            finish(t, result);
        }
        // Woken early by send(), cancel() and shutdown(); while transfers run, curl's own timers
        // shorten the wait. With nothing to do the thread sleeps until woken, so an idle program
        // is not woken every second by its HTTP client.
        constexpr int kBusyWaitMs = 1000;
        constexpr int kIdleWaitMs = 3600 * 1000;
        curl_multi_poll(multi_, nullptr, 0, active_.empty() ? kIdleWaitMs : kBusyWaitMs, nullptr);
    }
}

void CurlEngine::start(const std::shared_ptr<CurlTransfer>& t) {
    const auto& r = t->request;
    if (!multi_)
        return fail(t, "the HTTP library could not start");
    if (r.method != "GET" && r.method != "HEAD" && r.method != "POST")
        return fail(t, "unsupported method " + r.method);
    if (r.avoidExpensiveNetworks && isExpensiveNetwork_ && isExpensiveNetwork_())
        return fail(t, "the request was not sent over an expensive network");
    if (r.downloadPath) {
        // A new file of this user's alone: whatever is at the path already (a file, a link that
        // someone laid there) is refused, never written through.
        const int fd = ::open(r.downloadPath->c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail(t,
                        std::string("could not create the download file: ") + std::strerror(errno));
        t->createdFile = true;
        t->file = ::fdopen(fd, "wb");
        if (!t->file) {
            const int error = errno;
            ::close(fd);
            return fail(t,
                        std::string("could not create the download file: ") + std::strerror(error));
        }
    }
    t->easy = curl_easy_init();
    if (!t->easy)
        return fail(t, "the HTTP library could not start");
    if (!configure(t))
        return;
    const CURLMcode added = curl_multi_add_handle(multi_, t->easy);
    if (added != CURLM_OK)
        return fail(t, curl_multi_strerror(added));
    active_.emplace(t->easy, t);
}

bool CurlEngine::configure(const std::shared_ptr<CurlTransfer>& transfer) {
    auto& t = *transfer;
    const auto& r = t.request;
    CURL* e = t.easy;
    CURLcode rc = CURLE_OK;
    auto set = [&rc](CURLcode c) {
        if (rc == CURLE_OK)
            rc = c;
    };
    set(curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlEngine::onBody));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlEngine::onHeader));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t));
    if (r.timeoutSeconds > 0) {
        // CURLOPT_TIMEOUT covers the whole transfer, connection included.
        const long ms = std::max(1L, std::lround(std::min(r.timeoutSeconds, 1.0e6) * 1000));
        set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms));
        set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms));
    }
    if (r.maxBodyBytes > 0 && r.method != "HEAD") {
        // Refuses an announced length over the limit before any body arrives; onBody catches
        // bodies that do not announce their length.
        const auto limit = static_cast<curl_off_t>(
            std::min<std::uint64_t>(r.maxBodyBytes, static_cast<std::uint64_t>(INT64_MAX)));
        set(curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, limit));
    }
    if (r.method == "HEAD") {
        set(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
    } else if (r.method == "POST") {
        set(curl_easy_setopt(e, CURLOPT_POST, 1L));
        set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size())));
        set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data()));
    } else {
        set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
    }

    auto append = [&t](const std::string& line) {
        if (auto* l = curl_slist_append(t.headerList, line.c_str()))
            t.headerList = l;
    };
    for (const auto& [name, value] : r.headers)
        append(value.empty() ? name + ";" : name + ": " + value); // "Name;" sends it empty
    if (r.ignoreCache)
        append("Cache-Control: no-cache");
    // Without this curl waits up to a second for "100 Continue" before sending a larger body.
    if (r.method == "POST")
        append("Expect:");
    set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList));

    if (rc != CURLE_OK) {
        fail(transfer, curl_easy_strerror(rc));
        return false;
    }
    return true;
}

void CurlEngine::finish(const std::shared_ptr<CurlTransfer>& t, CURLcode result) {
    if (t->file) {
        const bool closed = std::fclose(t->file) == 0;
        t->file = nullptr;
        if (!closed && result == CURLE_OK && !t->failure)
            t->failure = "could not write the download file";
    }
    if (result == CURLE_FILESIZE_EXCEEDED)
        t->failure = tooLargeText(t->request.maxBodyBytes);
    long status = 0;
    if (result == CURLE_OK && !t->failure) {
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status == 0)
            t->failure = "no response from the server";
    }
    if (result != CURLE_OK || t->failure)
        return fail(t, t->failure ? *t->failure : std::string(curl_easy_strerror(result)));
    t->response.status = static_cast<int>(status);
    t->response.expectedContentLength = t->announcedLength;
    deliver(t);
}

void CurlEngine::fail(const std::shared_ptr<CurlTransfer>& t, std::string text, bool cancelled) {
    if (t->file) {
        std::fclose(t->file);
        t->file = nullptr;
    }
    if (t->createdFile) {
        std::error_code ignored;
        std::filesystem::remove(*t->request.downloadPath, ignored);
    }
    auto& r = t->response;
    r.error = std::move(text);
    r.cancelled = cancelled;
    r.status = 0;
    r.body.clear();
    r.expectedContentLength = t->announcedLength;
    deliver(t);
}

void CurlEngine::deliver(const std::shared_ptr<CurlTransfer>& t) {
    t->response.bytesReceived = t->receivedBytes.load();
    if (t->easy)
        curl_easy_cleanup(t->easy);
    t->easy = nullptr;
    curl_slist_free_all(t->headerList);
    t->headerList = nullptr;
    auto completion = std::move(t->completion);
    t->completion = nullptr;
    if (completion)
        completion(std::move(t->response));
}

std::size_t CurlEngine::onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<CurlTransfer*>(user);
    const std::size_t length = size * count;
    const std::uint64_t total = t.receivedBytes.load() + length;
    if (t.request.maxBodyBytes > 0 && total > t.request.maxBodyBytes) {
        t.failure = tooLargeText(t.request.maxBodyBytes);
        return 0;
    }
    if (t.file) {
        if (std::fwrite(data, 1, length, t.file) != length) {
            t.failure = std::string("could not write the download file: ") + std::strerror(errno);
            return 0;
        }
    } else {
        t.response.body.append(data, length);
    }
    t.receivedBytes.store(total);
    return length;
}

std::size_t CurlEngine::onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<CurlTransfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line = trim(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        // A new response begins (after "100 Continue", say): only the last one's headers count.
        t.response.headers.clear();
        t.announcedLength = -1;
        t.expectedBytes.store(-1);
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return length;
    const auto name = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    t.response.headers.emplace_back(std::string(name), std::string(value));
    if (ascii::equalsIgnoringCase(name, "Content-Length")) {
        t.announcedLength = parseLength(value);
        t.expectedBytes.store(t.announcedLength);
    }
    return length;
}

} // namespace detail

CurlHttpClient::CurlHttpClient(std::function<bool()> isExpensiveNetwork)
    : engine_(std::make_shared<detail::CurlEngine>(std::move(isExpensiveNetwork))) {
    engine_->startWorker();
}

CurlHttpClient::~CurlHttpClient() {
    engine_->shutdown();
}

std::shared_ptr<HttpTask> CurlHttpClient::send(HttpRequest request, HttpCompletion completion) {
    auto transfer =
        std::make_shared<detail::CurlTransfer>(std::move(request), std::move(completion), engine_);
    engine_->submit(transfer);
    return transfer;
}

} // namespace morvane
