#include "platform/linux/DesktopEntries.h"

#include "platform/Ascii.h"

#include <algorithm>
#include <array>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <mutex>
#include <span>
#include <utility>

namespace morvane {

namespace {

// Owns one GObject reference.
template <class T> struct GRef {
    T* p = nullptr;
    explicit GRef(T* object = nullptr) : p(object) {}
    ~GRef() {
        if (p)
            g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    explicit operator bool() const { return p != nullptr; }
};

std::string text(const char* s) {
    return s ? s : "";
}

std::string withoutDesktopSuffix(std::string id) {
    constexpr std::string_view suffix = ".desktop";
    if (id.size() > suffix.size() && id.ends_with(suffix))
        id.resize(id.size() - suffix.size());
    return id;
}

// The file id of an entry GIO loaded from a path: relative to an applications folder of the
// data dirs, with "/" as "-"; outside them, the file's own name.
std::string fileIdOfPath(const std::string& path) {
    std::vector<std::string> roots{text(g_get_user_data_dir())};
    for (const char* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        roots.push_back(*dir);
    for (auto root : roots) {
        root += "/applications/";
        if (path.size() > root.size() && path.starts_with(root)) {
            std::string id = path.substr(root.size());
            std::replace(id.begin(), id.end(), '/', '-');
            return withoutDesktopSuffix(id);
        }
    }
    const auto slash = path.rfind('/');
    return withoutDesktopSuffix(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::vector<std::string> splitList(const char* list) {
    std::vector<std::string> out;
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        const auto item = rest.substr(0, semicolon);
        if (!item.empty())
            out.emplace_back(item);
        if (semicolon == std::string_view::npos)
            break;
        rest.remove_prefix(semicolon + 1);
    }
    return out;
}

// An entry names an application only when it can start one: the format requires an Exec line
// unless the application is started over D-Bus, and GIO loads such broken entries anyway.
bool launchable(GDesktopAppInfo* info) {
    return g_app_info_get_commandline(G_APP_INFO(info)) != nullptr ||
           g_desktop_app_info_get_boolean(info, "DBusActivatable");
}

DesktopEntry entryOf(GDesktopAppInfo* info) {
    DesktopEntry entry;
    entry.path = text(g_desktop_app_info_get_filename(info));
    const char* id = g_app_info_get_id(G_APP_INFO(info));
    entry.id = id ? withoutDesktopSuffix(id) : fileIdOfPath(entry.path);
    entry.name = text(g_app_info_get_name(G_APP_INFO(info)));
    // As written: a theme icon name or an absolute file, which the icon lookup tells apart.
    char* icon = g_desktop_app_info_get_string(info, "Icon");
    entry.iconName = text(icon);
    g_free(icon);
    entry.categories = splitList(g_desktop_app_info_get_categories(info));
    entry.noDisplay = g_desktop_app_info_get_nodisplay(info);
    return entry;
}

} // namespace

struct DesktopEntries::State {
    struct Row {
        std::string startupWMClass;
        std::string lowerId;
        DesktopEntry entry;
    };

    std::mutex mutex;
    GMainContext* context = g_main_context_new();
    GAppInfoMonitor* monitor = nullptr;
    gulong handler = 0;
    bool stale = true;
    std::vector<Row> rows;

    State() {
        // The monitor announces changes in the context current when it is obtained: a private
        // one, run at each lookup, so no main loop of the caller is needed.
        g_main_context_push_thread_default(context);
        monitor = g_app_info_monitor_get();
        g_main_context_pop_thread_default(context);
        handler =
            g_signal_connect(monitor, "changed", G_CALLBACK(+[](GAppInfoMonitor*, gpointer self) {
                                 static_cast<State*>(self)->stale = true;
                             }),
                             this);
    }
    ~State() {
        g_signal_handler_disconnect(monitor, handler);
        g_object_unref(monitor);
        g_main_context_unref(context);
    }

    void takeNotices() {
        while (g_main_context_iteration(context, FALSE)) {
        }
    }

    void refresh() {
        takeNotices();
        if (!stale)
            return;
        stale = false;
        rows.clear();
        GList* all = g_app_info_get_all();
        for (GList* item = all; item; item = item->next) {
            if (!G_IS_DESKTOP_APP_INFO(item->data) || !launchable(G_DESKTOP_APP_INFO(item->data)))
                continue;
            auto* info = G_DESKTOP_APP_INFO(item->data);
            Row row{.startupWMClass = text(g_desktop_app_info_get_startup_wm_class(info)),
                    .lowerId = {},
                    .entry = entryOf(info)};
            row.lowerId = ascii::lower(row.entry.id);
            rows.push_back(std::move(row));
        }
        g_list_free_full(all, g_object_unref);
        // Among entries that match alike, a shown one names the application before a hidden
        // helper entry; then the id, so the answer does not depend on folder order.
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return std::pair(a.entry.noDisplay, a.entry.id) <
                   std::pair(b.entry.noDisplay, b.entry.id);
        });
    }
};

DesktopEntries::DesktopEntries() : state_(std::make_unique<State>()) {}

DesktopEntries::~DesktopEntries() = default;

std::optional<DesktopEntry> DesktopEntries::forWindowClass(std::string_view instance,
                                                           std::string_view wmClass) {
    std::lock_guard lock(state_->mutex);
    state_->refresh();
    const std::array names{wmClass, instance};
    for (const auto name : names) {
        if (name.empty())
            continue;
        for (const auto& row : state_->rows)
            if (row.startupWMClass == name)
                return row.entry;
    }
    for (const auto name : names) {
        if (name.empty())
            continue;
        const std::string wanted = ascii::lower(name);
        for (const auto& row : state_->rows)
            if (row.lowerId == wanted)
                return row.entry;
    }
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntries::byId(std::string_view id) {
    if (id.empty())
        return std::nullopt;
    std::string fileId(id);
    if (!fileId.ends_with(".desktop"))
        fileId += ".desktop";
    std::lock_guard lock(state_->mutex);
    state_->takeNotices();
    GRef<GDesktopAppInfo> info(g_desktop_app_info_new(fileId.c_str()));
    if (!info || !launchable(info.p))
        return std::nullopt;
    return entryOf(info.p);
}

std::optional<DesktopEntry> DesktopEntries::byPath(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    GRef<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(path.c_str()));
    if (!info || !launchable(info.p))
        return std::nullopt;
    return entryOf(info.p);
}

DesktopLaunch DesktopEntries::launch(std::string_view id,
                                     const std::vector<std::string>& filesOrUris) {
    std::string fileId(id);
    if (!fileId.ends_with(".desktop"))
        fileId += ".desktop";
    // GIO's launching takes URIs; a plain path becomes a file URI, which %f turns back into it.
    std::vector<std::string> uris;
    for (const auto& item : filesOrUris) {
        char* scheme = g_uri_parse_scheme(item.c_str());
        if (scheme) {
            uris.push_back(item);
            g_free(scheme);
            continue;
        }
        char* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
        if (!uri)
            return {
                .started = false, .pid = std::nullopt, .error = "not an absolute path: " + item};
        uris.emplace_back(uri);
        g_free(uri);
    }
    GList* list = nullptr;
    for (auto it = uris.rbegin(); it != uris.rend(); ++it)
        list = g_list_prepend(list, const_cast<char*>(it->c_str()));

    std::lock_guard lock(state_->mutex);
    state_->takeNotices();
    GRef<GDesktopAppInfo> info(g_desktop_app_info_new(fileId.c_str()));
    if (!info) {
        g_list_free(list);
        return {
            .started = false, .pid = std::nullopt, .error = "no application " + std::string(id)};
    }
    std::optional<int> pid;
    GError* error = nullptr;
    const bool ok = g_desktop_app_info_launch_uris_as_manager(
        info.p, list, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        +[](GDesktopAppInfo*, GPid launched, gpointer out) {
            // With several processes (one per file for %f), the first is the application.
            auto& first = *static_cast<std::optional<int>*>(out);
            if (!first)
                first = launched;
        },
        &pid, &error);
    g_list_free(list);
    if (!ok) {
        std::string why = error ? text(error->message) : "the application could not be started";
        g_clear_error(&error);
        return {.started = false, .pid = std::nullopt, .error = why};
    }
    return {.started = true, .pid = pid, .error = {}};
}

std::string DesktopEntries::ruleCategory(const std::vector<std::string>& categories) {
    if (categories.empty())
        return "none";
    // The names are the ones the statistics already count by, so both platforms' counts line
    // up. The narrower categories are looked at first: "AudioVideo;Audio;" is music.
    static constexpr std::pair<std::string_view, std::string_view> narrow[] = {
        {"Audio", "music"},
        {"Music", "music"},
        {"Video", "video"},
        {"TV", "video"},
        {"Photography", "photography"},
        {"Chat", "social-networking"},
        {"InstantMessaging", "social-networking"},
        {"IRCClient", "social-networking"},
        {"Email", "social-networking"},
        {"Finance", "finance"},
        {"News", "news"},
        {"WebBrowser", "productivity"},
        {"TerminalEmulator", "developer-tools"},
    };
    static constexpr std::pair<std::string_view, std::string_view> main[] = {
        {"AudioVideo", "entertainment"},
        {"Development", "developer-tools"},
        {"Education", "education"},
        {"Science", "education"},
        {"Game", "games"},
        {"Graphics", "graphics-design"},
        {"Office", "productivity"},
        {"Network", "productivity"},
        {"Settings", "utilities"},
        {"System", "utilities"},
        {"Utility", "utilities"},
    };
    const auto lookUp = [&](std::span<const std::pair<std::string_view, std::string_view>> table)
        -> std::optional<std::string> {
        for (const auto& category : categories)
            for (const auto& [listed, counted] : table)
                if (listed == category)
                    return std::string(counted);
        return std::nullopt;
    };
    if (auto found = lookUp(narrow))
        return *found;
    if (auto found = lookUp(main))
        return *found;
    return "other";
}

} // namespace morvane
