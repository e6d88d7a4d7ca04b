#include "platform/x11/X11AppsServer.h"

#include "platform/x11/X11Grouping.h"
#include "platform/x11/Xcb.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace morvane::x11apps {

namespace {

constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kPointerRoot = 1;
constexpr std::uint32_t kMaxStringWords = 64;
constexpr int kMaxTreeDepth = 64;
constexpr std::uint32_t kManagedRootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
// Without a manager nothing on the root names the clients or the active one, so the mapping
// and focus changes of its children are what tells.
constexpr std::uint32_t kUnmanagedRootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE |
                                               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                               XCB_EVENT_MASK_FOCUS_CHANGE;

using xcb::awaitReply;
using xcb::words;

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string propertyText(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<const char*>(
                           xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply))),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

std::optional<Pid> clientPid(xcb_res_query_client_ids_reply_t* reply) {
    std::optional<Pid> pid;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem;
         xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            pid = static_cast<Pid>(*xcb_res_client_id_value_value(it.data));
    return pid;
}

std::string hostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

} // namespace

struct Server::Atoms {
    static constexpr std::array<const char*, 11> kNames = {
        "_NET_SUPPORTING_WM_CHECK",
        "_NET_CLIENT_LIST",
        "_NET_CLIENT_LIST_STACKING",
        "_NET_ACTIVE_WINDOW",
        "_NET_WM_PID",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_WINDOW_TYPE_DESKTOP",
        "WM_PROTOCOLS",
        "WM_DELETE_WINDOW",
        "_MORVANE_SERVER_TIME",
    };
    std::array<std::uint32_t, kNames.size()> ids{};
    std::uint32_t check() const { return ids[0]; }
    std::uint32_t clientList() const { return ids[1]; }
    std::uint32_t stacking() const { return ids[2]; }
    std::uint32_t active() const { return ids[3]; }
    std::uint32_t pid() const { return ids[4]; }
    std::uint32_t type() const { return ids[5]; }
    std::uint32_t dock() const { return ids[6]; }
    std::uint32_t desktop() const { return ids[7]; }
    std::uint32_t protocols() const { return ids[8]; }
    std::uint32_t deleteWindow() const { return ids[9]; }
    std::uint32_t time() const { return ids[10]; }
};

std::unique_ptr<Server> Server::open(const std::string& display, double roundTripSec) {
    std::unique_ptr<Server> server(new Server());
    server->roundTripSec_ = roundTripSec;
    if (!server->connect(display))
        return nullptr;
    return server;
}

Server::~Server() {
    if (x_)
        xcb_disconnect(x_);
}

bool Server::connect(const std::string& display) {
    root_ = xcb::connectToRoot(display, x_);
    if (root_ == 0)
        return false;
    atoms_ = std::make_unique<Atoms>();
    const Deadline deadline = roundTrip();
    if (!xcb::awaitAtoms(x_, Atoms::kNames, atoms_->ids, deadline))
        return false;
    // Client ids by pid came with version 1.2 of the resource extension.
    if (const auto* ext = xcb_get_extension_data(x_, &xcb_res_id); ext && ext->present) {
        const auto version = awaitReply<xcb_res_query_version_reply_t>(
            x_, xcb_res_query_version(x_, 1, 2).sequence, deadline);
        xres_ = version && (version->server_major > 1 ||
                            (version->server_major == 1 && version->server_minor >= 2));
    }
    host_ = hostName();
    own_ = xcb_generate_id(x_);
    const std::uint32_t propertyEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(x_, 0, own_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &propertyEvents);
    selectEvents(root_, kManagedRootEvents);
    xcb_flush(x_);
    return !xcb_connection_has_error(x_);
}

int Server::fileDescriptor() const {
    return xcb_get_file_descriptor(x_);
}

bool Server::broken() const {
    return xcb_connection_has_error(x_) != 0;
}

Server::Deadline Server::roundTrip() const {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::max(roundTripSec_, 0.0)));
}

