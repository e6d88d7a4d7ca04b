#include "app/Url.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

TEST(UrlJoin, OneSlashBetweenBaseAndPathWhateverEitherBrings) {
    struct Case {
        const char* base;
        const char* path;
        const char* joined;
    };
    const Case cases[] = {
        {"http://h", "/api/t", "http://h/api/t"},
        {"http://h/", "/api/t", "http://h/api/t"},
        {"http://h//", "/api/t", "http://h/api/t"},
        {"http://h", "api/t", "http://h/api/t"},
        {"http://h/", "api/t", "http://h/api/t"},
        {"http://h//", "api/t", "http://h/api/t"},
        {"http://h/", "//api/t", "http://h/api/t"},
        {"https://h:8443/base/", "/dl/morvane/latest.json",
         "https://h:8443/base/dl/morvane/latest.json"}, // a base with a path keeps it
        {"http://h", "/api//t", "http://h/api//t"},     // inside the path nothing changes
        {"", "/api/t", ""},                             // no address
        {"/", "/api/t", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.path);
        EXPECT_EQ(url::join(c.base, c.path), c.joined);
    }
}

} // namespace
