/*
 * Answers white-space questions on UTF-8 text, one code point at a time. decode_at reads a single
 * sequence and reports length 0 for a malformed one. The leading, trailing and trimming helpers
 * each test one code point at an edge, and trim_white_space repeats them until nothing more comes
 * off.
 */
#include "main/shared/white_space.h"

#include <cstdint>

namespace quillmont {

// The same set of code points as is_unicode_space in numbers.cpp: the ASCII controls 0x09-0x0D,
// space, NEL, no-break space, and the Unicode space, line and paragraph separators.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// The code point starting at `at` and its length; length 0 for a malformed sequence.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view text, std::size_t at)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    if (lead < 0x80)
        return { lead, 1 };
    // A lead byte from 0xF0 to 0xF7 starts 4 bytes, 0xE0 and up 3, 0xC2 to 0xDF 2. Any other lead,
    // and a sequence that would run past the end, give length 0.
    std::size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || at + length > text.size())
        return { 0, 0 };
    // The mask keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. For "é"
    // (C3 A9) it gives 0x03, and the loop makes (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t c = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return { 0, 0 };
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return { c, length };
}

}  // namespace

std::size_t leading_white_space_length(std::string_view text)
{
    if (text.empty())
        return 0;
    auto const [c, length] = decode_at(text, 0);
    return length && is_white_space(c) ? length : 0;
}

std::size_t trailing_white_space_length(std::string_view text)
{
    // White space code points are at most three bytes long.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        auto const at = text.size() - length;
        // Continuation bytes (10xxxxxx) cannot start a code point, so the scan moves one byte
        // further back. For U+3000 (E3 80 80) it skips two bytes and decodes at length 3.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        auto const [c, got] = decode_at(text, at);
        // The first lead byte found decides the answer. The sequence must end exactly at the
        // text's end (got == length); otherwise a truncated or longer sequence is not counted.
        return got == length && is_white_space(c) ? length : 0;
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text)
{
    while (auto const n = leading_white_space_length(text))
        text.remove_prefix(n);
    while (auto const n = trailing_white_space_length(text))
        text.remove_suffix(n);
    return text;
}

bool has_white_space(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        auto const [c, length] = decode_at(text, at);
        if (length && is_white_space(c))
            return true;
        // A malformed byte is stepped over one at a time so the scan always moves forward.
        at += length ? length : 1;
    }
    return false;
}

}  // namespace quillmont