std::optional<std::vector<std::uint32_t>> Server::cardinals(XWindow window, std::uint32_t property,
                                                            std::uint32_t type, Deadline deadline) {
    const auto cookie = xcb_get_property(x_, 0, window, property, type, 0, 4096);
    const auto reply = awaitReply<xcb_get_property_reply_t>(x_, cookie.sequence, deadline);
    return words(reply.get(), type);
}

void Server::selectEvents(XWindow window, std::uint32_t mask) {
    xcb_change_window_attributes(x_, window, XCB_CW_EVENT_MASK, &mask);
}

void Server::watch(XWindow window, std::uint32_t mask) {
    // A selection replaces this connection's whole mask on the window, so the bits add up here.
    std::uint32_t& selected = selected_[window];
    if ((selected | mask) == selected)
        return;
    selected |= mask;
    selectEvents(window, selected);
}

bool Server::noteEvent(void* raw) {
    const auto* event = static_cast<const xcb_generic_event_t*>(raw);
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* p = static_cast<const xcb_property_notify_event_t*>(raw);
        lastTime_ = p->time;
        const std::uint32_t atom = p->atom;
        return p->window == root_ && (atom == atoms_->clientList() || atom == atoms_->stacking() ||
                                      atom == atoms_->active() || atom == atoms_->check());
    }
    case XCB_DESTROY_NOTIFY: {
        // The server hands a window's id out again once the window is gone, so nothing learnt
        // of it may outlive it: the next window with that id is another client's.
        const XWindow window = static_cast<const xcb_destroy_notify_event_t*>(raw)->window;
        selected_.erase(window);
        const bool known = facts_.erase(window) > 0;
        // The manager's check window going is how its exit shows: it leaves its root
        // properties behind.
        const bool check = window == watchedCheck_;
        if (check)
            watchedCheck_ = 0;
        return known || check || !managed_;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
        return !managed_;
    default:
        return false; // errors of unchecked requests, and everything else
    }
}

bool Server::takeEvents() {
    bool changed = std::exchange(changed_, false);
    while (auto* event = xcb_poll_for_event(x_)) {
        changed = noteEvent(event) || changed;
        std::free(event);
    }
    return changed;
}

