#pragma once

#include "platform/ToolRunner.h"

namespace morvane {

// Starts programs with posix_spawn. A child gets the null device as standard input and error,
// and as standard output unless that is captured through a pipe; no other descriptor of ours,
// and the default signal dispositions with nothing blocked, whatever the calling thread had.
// Arguments go to the program as separate argv entries, never through a shell command line.
// Safe on any thread.
//
// - run waits for the child (and, when capturing, for the end of its output: a grandchild that
//   keeps the pipe open keeps run waiting). Its status is lost, and run answers -1, if someone
//   else in this process reaps every child (waitpid(-1) or SIGCHLD ignored).
// - spawnDetached starts the child in a session of its own, so it survives us and the signals
//   sent to our process group. A small thread waits for it while we live, so it never lingers
//   as a zombie; after we exit the system adopts and reaps it. The thread was chosen over a
//   double fork because posix_spawn then still reports a program that cannot start, and over
//   SIGCHLD handling because that is process-wide and would steal run's statuses.
class PosixToolRunner : public ToolRunner {
public:
    ToolResult run(const std::string& path, const std::vector<std::string>& arguments,
                   bool captureOutput = false) override;
    bool spawnDetached(const std::string& path, const std::vector<std::string>& arguments) override;
};

} // namespace morvane
