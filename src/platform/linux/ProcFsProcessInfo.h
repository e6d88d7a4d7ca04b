#pragma once

#include "platform/ProcessInfo.h"

#include <cstdint>
#include <string>

namespace morvane {

// Process facts read from /proc. Each answer is a few small bounded reads, made fresh on every
// call; nothing mutable is kept, so any thread may call at any time. A process that is gone,
// a kernel thread or another user's process answers nothing where the kernel will not say.
//
// - childPids reads the children lists of every task of the process (a child belongs to the
//   thread that forked it) and, on a kernel built without those lists, scans every process's
//   parent id instead.
// - executablePath drops the " (deleted)" mark the kernel appends once the file was removed or
//   replaced (a package upgrade does that to running programs): the path still names the program
//   as it was started, and its last component stays the program's name.
// - memoryFootprint is the proportional set size: a page shared by N processes counts 1/N in
//   each, so summing a process family counts shared libraries and shared memory once, not once
//   per process. When the kernel will not give it (an old kernel, another user's process) the
//   resident size stands in: larger for shared pages, but better than counting the process as
//   nothing.
class ProcFsProcessInfo : public ProcessInfo {
public:
    // procRoot lets tests point the reader at a folder of made-up /proc contents.
    explicit ProcFsProcessInfo(std::string procRoot = "/proc");

    Pid ownPid() const override;
    std::vector<Pid> childPids(Pid pid) const override;
    std::optional<std::string> name(Pid pid) const override;
    std::optional<std::string> executablePath(Pid pid) const override;
    std::optional<std::uint64_t> cpuTimeNs(Pid pid) const override;
    std::optional<std::uint64_t> memoryFootprint(Pid pid) const override;
    // Linux does not slow down or suspend a background process the way this token guards
    // against, so the token holds nothing; it exists only so the caller's lifetime rules hold.
    std::unique_ptr<ActivityToken> beginActivity(std::uint64_t options,
                                                 const std::string& reason) override;

private:
    std::string processDir(Pid pid) const;
    std::vector<Pid> childrenByParentScan(Pid pid) const;

    std::string root_;
    std::uint64_t ticksPerSecond_;
    std::uint64_t pageSize_;
};

} // namespace morvane
