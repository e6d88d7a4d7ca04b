// Text handling of the report upload: UTF-8 repair, and finding names and home-folder paths in
// whatever letter case and escaping a log, crash report or URL wrote them.
#include "diag/ReportUpload.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace morvane::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::size_t kNone = std::string::npos;

bool continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// White space as ICU's regular expressions define \s: tab, line feed, form feed, carriage
// return and every Unicode separator. Returns the length of the character at `i`
// when it is one, else 0.
std::size_t whiteSpaceAt(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
        return 1;
    auto at = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    if (c == 0xC2 && at(1) == 0xA0) // U+00A0
        return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) // U+1680
        return 3;
    if (c == 0xE2 && at(1) == 0x80) {
        const unsigned char third = at(2);
        if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF)
            return 3; // U+2000...U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) // U+205F
        return 3;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) // U+3000
        return 3;
    return 0;
}

// One byte of text as it was meant: written plainly, as a percent escape ("%2F", "%2f") or as a
// JSON short escape ("\/", "\"", "\n", ...).
struct Unit {
    unsigned char byte;
    std::size_t width;
    bool escaped;
};

Unit unitAt(std::string_view s, std::size_t i) {
    const char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
        unsigned value = 0;
        const char* digits = s.data() + i + 1;
        const auto [end, error] = std::from_chars(digits, digits + 2, value, 16);
        if (error == std::errc() && end == digits + 2)
            return {static_cast<unsigned char>(value), 3, true};
    }
    if (c == '\\' && i + 1 < s.size()) {
        constexpr std::string_view kEscapes = "/\"\\bfnrt";
        constexpr std::string_view kMeant = "/\"\\\b\f\n\r\t";
        if (const auto k = kEscapes.find(s[i + 1]); k != std::string_view::npos)
            return {static_cast<unsigned char>(kMeant[k]), 2, true};
    }
    return {static_cast<unsigned char>(c), 1, false};
}

// The code point written from `i` on, read through escapes, with the position after it; false
// where the bytes meant there are not UTF-8.
bool codePointAt(std::string_view s, std::size_t i, char32_t& cp, std::size_t& end) {
    const Unit lead = unitAt(s, i);
    std::size_t j = i + lead.width;
    const unsigned char b0 = lead.byte;
    if (b0 < 0x80) {
        cp = b0;
        end = j;
        return true;
    }
    int length = 0;
    char32_t value = 0, least = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, least = 0x10000;
    } else {
        return false;
    }
    for (int k = 1; k < length; ++k) {
        if (j >= s.size())
            return false;
        const Unit next = unitAt(s, j);
        if (!continuation(next.byte))
            return false;
        value = (value << 6) | (next.byte & 0x3F);
        j += next.width;
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    cp = value;
    end = j;
    return true;
}

