#pragma once

#include "hud/HUD.h"
#include "platform/linux/CurlHttpClient.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "sim/SimReleaseSteps.h"
#include "sim/SimWindowActivation.h"
#include "support/LogLines.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "update/Updater.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <optional>
#include <string>
#include <vector>

namespace morvane::updatetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Call = sim::SimToolRunner::Call;

inline constexpr const char* kTeam = "MRVN7TEAM1";
inline constexpr const char* kSizeText = "size unknown or larger than the allowed size";
inline constexpr const char* kChecksumText =
    "The download did not match its checksum, so it was not installed.";
inline constexpr const char* kImageText = sim::MacReleaseSteps::kImageNotSigned;
inline constexpr const char* kAppText = sim::MacReleaseSteps::kAppNotSigned;
inline constexpr std::size_t kMiB = 1048576;

inline std::string sha256Of(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

inline std::string upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Bytes that differ from position to position, so a truncated or shifted copy hashes differently.
inline std::string imageBytes(std::size_t size, unsigned seed = 7) {
    std::string s(size, '\0');
    unsigned x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// What the progress window's toolkit was told, and whether always on the main thread.
struct ViewRecord {
    int created = 0;
    std::vector<std::string> titles;
    std::vector<std::string> labels;
    std::vector<double> fractions;
    int closes = 0;
    int offMainThread = 0;
};

class RecordingView : public UpdateProgressView {
public:
    RecordingView(std::shared_ptr<ViewRecord> record, const MainQueue& main)
        : record_(std::move(record)), main_(main) {}
    void show(const std::string& title, const std::string& label, double fraction) override {
        note();
        record_->titles.push_back(title);
        record_->labels.push_back(label);
        record_->fractions.push_back(fraction);
    }
    void setLabel(const std::string& label) override {
        note();
        record_->labels.push_back(label);
    }
    void setFraction(double fraction) override {
        note();
        record_->fractions.push_back(fraction);
    }
    void close() override {
        note();
        ++record_->closes;
    }

private:
    void note() {
        if (!main_.isMainThread())
            ++record_->offMainThread;
    }
    std::shared_ptr<ViewRecord> record_;
    const MainQueue& main_;
};

enum class Head { bodyLength, claimed, noLength, zero };

// What the loopback server answers for the disk image. Set before the request is made.
struct Serve {
    std::string body{};
    Head head = Head::bodyLength;
    std::uint64_t claimed = 0; // Content-Length of the HEAD answer with Head::claimed
    int status = 200;
    bool gated = false; // the second half of the body waits for openGate()
};

// What the copied bundle's information dictionary says.
struct Bundle {
    std::optional<std::string> identifier = "com.morvane.app";
    std::optional<std::string> version = "2.0.0";
};

// The updater on the simulated machine, with the real HTTP client against a loopback server, the
// disk-image and signing tools faked by the tool runner, and its own temporary folder.
class DownloadScene : public ::testing::Test {
protected:
    void SetUp() override {
        server_.http().Get("/dl/update.dmg", [this](const httplib::Request& req,
                                                    httplib::Response& res) { answer(req, res); });
        ASSERT_TRUE(server_.start());
        fs::create_directories(tmp_);
        serve_.body = imageBytes(300000);
        release_ = {"2.0.0", server_.url("/dl/update.dmg"), sha256Of(serve_.body), ""};
        sim_.tools.allowSpawn("/bin/sh");
    }

    void TearDown() override {
        openGate();
        // Whatever the client still had to deliver reaches the updater before it goes.
        http_.reset();
        sim_.main.runUntilIdle();
        updater_.reset();
        server_.stop();
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        const Serve serve = serve_;
        res.status = serve.status;
        if (req.method == "HEAD") {
            ++heads_;
            if (serve.head == Head::bodyLength)
                res.set_header("Content-Length", std::to_string(serve.body.size()));
            else if (serve.head == Head::claimed)
                res.set_header("Content-Length", std::to_string(serve.claimed));
            else if (serve.head == Head::noLength)
                res.set_chunked_content_provider("application/octet-stream",
                                                 [](std::size_t, httplib::DataSink& sink) {
                                                     sink.done();
                                                     return true;
                                                 });
            return;
        }
        ++gets_;
        cacheControl_ = req.get_header_value("Cache-Control");
        lock.unlock();
        if (!serve.gated) {
            res.set_content(serve.body, "application/octet-stream");
            return;
        }
        res.set_content_provider(serve.body.size(), "application/octet-stream",
                                 [this, body = serve.body](std::size_t offset, std::size_t length,
                                                           httplib::DataSink& sink) {
                                     const std::size_t half = body.size() / 2;
                                     if (offset < half)
                                         return sink.write(body.data() + offset,
                                                           std::min(length, half - offset));
                                     {
                                         std::unique_lock wait(mutex_);
                                         gateCv_.wait_for(wait, 10s, [this] { return gateOpen_; });
                                     }
                                     return sink.write(body.data() + offset, length);
                                 });
    }

    void openGate() {
        std::lock_guard lock(mutex_);
        gateOpen_ = true;
        gateCv_.notify_all();
    }
    void setServe(const Serve& serve) {
        std::lock_guard lock(mutex_);
        serve_ = serve;
    }
    int heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }
    int gets() {
        std::lock_guard lock(mutex_);
        return gets_;
    }

    // Tools that pass every check: the attached image holds a "Morvane.app", ditto copies it and
    // the copy's metadata is `bundle_`.
    void scriptGenuineTools() {
        sim_.tools.script("/usr/bin/codesign", 0);
        sim_.tools.script("/usr/sbin/spctl", 0);
        sim_.tools.scriptWith("/usr/bin/hdiutil", [](const std::vector<std::string>& args) {
            std::error_code ec;
            if (args.at(0) == "attach") {
                const fs::path app = fs::path(args.at(6)) / "Morvane.app";
                fs::create_directories(app / "Contents", ec);
                test::TempDir::write(app / "Contents" / "Info.plist", "<plist/>");
            } else {
                fs::remove_all(fs::path(args.at(1)) / "Morvane.app", ec);
            }
            return ToolResult{0, ""};
        });
        sim_.tools.scriptWith("/usr/bin/ditto", [this](const std::vector<std::string>& args) {
            std::error_code ec;
            fs::copy(args.at(0), args.at(1), fs::copy_options::recursive, ec);
            if (ec)
                return ToolResult{1, ""};
            if (bundle_.identifier)
                sim_.bundle.setInfo(args.at(1), "CFBundleIdentifier", *bundle_.identifier);
            if (bundle_.version)
                sim_.bundle.setInfo(args.at(1), "CFBundleShortVersionString", *bundle_.version);
            return ToolResult{0, ""};
        });
    }

    // Schedules a prefetch and lets it run to its end.
    void runPrefetch(const Updater::Release& release) {
        updater_->schedulePrefetch(release);
        ASSERT_TRUE(updater_->prefetchInFlight);
        sim_.main.advance(tunables_.updatePrefetchDelaySec);
        ASSERT_TRUE(test::waitUntil(
            "the prefetch ended", [&] { return !updater_->prefetchInFlight; },
            test::running(sim_.main)));
    }

    std::vector<std::string> logLines() {
        log_.drain();
        return test::messagesOf(test::TempDir::read(log_.logFile()));
    }
    bool logged(const std::string& message) {
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }

    // Names in the updater's temporary folder that belong to it.
    std::vector<std::string> updateEntries() {
        std::vector<std::string> out;
        for (const auto& name : test::TempDir::names(tmp_))
            if (name.starts_with("morvane-update-"))
                out.push_back(name);
        return out;
    }

    Platform platformWith(HttpClient& http) {
        Endpoints endpoints = sim_.endpoints;
        endpoints.teamID = teamID_;
        return sim_.platformWith({.http = &http, .endpoints = endpoints});
    }

    // Builds the updater; a test that changes the team identifier calls it again. With
    // systemTemp_ it looks the temporary folder up itself.
    void makeUpdater() {
        platform_ = std::make_unique<Platform>(platformWith(*http_));
        Updater::Hooks hooks;
        hooks.terminate = [this] { ++terminations_; };
        hooks.makeProgressView = [this] {
            ++view_->created;
            return std::make_unique<RecordingView>(view_, sim_.main);
        };
        updater_ =
            std::make_unique<Updater>(*platform_, tunables_, stats_, log_, windows_, hud_, "1.0.0",
                                      Updater::Steps::make<sim::MacReleaseSteps>(*platform_), hooks,
                                      systemTemp_ ? fs::path() : tmp_);
    }
    bool systemTemp_ = false;

    test::TempDir temp_;
    fs::path tmp_ = temp_ / "tmp";
    sim::SimPlatform sim_;
    std::atomic<bool> expensive_{false};
    std::unique_ptr<CurlHttpClient> http_ =
        std::make_unique<CurlHttpClient>([this] { return expensive_.load(); });
    test::LoopbackServer server_;
    std::string teamID_ = kTeam;
    Platform simPlatform_ = sim_.platform();
    Tunables tunables_;
    Stats stats_{simPlatform_, tunables_};
    Log log_{simPlatform_, tunables_, temp_.path()};
    sim::SimHudView hudView_;
    HUD hud_{sim_.main, tunables_, hudView_};
    sim::SimWindowActivation windows_;
    std::shared_ptr<ViewRecord> view_ = std::make_shared<ViewRecord>();
    int terminations_ = 0;
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<Updater> updater_;
    Updater::Release release_;
    Bundle bundle_;

    std::mutex mutex_;
    std::condition_variable gateCv_;
    bool gateOpen_ = false;
    Serve serve_;
    int heads_ = 0, gets_ = 0;
    std::string cacheControl_;
};

// An 11 MiB image: over the smallest allowed prefetch size.
inline const std::string& bigImage() {
    static const std::string image = imageBytes(11 * kMiB, 3);
    return image;
}

} // namespace morvane::updatetest
