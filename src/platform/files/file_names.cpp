/*
 * Decides whether a name is an acceptable file name. It must not be empty, "." or "..", must not
 * end in a space or dot, must have no control characters and none of <>:"|?*\/, and must not have
 * a reserved device name before its first dot. Also lower-cases UTF-8 text with ICU, returning the
 * text unchanged when ICU fails.
 */
#include "platform/files/file_names.h"

#include "platform/ascii.h"

#include <array>
#include <string>

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

namespace quillmont::platform {

bool is_reserved_device_name(std::string_view name)
{
    // Names are compared exactly, so callers pass the name already upper-cased.
    static constexpr std::array<std::string_view, 22> kNames = { "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
        "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8",
        "LPT9" };
    for (std::string_view reserved : kNames) {
        if (name == reserved)
            return true;
    }
    return false;
}

bool safe_file_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // A trailing space or dot is refused, as in "report." or "a ".
    if (name.back() == ' ' || name.back() == '.')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(name[i + 1]) >= 0x80)
            return false;
        if (std::string_view("<>:\"|?*\\/").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    // Only the part before the first dot is checked, or the whole name when it has none: "CON.txt"
    // is refused through its part "CON", while "CONSOLE.txt" passes.
    return !is_reserved_device_name(ascii_uppercase(name.substr(0, name.find('.'))));
}

std::string unicode_lower(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name asks ICU for its root case rules. If opening fails, the text is
    // returned as it came.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status))
        return std::string(text);
    // Lower-casing may lengthen a text; one retry with the length ICU asks for is enough.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t const length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
            static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow, ICU reports the length it needs, so the buffer is made exactly that
            // size for the second pass. An overflow there too ends the loop with the text
            // unchanged.
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status))
            return std::string(text);
        // This trims the slack: "ABC" fills 3 of the 19 bytes, leaving "abc".
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::string(text);
}

}  // namespace quillmont::platform
