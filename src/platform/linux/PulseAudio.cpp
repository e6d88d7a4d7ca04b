#include "platform/linux/PulseAudio.h"

#include <charconv>
#include <cstring>
#include <pulse/pulseaudio.h>
#include <string>

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

// What one call asks the server for.
enum Ask : unsigned {
    kServer = 1,    // the default source's name
    kSources = 2,   // which sources are monitors
    kPlayback = 4,  // sink inputs
    kRecording = 8, // source outputs
};

struct SourceFacts {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    bool monitor = false;
};

struct StreamFacts {
    Pid pid = -1;
    bool corked = true;
    std::uint32_t source = PA_INVALID_INDEX; // recording streams only
};

struct Snapshot {
    std::string defaultSource;
    std::vector<SourceFacts> sources;
    std::vector<StreamFacts> playback;
    std::vector<StreamFacts> recording;
};

// One query's state, shared with libpulse's callbacks on the caller's own thread.
struct Query {
    unsigned ask = 0;
    int pending = 0; // lists and answers still to come
    bool asked = false;
    bool failed = false;
    Snapshot snapshot;

    bool done() const { return failed || (asked && pending == 0); }
};

Pid pidOf(const pa_proplist* props) {
    const char* text = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text)
        return -1;
    Pid pid = -1;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, pid);
    return error == std::errc() && at == end && pid > 0 ? pid : -1;
}

// A list ends with eol > 0; eol < 0 is the server's error.
bool listEnded(Query& q, int eol) {
    if (eol < 0)
        q.failed = true;
    else if (eol > 0)
        --q.pending;
    return eol != 0;
}

void onServer(pa_context*, const pa_server_info* info, void* data) {
    auto& q = *static_cast<Query*>(data);
    if (!info) {
        q.failed = true;
        return;
    }
    q.snapshot.defaultSource = info->default_source_name ? info->default_source_name : "";
    --q.pending;
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto& q = *static_cast<Query*>(data);
    if (listEnded(q, eol) || !info)
        return;
    q.snapshot.sources.push_back(
        {info->index, info->name ? info->name : "", info->monitor_of_sink != PA_INVALID_INDEX});
}

void onPlayback(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto& q = *static_cast<Query*>(data);
    if (listEnded(q, eol) || !info)
        return;
    q.snapshot.playback.push_back({pidOf(info->proplist), info->corked != 0, PA_INVALID_INDEX});
}

void onRecording(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto& q = *static_cast<Query*>(data);
    if (listEnded(q, eol) || !info)
        return;
    q.snapshot.recording.push_back({pidOf(info->proplist), info->corked != 0, info->source});
}

// The callbacks run on, even after the operation's handle is let go.
void issue(Query& q, pa_operation* operation) {
    if (!operation) {
        q.failed = true;
        return;
    }
    ++q.pending;
    pa_operation_unref(operation);
}

void onState(pa_context* context, void* data) {
    auto& q = *static_cast<Query*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        if (q.asked)
            return;
        q.asked = true;
        if (q.ask & kServer)
            issue(q, pa_context_get_server_info(context, onServer, &q));
        if (q.ask & kSources)
            issue(q, pa_context_get_source_info_list(context, onSource, &q));
        if (q.ask & kPlayback)
            issue(q, pa_context_get_sink_input_info_list(context, onPlayback, &q));
        if (q.ask & kRecording)
            issue(q, pa_context_get_source_output_info_list(context, onRecording, &q));
        return;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        q.failed = true;
        return;
    default:
        return;
    }
}

// A connection of its own per call, on the caller's thread, so that no state is shared between
// threads and a missing or silent server costs at most the bound.
std::optional<Snapshot> query(unsigned ask, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return std::nullopt;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Morvane");
    Query q;
    q.ask = ask;
    if (!context) {
        pa_mainloop_free(loop);
        return std::nullopt;
    }
    pa_context_set_state_callback(context, onState, &q);
    // Starting a server is the desktop's business; a query only looks.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        q.failed = true;
    while (!q.done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0 || pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
            q.failed = true;
        }
    }
    // No callback may reach the query once this function has returned.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    if (q.failed)
        return std::nullopt;
    return std::move(q.snapshot);
}

const SourceFacts* findSource(const Snapshot& s, std::uint32_t index) {
    for (const SourceFacts& source : s.sources) {
        if (source.index == index)
            return &source;
    }
    return nullptr;
}

AudioProcess& entryFor(std::vector<AudioProcess>& list, Pid pid) {
    for (AudioProcess& p : list) {
        if (p.pid == pid)
            return p;
    }
    return list.emplace_back(AudioProcess{.bundleID = "", .pid = pid});
}

} // namespace

PulseAudio::PulseAudio(std::chrono::milliseconds bound) : bound_(bound) {}

std::optional<std::vector<AudioProcess>> PulseAudio::processes() const {
    const auto s = query(kSources | kPlayback | kRecording, bound_);
    if (!s)
        return std::nullopt;
    std::vector<AudioProcess> list;
    for (const StreamFacts& stream : s->playback)
        entryFor(list, stream.pid).runningOutput |= !stream.corked;
    for (const StreamFacts& stream : s->recording) {
        const SourceFacts* source = findSource(*s, stream.source);
        const bool real = source && !source->monitor;
        entryFor(list, stream.pid).runningInput |= !stream.corked && real;
    }
    return list;
}

std::optional<std::uint32_t> PulseAudio::defaultInputDevice() const {
    const auto s = query(kServer | kSources, bound_);
    if (!s)
        return std::nullopt;
    for (const SourceFacts& source : s->sources) {
        if (source.name == s->defaultSource && !source.monitor)
            return source.index + 1;
    }
    return std::nullopt;
}

std::optional<bool> PulseAudio::isDeviceRunningSomewhere(std::uint32_t device) const {
    const auto s = query(kRecording, bound_);
    if (!s)
        return std::nullopt;
    for (const StreamFacts& stream : s->recording) {
        if (device != 0 && stream.source == device - 1 && !stream.corked)
            return true;
    }
    return false;
}

} // namespace morvane
