#pragma once

#include "desktop/DesktopSession.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <sstream>

namespace morvane::test {

// A test on a private desktop of its own. Without the desktop tools it is skipped, saying what
// is missing, unless MORVANE_REQUIRE_DESKTOP is set (CI): then it fails, so it never goes
// unrun unnoticed.
class DesktopTest : public ::testing::Test {
protected:
    explicit DesktopTest(DesktopOptions options = {}) : options_(options) {}

    void SetUp() override {
        const auto missing = DesktopSession::missingTools(options_);
        if (!missing.empty()) {
            std::string names;
            for (const std::string& tool : missing)
                names += (names.empty() ? "" : ", ") + tool;
            if (std::getenv("MORVANE_REQUIRE_DESKTOP"))
                FAIL() << "the desktop tests need " << names << " (MORVANE_REQUIRE_DESKTOP is set)";
            GTEST_SKIP() << "needs " << names << " (scripts/install-deps.sh --desktop)";
        }
        session_ = std::make_unique<DesktopSession>(options_);
        if (auto failure = session_->start())
            FAIL() << "the desktop did not come up: " << *failure;
    }

    // A failure keeps the session folder; the screen and the programs' output say what happened
    // where the folder cannot be looked at (CI).
    void TearDown() override {
        if (!session_ || !HasFailure())
            return;
        session_->screenshot(session_->folder() / "screen.png");
        for (const auto& entry : std::filesystem::directory_iterator(session_->folder() / "logs")) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            std::string output = text.str();
            if (output.size() > 3000)
                output = "..." + output.substr(output.size() - 3000);
            std::cerr << "--- " << entry.path().filename().string() << "\n" << output << "\n";
        }
    }

    DesktopSession& session() { return *session_; }
    // False when SetUp skipped or failed before the desktop was made.
    bool hasSession() const { return session_ != nullptr; }

private:
    DesktopOptions options_;
    std::unique_ptr<DesktopSession> session_;
};

} // namespace morvane::test
