#pragma once

#include "platform/Audio.h"

#include <chrono>

namespace morvane {

// Audio activity from the sound server through libpulse (PipeWire's Pulse server answers too).
//
// A process plays sound while one of its playback streams is not corked, and records while one
// of its recording streams is not corked and reads a real source: recording a sink's monitor
// (a visualiser, a screen recorder) is not using the microphone. Processes are known by the
// process id their streams report; bundleID stays "" because identity comes from the workspace.
//
// Input device ids are the server's source index plus one, so that 0 keeps meaning "no device"
// to callers while the server's first source (index 0) can still be the microphone.
//
// Every call opens its own short connection and waits at most `bound` for the whole answer, so
// a caller on any thread is never held by a server that is missing, slow or silent. No server,
// a refused connection, an error or the bound passing all answer none.
class PulseAudio : public Audio {
public:
    explicit PulseAudio(std::chrono::milliseconds bound = std::chrono::milliseconds(500));

    std::optional<std::vector<AudioProcess>> processes() const override;
    std::optional<std::uint32_t> defaultInputDevice() const override;
    std::optional<bool> isDeviceRunningSomewhere(std::uint32_t device) const override;

private:
    std::chrono::milliseconds bound_;
};

} // namespace morvane
