#pragma once

#include "platform/Desktop.h"

#include <memory>
#include <string>
#include <thread>

namespace morvane {

// System sounds through libcanberra, from the desktop's sound theme (freedesktop by default).
// "Pop", the completion sound, is the theme's "complete" event; any other name is taken as an
// event name of the theme.
//
// play never waits: the sound context is opened and each sound started on a worker thread of
// its own, because a sound server that accepts connections and never answers holds a play call
// for half a minute. Sounds asked for while one is being started replace each other (only the
// latest waits), so a stuck server never builds a queue. The first failure (no sound server, no
// device, no such sound) is remembered for the run: from then on play answers false at once.
// Safe on any thread.
//
// Only libcanberra's PulseAudio backend is used (libcanberra-pulse; PipeWire serves it too): its
// ALSA backend crashes now and then in its playback threads, and goes on playing for seconds
// after its context is destroyed. Without a sound server nothing plays.
class CanberraSounds : public Sounds {
public:
    CanberraSounds();
    // Stops the sounds and waits for the worker to let go of the sound system (milliseconds): a
    // process that exits while it still runs can crash in its teardown. A worker that a stuck
    // server holds inside a play call for more than a second is left to end on its own.
    ~CanberraSounds() override;
    CanberraSounds(const CanberraSounds&) = delete;
    CanberraSounds& operator=(const CanberraSounds&) = delete;

    bool play(const std::string& name) override;

    // The theme's event name for a sound name.
    static std::string eventFor(const std::string& name);

    // What the caller and the worker share.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

} // namespace morvane
