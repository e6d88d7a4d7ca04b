#include "platform/linux/DesktopEntryValues.h"

#include <unicode/ustring.h>

namespace morvane::desktopentry {

namespace {

bool isValidUtf8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING ||
           U_SUCCESS(status);
}

bool isControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

Value refused(std::string problem) {
    return {std::nullopt, std::move(problem)};
}

} // namespace

Value stringValue(std::string_view text) {
    if (!isValidUtf8(text))
        return refused("is not valid UTF-8");
    std::string value;
    for (const char c : text) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            if (isControl(c))
                return refused("has a control character");
            // A leading space would be dropped as the space around the "=".
            value += c == ' ' && value.empty() ? std::string("\\s") : std::string(1, c);
        }
    }
    return {std::move(value), {}};
}

Value execArgument(std::string_view argument) {
    if (argument.empty())
        return refused("is empty");
    for (const char c : argument)
        if (isControl(c))
            return refused("has a control character");
    // The characters that the Exec rules reserve: an argument with any of them must be quoted,
    // and inside the quotes " ` $ and \ take a backslash.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (argument.find_first_of(kReserved) == std::string_view::npos) {
        quoted = argument;
    } else {
        quoted = "\"";
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    // A literal % is doubled, or it would be read as a field code.
    std::string fields;
    for (const char c : quoted)
        fields += c == '%' ? std::string("%%") : std::string(1, c);
    return stringValue(fields);
}

} // namespace morvane::desktopentry
