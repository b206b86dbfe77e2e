// Reading UTF-8 from outside text (typed words, page titles, addresses, notices). Every reader of
// code points goes through decode_utf8 so that all of them agree on what is well-formed: no
// overlong forms, no surrogates, nothing above U+10FFFF and no sequence cut short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmont::platform {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// What decode_utf8 found at one position.
struct Utf8Sequence {
    // The code point; U+FFFD when the bytes are not well-formed.
    char32_t code { kReplacementCharacter };
    // Bytes taken: the whole sequence when valid; otherwise the longest start of one that could
    // still have become valid (at least 1), so that the next read begins where a new sequence may.
    std::size_t length { 1 };
    bool valid { false };
};

// The sequence starting at byte `at` of `text` (`at` < text.size()). The bounds on the second
// byte are those of the Unicode table of well-formed sequences: they refuse overlong forms,
// surrogates and code points above U+10FFFF at the first byte that shows them.
constexpr Utf8Sequence decode_utf8(std::string_view text, std::size_t at) noexcept
{
    auto const lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return { lead, 1, true };
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        code = lead & 0x0F;
        if (lead == 0xE0)
            lower = 0xA0;
        else if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        code = lead & 0x07;
        if (lead == 0xF0)
            lower = 0x90;
        else if (lead == 0xF4)
            upper = 0x8F;
    } else {
        return {};
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (at + k >= text.size())
            return { kReplacementCharacter, k, false };
        auto const next = static_cast<unsigned char>(text[at + k]);
        if (next < lower || next > upper)
            return { kReplacementCharacter, k, false };
        code = (code << 6) | (next & 0x3F);
        lower = 0x80;
        upper = 0xBF;
    }
    return { code, needed + 1, true };
}

constexpr bool is_valid_utf8(std::string_view text) noexcept
{
    for (std::size_t at = 0; at < text.size();) {
        auto const sequence = decode_utf8(text, at);
        if (!sequence.valid)
            return false;
        at += sequence.length;
    }
    return true;
}

// `code` (a scalar value: not a surrogate, at most U+10FFFF) written as UTF-8.
inline void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// U+FFFD in UTF-8, what every reader writes in place of bytes that are not well-formed.
inline constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

inline void append_replacement_character(std::string& out)
{
    out += kReplacementBytes;
}

// Appends `bytes` with each maximal invalid subpart (the `length` decode_utf8 takes) replaced by
// U+FFFD, as the Encoding Standard's UTF-8 decoder reads text from outside (files, pipes).
inline void append_utf8_with_replacement(std::string& out, std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        auto const sequence = decode_utf8(bytes, at);
        if (sequence.valid)
            out.append(bytes.data() + at, sequence.length);
        else
            append_replacement_character(out);
        at += sequence.length;
    }
}

inline std::string utf8_with_replacement(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    append_utf8_with_replacement(out, bytes);
    return out;
}

}  // namespace quillmont::platform
