#include "platform/linux/CurlHttpClient.h"

#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace morvane;
using namespace std::chrono_literals;

namespace {

// What the completions of one request saw. Shared with the completion, so it survives a client
// that finishes the request while being destroyed.
struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    HttpResponse response;
    std::thread::id thread;

    static HttpCompletion recordInto(const std::shared_ptr<Outcome>& o) {
        return [o](HttpResponse r) {
            std::lock_guard lock(o->mutex);
            ++o->calls;
            o->response = std::move(r);
            o->thread = std::this_thread::get_id();
            o->cv.notify_all();
        };
    }
    bool wait(std::chrono::milliseconds bound = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, bound, [this] { return calls > 0; });
    }
    int callCount() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class CurlHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.http().Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            res.set_header("X-Reply", "yes");
            res.set_content("hello body", "text/plain");
        });
        server_.http().Get("/sized", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1234, 'x'), "application/octet-stream");
        });
        server_.http().Get("/unsized", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 sink.write("abc", 3);
                                                 sink.done();
                                                 return true;
                                             });
        });
        server_.http().Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            res.status = 301;
            res.set_header("Location", "/hello");
        });
        server_.http().Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            res.status = 201;
            res.set_content(req.body, "application/octet-stream");
        });
        // Sends half of a known length, waits for the test to open the gate, then the rest.
        server_.http().Get("/halves", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                kHalvesSize, "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == kHalvesSize / 2)
                        waitForGate();
                    const std::string chunk(kHalvesSize / 2, offset == 0 ? 'a' : 'b');
                    return sink.write(chunk.data(), chunk.size());
                });
        });
        // Streams one chunk of unknown total length, then stalls until the test ends.
        server_.http().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                    if (offset > 0) {
                        waitForGate();
                        return false;
                    }
                    const std::string chunk(4096, 'c');
                    const bool ok = sink.write(chunk.data(), chunk.size());
                    firstChunkSent_ = true;
                    return ok;
                });
        });
        server_.http().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            waitForGate();
            res.set_content("late", "text/plain");
        });
        server_.http().Get("/big-unsized", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= 10000) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const std::string chunk(1000, 'z');
                                                 return sink.write(chunk.data(), chunk.size());
                                             });
        });
        // Never ends on its own: only the client closing the connection stops it.
        server_.http().Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream",
                [](std::size_t, httplib::DataSink& sink) {
                    const std::string chunk(64 * 1024, 'e');
                    return sink.write(chunk.data(), chunk.size());
                },
                [this](bool) { endlessEnded_ = true; });
        });
        ASSERT_TRUE(server_.start());
        client_ = std::make_unique<CurlHttpClient>();
    }

    void TearDown() override {
        openGate();
        client_.reset(); // closes its connections, so the server does not wait out keep-alive
        server_.stop();
    }

    std::string url(const std::string& path) const { return server_.url(path); }

    std::shared_ptr<Outcome> send(HttpRequest request, std::shared_ptr<HttpTask>* task = nullptr) {
        auto o = std::make_shared<Outcome>();
        auto t = client_->send(std::move(request), Outcome::recordInto(o));
        if (task)
            *task = t;
        return o;
    }
    HttpResponse get(const std::string& path, HttpRequest request = {}) {
        request.url = url(path);
        auto o = send(std::move(request));
        EXPECT_TRUE(o->wait());
        return o->response;
    }

    void remember(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        ++hits_;
        seen_ = req;
    }
    httplib::Request seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    void waitForGate() {
        std::unique_lock lock(mutex_);
        gateCv_.wait_for(lock, 10s, [this] { return gateOpen_; });
    }
    void openGate() {
        std::lock_guard lock(mutex_);
        gateOpen_ = true;
        gateCv_.notify_all();
    }

    static constexpr std::size_t kHalvesSize = 64 * 1024;

    test::LoopbackServer server_;
    std::unique_ptr<CurlHttpClient> client_;
    std::atomic<bool> firstChunkSent_{false};
    std::atomic<bool> endlessEnded_{false};

    std::mutex mutex_;
    std::condition_variable gateCv_;
    bool gateOpen_ = false;
    int hits_ = 0;
    httplib::Request seen_;
};

