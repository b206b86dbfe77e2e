/*
 * Classifies code points as Unicode white space and measures or strips it at the ends of UTF-8
 * text. The leading and trailing measures each look at one code point through decode_at, which
 * reports a malformed sequence as length 0, so broken bytes never count as white space.
 * trim_white_space repeats both measures until neither end starts with white space.
 * has_white_space scans forward instead.
 */
#include "shared/white_space.h"

#include "platform/utf8.h"

namespace quillmont::shared {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// The code point starting at `at` and its length; length 0 for a malformed sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at)
{
    auto const sequence = platform::decode_utf8(text, at);
    if (!sequence.valid)
        return { 0, 0 };
    return { sequence.code, sequence.length };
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
        // Continuation bytes (10xxxxxx) are skipped until the last code point's lead byte is
        // reached; for U+3000 (three bytes), lengths 1 and 2 land on continuation bytes and length
        // 3 decodes it.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        auto const [c, got] = decode_at(text, at);
        // The decoded length must equal the distance to the end, so a lead byte whose sequence
        // ends early or runs past the end counts as no white space.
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
        // A malformed byte is stepped over one at a time, so the scan always advances.
        at += length ? length : 1;
    }
    return false;
}

}  // namespace quillmont::shared
