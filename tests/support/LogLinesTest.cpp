// Reading a log's text into lines and into messages without their timestamps.

#include "support/LogLines.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Lines = std::vector<std::string>;

struct LinesCase {
    const char* what;
    std::string text;
    Lines lines;
    Lines messages;
};

TEST(LogLines, SplitsAtLineEndsAndDropsOnlyTheStamp) {
    const LinesCase cases[] = {
        {"empty", "", {}, {}},
        {"one line",
         "2025-03-05T12:00:00Z start morvane 1.0\n",
         {"2025-03-05T12:00:00Z start morvane 1.0"},
         {"start morvane 1.0"}},
        {"a last line without its end",
         "T1 held\nT2 quit",
         {"T1 held", "T2 quit"},
         {"held", "quit"}},
        {"an empty line in between", "T1 a\n\nT2 b\n", {"T1 a", "", "T2 b"}, {"a", "", "b"}},
        {"a line without a stamp", "orphan\n", {"orphan"}, {"orphan"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::linesOf(c.text), c.lines) << c.what;
        EXPECT_EQ(test::messagesOf(c.text), c.messages) << c.what;
    }
}

} // namespace
} // namespace morvane