TEST_F(CurlHttpClientTest, GetDeliversStatusHeadersBodyOnceOnTheClientThread) {
    HttpRequest request;
    request.url = url("/hello");
    request.headers = {{"User-Agent", "Morvane/1.2"}, {"X-Custom", "42"}};
    auto o = send(request);
    ASSERT_TRUE(o->wait());

    const auto& r = o->response;
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello body");
    EXPECT_EQ(r.expectedContentLength, 10);
    EXPECT_EQ(r.bytesReceived, 10u);
    EXPECT_EQ(r.header("x-reply"), "yes");
    EXPECT_NE(o->thread, std::this_thread::get_id());

    const auto req = seen();
    EXPECT_EQ(req.get_header_value("User-Agent"), "Morvane/1.2");
    EXPECT_EQ(req.get_header_value("X-Custom"), "42");
    EXPECT_EQ(req.get_header_value("Cache-Control"), "no-cache");

    client_.reset(); // nothing left to run a completion a second time
    EXPECT_EQ(o->callCount(), 1);
}

TEST_F(CurlHttpClientTest, CacheControlOnlyWhenCacheIsIgnored) {
    HttpRequest request;
    request.ignoreCache = false;
    get("/hello", request);
    EXPECT_FALSE(seen().has_header("Cache-Control"));
}

TEST_F(CurlHttpClientTest, HeadReportsTheAnnouncedLength) {
    struct Case {
        const char* path;
        std::int64_t expected;
    };
    for (const Case c : {Case{"/sized", 1234}, Case{"/unsized", -1}}) {
        SCOPED_TRACE(c.path);
        HttpRequest request;
        request.method = "HEAD";
        const auto r = get(c.path, request);
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.expectedContentLength, c.expected);
        EXPECT_TRUE(r.body.empty());
    }
}

TEST_F(CurlHttpClientTest, PostSendsBodyAndHeaders) {
    HttpRequest request;
    request.method = "POST";
    request.body = std::string("line1\nline2\0binary", 18);
    request.headers = {{"Content-Type", "application/json"}, {"X-Token", "t"}};
    const auto r = get("/echo", request);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, request.body);
    const auto req = seen();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body, request.body);
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(req.get_header_value("X-Token"), "t");
}

TEST_F(CurlHttpClientTest, RedirectReachesTheCallerUnfollowed) {
    const auto r = get("/moved");
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.header("Location"), "/hello");
    EXPECT_EQ(hits(), 1); // /hello was never asked for
}

TEST_F(CurlHttpClientTest, DownloadWritesTheFileWithProgress) {
    test::TempDir dir;
    const auto file = dir / "update.bin";
    HttpRequest request;
    request.url = url("/halves");
    request.downloadPath = file.string();
    std::shared_ptr<HttpTask> task;
    auto o = send(request, &task);

    ASSERT_TRUE(
        test::waitUntil("half the body arrived", [&] { return task->fractionCompleted() >= 0.5; }));
    EXPECT_LT(task->fractionCompleted(), 1.0); // the second half waits for the gate
    EXPECT_EQ(o->callCount(), 0);
    openGate();
    ASSERT_TRUE(o->wait());

    const auto& r = o->response;
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.expectedContentLength, static_cast<std::int64_t>(kHalvesSize));
    EXPECT_EQ(r.bytesReceived, kHalvesSize);
    EXPECT_DOUBLE_EQ(task->fractionCompleted(), 1.0);
    EXPECT_EQ(test::TempDir::read(file),
              std::string(kHalvesSize / 2, 'a') + std::string(kHalvesSize / 2, 'b'));
}

