#include "undo/FileUrl.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using morvane::Undo::filePathOf;

TEST(FileUrl, EveryLocalSpellingGivesThePathAndEverythingElseNone) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///Users/me/a.txt", "/Users/me/a.txt"},
        {"file://localhost/Users/me/a.txt", "/Users/me/a.txt"},
        {"FILE://LocalHost/a", "/a"},
        {"file:/Users/me/a.txt", "/Users/me/a.txt"},
        {"File:/a", "/a"},
        {"file:///my%20notes.txt", "/my notes.txt"},
        {"file://localhost/caf%C3%A9", "/caf\u00e9"},
        {"file:/a%2fb", "/a/b"},
        {"file:///a.txt?x=1#top", "/a.txt"},
        {"file:///", "/"},
        // Another machine's file is not ours to open.
        {"file://server/share/a", std::nullopt},
        {"file://127.0.0.1/a", std::nullopt},
        {"file://localhost:80/a", std::nullopt},
        {"file:////server/share/a", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file://", std::nullopt},
        {"file:", std::nullopt},
        {"file:a.txt", std::nullopt},
        {"files:///a", std::nullopt},
        {"http://localhost/a", std::nullopt},
        {" file:///a", std::nullopt},
        {"", std::nullopt},
        {"file:///a%2", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///a%00b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(filePathOf(c.url), c.path);
    }
}