char32_t foldedByIcu(char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// Most of a log is ASCII, so its foldings are looked up in a table rather than asked of ICU.
const std::array<char32_t, 0x80> kAsciiFolded = [] {
    std::array<char32_t, 0x80> table{};
    for (char32_t c = 0; c < 0x80; ++c)
        table[c] = foldedByIcu(c);
    return table;
}();

char32_t folded(char32_t c) {
    return c < 0x80 ? kAsciiFolded[c] : foldedByIcu(c);
}

// A text to look for, folded to one letter case, code point by code point.
std::u32string needle(std::string_view utf8) {
    std::u32string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        out += folded(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

bool plainAscii(unsigned char b) {
    return b < 0x80 && b != '%' && b != '\\';
}

// The folded code point written from `i` on and the position after it; false where the bytes
// meant there are not UTF-8. Plain ASCII, nearly all of a log, takes the short way.
inline bool foldedAt(std::string_view s, std::size_t i, char32_t& cp, std::size_t& end) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (plainAscii(b)) {
        cp = kAsciiFolded[b];
        end = i + 1;
        return true;
    }
    if (!codePointAt(s, i, cp, end))
        return false;
    cp = folded(cp);
    return true;
}

// The end of `needle` when the text at `i` spells it, else kNone.
std::size_t matchAt(std::string_view s, std::size_t i, std::u32string_view needle) {
    for (const char32_t want : needle) {
        char32_t cp;
        std::size_t next;
        if (i >= s.size() || !foldedAt(s, i, cp, next) || cp != want)
            return kNone;
        i = next;
    }
    return i;
}

// Finds the needles, left to right; at each place the first needle that matches wins. Only bytes
// that can begin one of them are looked at more closely, which keeps long texts cheap.
class Finder {
public:
    explicit Finder(std::vector<std::u32string> needles) : needles_(std::move(needles)) {
        for (const auto& n : needles_)
            for (unsigned char b = 0; b < 0x80; ++b)
                if (!n.empty() && kAsciiFolded[b] == n.front())
                    starts_[b] = true;
        // Escapes, and characters outside ASCII, which may fold to an ASCII letter.
        starts_['%'] = starts_['\\'] = true;
        for (int b = 0xC2; b <= 0xF4; ++b)
            starts_[static_cast<std::size_t>(b)] = true;
    }

    struct Match {
        std::size_t at, end, which;
    };
    // The first match at or after `from`; none when there is none.
    std::optional<Match> next(std::string_view s, std::size_t from) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
        const std::size_t size = s.size();
        for (std::size_t at = from; at < size; ++at) {
            // The common case first: runs of bytes that begin nothing.
            while (at < size && !starts_[bytes[at]])
                ++at;
            if (at == size)
                break;
            char32_t first;
            std::size_t after;
            if (!foldedAt(s, at, first, after))
                continue;
            for (std::size_t which = 0; which < needles_.size(); ++which) {
                const std::u32string_view n = needles_[which];
                if (n.empty() || n.front() != first)
                    continue;
                if (const std::size_t end = matchAt(s, after, n.substr(1)); end != kNone)
                    return Match{at, end, which};
            }
        }
        return std::nullopt;
    }

private:
    std::vector<std::u32string> needles_;
    std::array<bool, 256> starts_{}; // bytes that can begin a needle
};

// Whether the character at `i`, plain or escaped, ends a home-folder segment.
bool endsSegment(std::string_view s, std::size_t i) {
    const Unit u = unitAt(s, i);
    if (u.byte == '/' || u.byte == '"' || u.byte == '\'')
        return true;
    if (!u.escaped)
        return whiteSpaceAt(s, i) > 0;
    const char meant = static_cast<char>(u.byte);
    return whiteSpaceAt(std::string_view(&meant, 1), 0) > 0;
}

} // namespace

std::string validUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0)
                low = 0xA0; // overlong
            if (b0 == 0xED)
                high = 0x9F; // surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0)
                low = 0x90; // overlong
            if (b0 == 0xF4)
                high = 0x8F; // above U+10FFFF
        }
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest valid start of a sequence is replaced as one unit.
        std::size_t good = 1;
        while (good < length && i + good < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i + good]);
            const bool fits = good == 1 ? (b >= low && b <= high) : continuation(b);
            if (!fits)
                break;
            ++good;
        }
        if (good == length)
            out.append(bytes.substr(i, length));
        else
            out += kReplacement;
        i += good;
    }
    return out;
}

std::size_t codePoints(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return !continuation(static_cast<unsigned char>(c));
    }));
}

void replaceEach(std::string& text, const std::vector<Replacement>& replacements) {
    std::vector<std::u32string> needles;
    for (const auto& r : replacements)
        needles.push_back(needle(r.from));
    const Finder finder(std::move(needles));
    std::string out;
    std::size_t copied = 0;
    while (const auto match = finder.next(text, copied)) {
        out.append(text, copied, match->at - copied);
        out.append(replacements[match->which].to);
        copied = match->end;
    }
    if (copied == 0)
        return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

void replaceHomeSegments(std::string& text, const std::vector<std::string>& prefixes) {
    std::vector<std::u32string> needles;
    for (const auto& p : prefixes)
        needles.push_back(needle(p));
    const Finder finder(std::move(needles));
    std::string out;
    std::size_t copied = 0, from = 0;
    while (const auto match = finder.next(text, from)) {
        const std::size_t segment = match->end;
        std::size_t end = segment;
        while (end < text.size() && !endsSegment(text, end))
            end += unitAt(text, end).width;
        if (end == segment) { // an empty segment is no match
            from = match->at + 1;
            continue;
        }
        out.append(text, copied, segment - copied); // the prefix as it was written
        out.append("<user>");
        copied = from = end;
    }
    if (copied == 0)
        return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

} // namespace morvane::text