// The download is a new file of this user's alone, whatever the umask; anything already at its
// path (a file, a link someone laid there) is refused and left as it was, never written through.
TEST_F(CurlHttpClientTest, DownloadIsANewPrivateFileAndNothingAtItsPathIsFollowed) {
    test::TempDir dir;
    const auto target = dir / "victim.txt";
    test::TempDir::write(target, "the user's own");
    const auto file = dir / "update.bin";
    const struct {
        const char* name;
        std::function<void()> lay;
    } cases[] = {
        {"nothing there", [] {}},
        {"a file", [&] { test::TempDir::write(file, "old"); }},
        {"a link to a file", [&] { std::filesystem::create_symlink(target, file); }},
        {"a dangling link", [&] { std::filesystem::create_symlink(dir / "new.txt", file); }},
    };
    const mode_t umaskBefore = ::umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove(file, ec);
        c.lay();
        const bool laid =
            std::filesystem::symlink_status(file).type() != std::filesystem::file_type::not_found;
        HttpRequest request;
        request.downloadPath = file.string();
        const auto r = get("/hello", request);
        if (!laid) {
            EXPECT_FALSE(r.error) << *r.error;
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            continue;
        }
        ASSERT_TRUE(r.error);
        EXPECT_NE(r.error->find("could not create the download file"), std::string::npos)
            << *r.error;
        EXPECT_TRUE(std::filesystem::is_symlink(file) || test::TempDir::read(file) == "old");
    }
    ::umask(umaskBefore);
    EXPECT_EQ(test::TempDir::read(target), "the user's own");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
}

TEST_F(CurlHttpClientTest, CancelMidDownloadCompletesOnceAndRemovesThePartialFile) {
    test::TempDir dir;
    const auto file = dir / "partial.bin";
    HttpRequest request;
    request.url = url("/stall");
    request.downloadPath = file.string();
    std::shared_ptr<HttpTask> task;
    auto o = send(request, &task);

    ASSERT_TRUE(
        test::waitUntil("the first chunk was sent", [&] { return firstChunkSent_.load(); }));
    EXPECT_EQ(task->fractionCompleted(), 0); // the length is unknown
    task->cancel();
    ASSERT_TRUE(o->wait()); // only the cancellation can end it: the server stalls
    EXPECT_TRUE(o->response.cancelled);
    ASSERT_TRUE(o->response.error);
    EXPECT_FALSE(o->response.error->empty());
    EXPECT_EQ(o->response.status, 0);
    EXPECT_FALSE(std::filesystem::exists(file));

    task->cancel(); // too late: changes nothing
    client_.reset();
    EXPECT_EQ(o->callCount(), 1);
}

TEST_F(CurlHttpClientTest, MaxBodyBytesStopsALargerBody) {
    struct Case {
        const char* path;
        std::uint64_t limit;
        bool toFile;
        bool passes;
    };
    const Case cases[] = {
        {"/sized", 1000, false, false},       // refused on the announced length
        {"/big-unsized", 5000, false, false}, // stopped as it grows
        {"/big-unsized", 5000, true, false},
        {"/big-unsized", 10000, true, true}, // exactly the limit is allowed
        {"/sized", 1234, false, true},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        HttpRequest request;
        request.maxBodyBytes = c.limit;
        if (c.toFile)
            request.downloadPath = (dir / "limited.bin").string();
        const auto r = get(c.path, request);
        if (c.passes) {
            EXPECT_FALSE(r.error);
            EXPECT_EQ(r.status, 200);
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_NE(r.error->find("larger"), std::string::npos) << *r.error;
            EXPECT_FALSE(r.cancelled);
            EXPECT_TRUE(r.body.empty());
            EXPECT_LE(r.bytesReceived, c.limit);
            if (c.toFile) {
                EXPECT_FALSE(std::filesystem::exists(dir / "limited.bin"));
            }
        }
    }
}

TEST_F(CurlHttpClientTest, MaxBodyBytesEndsAnEndlessBodyInMemoryAndToAFile) {
    constexpr std::uint64_t kCap = 1 << 20;
    test::TempDir dir;
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "to a file" : "in memory");
        endlessEnded_ = false;
        HttpRequest request;
        request.maxBodyBytes = kCap;
        request.timeoutSeconds = 5; // without the cap only this would end it
        const auto file = dir / "endless.bin";
        if (toFile)
            request.downloadPath = file.string();
        const auto start = std::chrono::steady_clock::now();
        const auto r = get("/endless", request);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r.error);
        EXPECT_NE(r.error->find("larger"), std::string::npos) << *r.error;
        EXPECT_TRUE(r.body.empty());
        EXPECT_LE(r.bytesReceived, kCap);
        EXPECT_GE(r.bytesReceived, kCap / 2); // it ran until near the cap, not failed at once
        EXPECT_LT(elapsed, 4s);
        EXPECT_TRUE(
            test::waitUntil("the server was cut off", [&] { return endlessEnded_.load(); }));
        if (toFile) {
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
}

