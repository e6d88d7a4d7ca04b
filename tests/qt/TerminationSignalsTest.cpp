// A child process that installs the handlers gets termination signals while it runs its loop.

#include "qt/TerminationSignals.h"

#include "QtTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace morvane;

namespace {

using test::qtEvents;
using test::waitUntil;

// First: under ThreadSanitizer, once this process has started children through QProcess its own
// signal handlers are no longer called, so the signals it sends itself come before any child.
TEST(TerminationSignalsTest, OneOwnerOfTheSignalsAtATime) {
    test::qtTestApp<QCoreApplication>();
    int runs = 0;
    {
        TerminationSignals first([&](const std::string&) { ++runs; });
        EXPECT_EQ(first.error(), std::nullopt);
        TerminationSignals second([&](const std::string&) { ++runs; });
        EXPECT_EQ(second.error(), "the termination signals are handled already");
        ::kill(::getpid(), SIGHUP);
        EXPECT_TRUE(waitUntil(
            "the owner hears the signal", [&] { return runs == 1; }, qtEvents()));
        // The session's end after a signal shares the one request.
        first.request("session end");
        EXPECT_EQ(runs, 1);
    }
    // Destroyed, it gives the signals back; a new one owns them.
    TerminationSignals again(
        [&](const std::string& cause) { runs += cause == "SIGHUP" ? 10 : 100; });
    EXPECT_EQ(again.error(), std::nullopt);
    ::kill(::getpid(), SIGHUP);
    EXPECT_TRUE(waitUntil(
        "the new owner hears the signal", [&] { return runs == 11; }, qtEvents()));
}

TEST(TerminationSignalsTest, EachSignalEndsTheProgramThroughItsMainLoopOnce) {
    test::qtTestApp<QCoreApplication>();
    struct Case {
        int sig;
        const char* cause;
    };
    for (const Case c :
         {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(MORVANE_TERMINATION_CHILD, {});
        std::string out;
        auto said = [&](const std::string& text) {
            out += child.readAllStandardOutput().toStdString();
            return out.find(text) != std::string::npos;
        };
        ASSERT_TRUE(waitUntil(
            "the child runs its loop", [&] { return said("ready\n"); }, qtEvents()));
        const auto pid = static_cast<pid_t>(child.processId());
        ::kill(pid, c.sig);
        ASSERT_TRUE(waitUntil(
            "the termination runs", [&] { return said("terminate"); }, qtEvents()))
            << c.cause;
        // More signals while it ends run nothing more, and kill nothing.
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::kill(pid, sig);
        ASSERT_TRUE(child.waitForFinished(10000)) << c.cause;
        out += child.readAllStandardOutput().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << c.cause;
        EXPECT_EQ(child.exitCode(), 0) << c.cause;
        EXPECT_EQ(out, std::string("ready\nterminate ") + c.cause + "\nended\n");
    }
}

} // namespace