std::uint32_t Server::serverTime() {
    // A zero-length append changes nothing but makes the server stamp a PropertyNotify.
    xcb_change_property(x_, XCB_PROP_MODE_APPEND, own_, atoms_->time(), XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(x_);
    const Deadline deadline = roundTrip();
    while (!broken()) {
        while (auto* event = xcb_poll_for_event(x_)) {
            const auto* p =
                static_cast<const xcb_property_notify_event_t*>(static_cast<const void*>(event));
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && p->window == own_) {
                const std::uint32_t time = p->time;
                std::free(event);
                lastTime_ = time;
                return time;
            }
            changed_ = noteEvent(event) || changed_;
            std::free(event);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            break;
        pollfd readable{fileDescriptor(), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
    }
    return lastTime_ != 0 ? lastTime_ : XCB_CURRENT_TIME;
}

std::optional<Listing> Server::list() {
    const Deadline deadline = roundTrip();
    const auto checkCookie = xcb_get_property(x_, 0, root_, atoms_->check(), XCB_ATOM_WINDOW, 0, 1);
    const auto stackingCookie =
        xcb_get_property(x_, 0, root_, atoms_->stacking(), XCB_ATOM_WINDOW, 0, 1 << 16);
    const auto clientsCookie =
        xcb_get_property(x_, 0, root_, atoms_->clientList(), XCB_ATOM_WINDOW, 0, 1 << 16);
    const auto activeCookie =
        xcb_get_property(x_, 0, root_, atoms_->active(), XCB_ATOM_WINDOW, 0, 1);
    const auto check =
        words(awaitReply<xcb_get_property_reply_t>(x_, checkCookie.sequence, deadline).get(),
              XCB_ATOM_WINDOW);
    const auto stacking =
        words(awaitReply<xcb_get_property_reply_t>(x_, stackingCookie.sequence, deadline).get(),
              XCB_ATOM_WINDOW);
    const auto clients =
        words(awaitReply<xcb_get_property_reply_t>(x_, clientsCookie.sequence, deadline).get(),
              XCB_ATOM_WINDOW);
    const auto active =
        words(awaitReply<xcb_get_property_reply_t>(x_, activeCookie.sequence, deadline).get(),
              XCB_ATOM_WINDOW);
    if (!check || !stacking || !clients || !active)
        return std::nullopt;

    bool managed = false;
    if (!check->empty() && check->front() != 0) {
        const XWindow window = check->front();
        // Selected before the check is read, so an exit right after it still shows.
        if (watchedCheck_ != window) {
            watch(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
            watchedCheck_ = window;
        }
        const auto own = cardinals(window, atoms_->check(), XCB_ATOM_WINDOW, deadline);
        if (!own && Clock::now() > deadline)
            return std::nullopt;
        managed = own && !own->empty() && own->front() == window;
    }
    if (managed != managed_) {
        managed_ = managed;
        selectEvents(root_, managed ? kManagedRootEvents : kUnmanagedRootEvents);
        // Windows watched for focus before are watched again when the manager goes again.
        for (auto& [window, mask] : selected_)
            mask &= ~std::uint32_t{XCB_EVENT_MASK_FOCUS_CHANGE};
    }
    if (!managed)
        return listUnmanaged(deadline);

    return managedListing(*stacking, *clients, *active, root_);
}

std::optional<Listing> Server::listUnmanaged(Deadline deadline) {
    const auto tree =
        awaitReply<xcb_query_tree_reply_t>(x_, xcb_query_tree(x_, root_).sequence, deadline);
    const auto focusCookie = xcb_get_input_focus(x_);
    if (!tree)
        return std::nullopt;
    const XWindow* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<std::pair<XWindow, xcb_get_window_attributes_cookie_t>> asked;
    for (int i = 0; i < count; ++i)
        if (children[i] != own_)
            asked.emplace_back(children[i], xcb_get_window_attributes(x_, children[i]));
    Listing listing;
    for (const auto& [window, cookie] : asked) {
        const auto attributes =
            awaitReply<xcb_get_window_attributes_reply_t>(x_, cookie.sequence, deadline);
        // Menus and tooltips bypass the manager; they are not an application's windows.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            !attributes->override_redirect)
            listing.windows.push_back(window);
    }
    // Children come bottom to top.
    std::reverse(listing.windows.begin(), listing.windows.end());
    for (const XWindow window : listing.windows)
        watch(window, XCB_EVENT_MASK_FOCUS_CHANGE);

    const auto focus = awaitReply<xcb_get_input_focus_reply_t>(x_, focusCookie.sequence, deadline);
    if (!focus)
        return std::nullopt;
    XWindow window = focus->focus;
    // None and PointerRoot name no window: the keys go wherever the pointer is.
    for (int depth = 0; window > kPointerRoot && window != root_ && depth < kMaxTreeDepth;
         ++depth) {
        const auto up =
            awaitReply<xcb_query_tree_reply_t>(x_, xcb_query_tree(x_, window).sequence, deadline);
        if (!up)
            break;
        if (up->parent == root_) {
            listing.active = window;
            break;
        }
        window = up->parent;
    }
    return listing;
}

const std::map<XWindow, WindowFacts>& Server::facts(const std::vector<XWindow>& windows) {
    // Destructions that came while the listing was read are applied first, so that a window that
    // reuses a dead one's id is asked about and not taken for it.
    while (auto* event = xcb_poll_for_event(x_)) {
        changed_ = noteEvent(event) || changed_;
        std::free(event);
    }
    for (auto it = facts_.begin(); it != facts_.end();)
        it = contains(windows, it->first) ? std::next(it) : facts_.erase(it);
    struct Asked {
        XWindow window;
        xcb_get_property_cookie_t windowClass, pid, machine, type;
        std::optional<xcb_res_query_client_ids_cookie_t> client;
    };
    std::vector<Asked> asked;
    for (const XWindow window : windows) {
        if (facts_.count(window))
            continue;
        // Watched before it is read, so that its end always shows (and clears what is read).
        watch(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        Asked a{
            window,
            xcb_get_property(x_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxStringWords),
            xcb_get_property(x_, 0, window, atoms_->pid(), XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(x_, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0,
                             kMaxStringWords),
            xcb_get_property(x_, 0, window, atoms_->type(), XCB_ATOM_ATOM, 0, 32),
            std::nullopt};
        if (xres_) {
            xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            a.client = xcb_res_query_client_ids(x_, 1, &spec);
        }
        asked.push_back(a);
    }
    const Deadline deadline = roundTrip();
    for (const Asked& a : asked) {
        const auto windowClass =
            awaitReply<xcb_get_property_reply_t>(x_, a.windowClass.sequence, deadline);
        const auto pid = awaitReply<xcb_get_property_reply_t>(x_, a.pid.sequence, deadline);
        const auto machine = awaitReply<xcb_get_property_reply_t>(x_, a.machine.sequence, deadline);
        const auto type = awaitReply<xcb_get_property_reply_t>(x_, a.type.sequence, deadline);
        xcb::Reply<xcb_res_query_client_ids_reply_t> client;
        if (a.client)
            client = awaitReply<xcb_res_query_client_ids_reply_t>(x_, a.client->sequence, deadline);
        // A window gone meanwhile (or a read that ran out) is asked about again next time; one
        // gone before it was watched sends no end, and its id may come back as a new window.
        if (!windowClass || !pid || !machine || !type) {
            selected_.erase(a.window);
            continue;
        }
        WindowProperties read;
        read.wmClass = propertyText(windowClass.get());
        if (client)
            read.clientPid = clientPid(client.get());
        read.wmPid = words(pid.get(), XCB_ATOM_CARDINAL).value_or(std::vector<std::uint32_t>{});
        read.machine = propertyText(machine.get());
        read.types = words(type.get(), XCB_ATOM_ATOM).value_or(std::vector<std::uint32_t>{});
        facts_[a.window] = windowFacts(read, host_, atoms_->dock(), atoms_->desktop());
    }
    return facts_;
}

std::optional<std::vector<XWindow>> Server::closeWindows(const std::vector<XWindow>& windows) {
    const Deadline deadline = roundTrip();
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asked;
    for (const XWindow window : windows)
        asked.emplace_back(
            xcb_get_property(x_, 0, window, atoms_->protocols(), XCB_ATOM_ATOM, 0, 64),
            xcb_get_property(x_, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1));
    std::vector<XWindow> chosen;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto protocols =
            words(awaitReply<xcb_get_property_reply_t>(x_, asked[i].first.sequence, deadline).get(),
                  XCB_ATOM_ATOM);
        const auto transientFor = words(
            awaitReply<xcb_get_property_reply_t>(x_, asked[i].second.sequence, deadline).get(),
            XCB_ATOM_WINDOW);
        if (Clock::now() > deadline)
            return std::nullopt;
        // A window gone meanwhile has no answer and is left out. A dialog of the app (its
        // "Save changes?") would take the request as Cancel.
        if (protocols && transientFor && contains(*protocols, atoms_->deleteWindow()) &&
            (transientFor->empty() || transientFor->front() == 0))
            chosen.push_back(windows[i]);
    }
    if (chosen.empty())
        return chosen;
    const std::uint32_t time = serverTime();
    for (const XWindow window : chosen) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atoms_->protocols();
        event.data.data32[0] = atoms_->deleteWindow();
        event.data.data32[1] = time;
        xcb_send_event(x_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(x_);
    return chosen;
}

void Server::activate(XWindow window, bool managed) {
    const std::uint32_t time = serverTime();
    if (managed) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atoms_->active();
        event.data.data32[0] = kSourcePager;
        event.data.data32[1] = time;
        xcb_send_event(x_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(x_, XCB_INPUT_FOCUS_PARENT, window, time);
    }
    xcb_flush(x_);
}

} // namespace morvane::x11apps
