#include "app/RemoteConfig.h"

#include "app/Url.h"
#include "platform/Json.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace morvane {

namespace {

constexpr double kNoMax = Tunables::kNoMax;
constexpr std::uint64_t kMaxDocumentBytes = 1 << 20;

// The same reader with long double floats, for the documents the default one refuses.
using WideDocument = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                          std::uint64_t, long double>;

double clampNumber(double v, double lo, double hi) {
    if (!std::isfinite(v))
        return lo;
    v = std::max(v, lo);
    return hi >= kNoMax ? v : std::min(v, hi);
}

std::int64_t clampInteger(double v, double lo, double hi) {
    return static_cast<std::int64_t>(std::trunc(clampNumber(v, lo, hi)));
}

// The first maxChars code points. The parser has checked the UTF-8, so a cut at a byte that
// does not continue a sequence never splits a character.
std::string firstCharacters(const std::string& s, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if ((byte & 0xC0) == 0x80)
            continue;
        if (chars == maxChars)
            return s.substr(0, i);
        ++chars;
    }
    return s;
}

std::string shortestDecimal(double v) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string out(buf, res.ec == std::errc() ? res.ptr : buf);
    if (out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

template <class Document> RemoteConfig::Update readDocument(const Document& doc) {
    auto number = [&doc](const char* key) -> std::optional<double> {
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_number())
            return std::nullopt; // a bool is not a number
        const auto v = it->template get<long double>();
        if (!(std::fabs(v) <= DBL_MAX)) // beyond a double; also keeps the narrowing defined
            return v < 0 ? -std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::infinity();
        return static_cast<double>(v);
    };
    auto text = [&doc](const char* key) -> const std::string* {
        const auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? &it->template get_ref<const std::string&>()
                                                  : nullptr;
    };

    RemoteConfig::Update u;
#define MORVANE_A_NUMBER(n, d, lo, hi)                                                             \
    if (auto v = number(#n))                                                                       \
        u.n = clampNumber(*v, lo, hi);
#define MORVANE_A_INTEGER(n, d, lo, hi)                                                            \
    if (auto v = number(#n))                                                                       \
        u.n = clampInteger(*v, lo, hi);
#define MORVANE_A_SWITCH(n, d)                                                                     \
    if (auto v = number(#n))                                                                       \
        u.n = *v >= 1;
#define MORVANE_A_TEXT(n, d, len)                                                                  \
    if (auto* s = text(#n))                                                                        \
        u.n = firstCharacters(*s, len);
    MORVANE_TUNABLES(MORVANE_A_NUMBER, MORVANE_A_INTEGER, MORVANE_A_SWITCH, MORVANE_A_TEXT)
#undef MORVANE_A_NUMBER
#undef MORVANE_A_INTEGER
#undef MORVANE_A_SWITCH
#undef MORVANE_A_TEXT
    return u;
}

} // namespace

RemoteConfig::RemoteConfig(Platform& platform, std::string appVersion)
    : platform_(platform), appVersion_(std::move(appVersion)) {}

void RemoteConfig::Update::applyTo(Tunables& t) const {
#define MORVANE_U_ANY(n, ...)                                                                      \
    if (n)                                                                                         \
        t.n = *n;
    MORVANE_TUNABLES(MORVANE_U_ANY, MORVANE_U_ANY, MORVANE_U_ANY, MORVANE_U_ANY)
#undef MORVANE_U_ANY
}

std::optional<RemoteConfig::Update> RemoteConfig::parse(const HttpResponse& response) {
    if (response.error || response.status != 200 || response.body.empty())
        return std::nullopt;
    const auto doc = nlohmann::json::parse(response.body, nullptr, false);
    if (!doc.is_discarded()) {
        if (!doc.is_object())
            return std::nullopt;
        return readDocument(doc);
    }
    // The reader refuses a whole document over one number beyond the range of a double
    // ("1e999"), which should only make that value non-finite. Such a document is read again
    // with long double floats; the first reading stays the usual one, as it rounds each number
    // to a double exactly once.
    const auto wide = WideDocument::parse(response.body, nullptr, false);
    if (!wide.is_object())
        return std::nullopt;
    return readDocument(wide);
}

std::optional<Tunables> RemoteConfig::apply(const Tunables& current, const HttpResponse& response) {
    auto update = parse(response);
    if (!update)
        return std::nullopt;
    Tunables t = current;
    update->applyTo(t);
    return t;
}

std::string RemoteConfig::demoLine(const Tunables& v) {
    return "hudCornerRadius=" + shortestDecimal(v.hudCornerRadius) +
           " hudShadow=" + (v.hudShadow ? "true" : "false") +
           " meterGreenThreshold=" + shortestDecimal(v.meterGreenThreshold) +
           " meterYellowThreshold=" + shortestDecimal(v.meterYellowThreshold) +
           " bannerFillAlpha=" + shortestDecimal(v.bannerFillAlpha) +
           " hudVerticalOffset=" + shortestDecimal(v.hudVerticalOffset);
}

void RemoteConfig::fetch(std::function<void()> completion) {
    MainQueue& main = platform_.main;
    const std::string address = url::join(platform_.endpoints.serverBase, "/api/morvane-config");
    if (address.empty()) {
        // No server: the same outcome as a request that failed.
        main.post([completion = std::move(completion)] {
            if (completion)
                completion();
        });
        return;
    }

    HttpRequest request;
    request.url = address;
    request.ignoreCache = true;
    request.timeoutSeconds = values_.networkTimeoutSec;
    // Far above any real document; a larger answer is stopped before it costs memory or time.
    request.maxBodyBytes = kMaxDocumentBytes;
    request.headers.emplace_back("User-Agent", "Morvane/" + appVersion_);

    // Parse on the network thread; the main queue then applies what the document names in one
    // step, so readers never see half a document, and a later answer never undoes what an
    // earlier one set but it does not name.
    platform_.http.send(std::move(request),
                        [this, &main, completion = std::move(completion)](HttpResponse r) {
                            auto update = parse(r);
                            main.post([this, update = std::move(update), completion] {
                                if (update) {
                                    update->applyTo(values_);
                                    if (onApplied)
                                        onApplied();
                                }
                                if (completion)
                                    completion();
                            });
                        });
}

} // namespace morvane
