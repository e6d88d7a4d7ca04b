#include "platform/linux/DesktopEntryValues.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace morvane::desktopentry {
namespace {

// What the format's readers undo: the string escapes, then Exec's quoting and doubled %.
TEST(DesktopEntryValuesTest, ValuesAreEscapedAsTheFormatReadsThemOrRefused) {
    const struct {
        const char* text;
        std::optional<std::string> string; // none: refused
        std::optional<std::string> exec;
    } cases[] = {
        {"/opt/plain", "/opt/plain", "/opt/plain"},
        {" lead", "\\slead", "\" lead\""},
        {"a\\b", "a\\\\b", "\"a\\\\\\\\b\""},
        {"new\nline", "new\\nline", std::nullopt},
        {"tab\there", "tab\\there", std::nullopt},
        {"cr\rhere", "cr\\rhere", std::nullopt},
        {"q\"uote", "q\"uote", "\"q\\\\\"uote\""},
        {"d$ollar", "d$ollar", "\"d\\\\$ollar\""},
        {"50%", "50%", "50%%"},
        {"bell\a", std::nullopt, std::nullopt},
        {"\xff\xfe", std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Value string = stringValue(c.text);
        EXPECT_EQ(string.text, c.string);
        EXPECT_EQ(string.problem.empty(), c.string.has_value());
        const Value exec = execArgument(c.text);
        EXPECT_EQ(exec.text, c.exec);
        EXPECT_EQ(exec.problem.empty(), c.exec.has_value());
    }
}

} // namespace
} // namespace morvane::desktopentry
