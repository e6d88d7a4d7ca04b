#include "app/Printable.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

TEST(Printable, EscapesWhatCouldForgeOrHideTextAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "http://h/api", "http://h/api"},
        {"line breaks and tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"other controls", std::string("\x1b[2J\x00\x7f", 6), "\\x1B[2J\\x00\\x7F"},
        {"backslash doubled", "a\\nb", "a\\\\nb"},
        {"UTF-8 kept", "/home/zo\xC3\xAB/\xE2\x86\x92\xF0\x9F\x98\x80",
         "/home/zo\xC3\xAB/\xE2\x86\x92\xF0\x9F\x98\x80"},
        {"invalid bytes", "a\xFF\xC3", "a\\xFF\\xC3"},
        {"overlong and surrogate", "\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"},
        {"C1 control",
         "\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"},
        {"right-to-left override", "txt\xE2\x80\xAEgpj.exe", "txt\\xE2\\x80\\xAEgpj.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable(c.text), c.shown);
    }
}

} // namespace
