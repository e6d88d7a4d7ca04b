#include "platform/Ascii.h"

#include <gtest/gtest.h>
#include <string>

using namespace morvane;

TEST(Ascii, LowersOnlyTheAsciiCapitals) {
    // '@' and '[' sit either side of 'A'..'Z'; UTF-8 bytes of "Äß" and a Latin-1 capital stay.
    EXPECT_EQ(ascii::lower("@AZ[az`{ HeLLo-42"), "@az[az`{ hello-42");
    EXPECT_EQ(ascii::lower("\xC3\x84\xC3\x9F \xC4"), "\xC3\x84\xC3\x9F \xC4");
    EXPECT_EQ(ascii::lower(std::string("A\0B", 3)), std::string("a\0b", 3));
    static_assert(ascii::lower('Q') == 'q' && ascii::lower('q') == 'q');
}

TEST(Ascii, ComparesIgnoringCaseAndLength) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Content-Length", "content-length", true},
        {"FILE:", "file:", true},
        {"localhost", "LOCALHOST", true},
        {"http", "https", false}, // a prefix is not equal
        {"https", "http", false},
        {"", "", true},
        {"\xC3\x84", "\xC3\xA4", false}, // "Ä" and "ä" are not ASCII letters
        {"[", "{", false},               // 0x5B and 0x7B differ by the case bit only
    };
    for (const auto& c : cases)
        EXPECT_EQ(ascii::equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}