TEST_F(CurlHttpClientTest, TimeoutEndsAStalledRequest) {
    HttpRequest request;
    request.url = url("/slow");
    request.timeoutSeconds = 0.3;
    const auto start = std::chrono::steady_clock::now();
    auto o = send(request);
    ASSERT_TRUE(o->wait(5s));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(o->response.error);
    EXPECT_FALSE(o->response.cancelled);
    EXPECT_EQ(o->response.status, 0);
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 5s);
}

TEST_F(CurlHttpClientTest, RequestsThatCannotBeMadeFailWithAText) {
    const int closedPort = test::unusedLoopbackPort();
    HttpRequest put;
    put.method = "PUT";
    put.url = url("/hello");
    HttpRequest file;
    file.url = "file:///etc/hostname"; // only http and https are spoken
    HttpRequest refused;
    refused.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/x";
    refused.timeoutSeconds = 5;

    for (const auto& request : {put, file, refused}) {
        SCOPED_TRACE(request.url + " " + request.method);
        auto o = send(request);
        ASSERT_TRUE(o->wait());
        ASSERT_TRUE(o->response.error);
        EXPECT_FALSE(o->response.error->empty());
        EXPECT_FALSE(o->response.ok());
        EXPECT_NE(o->thread, std::this_thread::get_id());
    }
    EXPECT_EQ(hits(), 0);
}

TEST_F(CurlHttpClientTest, ExpensiveNetworkRefusesOnlyRequestsThatAvoidIt) {
    client_ = std::make_unique<CurlHttpClient>([] { return true; });
    HttpRequest avoiding;
    avoiding.avoidExpensiveNetworks = true;
    const auto refused = get("/hello", avoiding);
    ASSERT_TRUE(refused.error);
    EXPECT_NE(refused.error->find("expensive"), std::string::npos);
    EXPECT_EQ(hits(), 0);

    EXPECT_EQ(get("/hello").status, 200);
    EXPECT_EQ(hits(), 1);
}

TEST_F(CurlHttpClientTest, DestructionCancelsWhatIsInFlight) {
    HttpRequest stalled;
    stalled.url = url("/slow");
    auto a = send(stalled);
    auto b = send(stalled);
    client_.reset();
    for (const auto& o : {a, b}) {
        EXPECT_EQ(o->callCount(), 1);
        EXPECT_TRUE(o->response.cancelled);
        EXPECT_TRUE(o->response.error);
    }
}

TEST_F(CurlHttpClientTest, ManyConcurrentRequestsEachCompleteOnce) {
    // No more than the test server's listen backlog of five, or a dropped connection attempt
    // waits a second for its retry.
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 5; ++i) {
        HttpRequest request;
        request.url = url(i % 2 ? "/hello" : "/sized");
        outcomes.push_back(send(request));
    }
    for (auto& o : outcomes)
        ASSERT_TRUE(o->wait());
    client_.reset();
    for (auto& o : outcomes) {
        EXPECT_EQ(o->callCount(), 1);
        EXPECT_EQ(o->response.status, 200);
    }
}

} // namespace

namespace {

// Voluntary context switches of the HTTP client's thread, found by its name; -1 when none is.
long httpThreadSwitches() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "morvane.http")
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

} // namespace

// An idle client sleeps until it is given work; a request after the idle span is still served.
TEST_F(CurlHttpClientTest, AnIdleClientIsNotWokenUntilItHasWork) {
    ASSERT_TRUE(get("/hello").ok()); // the worker has run its loop at least once
    const long before = httpThreadSwitches();
    ASSERT_GE(before, 0) << "no thread named morvane.http";
    std::this_thread::sleep_for(3500ms);
    EXPECT_LE(httpThreadSwitches() - before, 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(get("/hello").ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}
