// Small ASCII helpers shared by the parsers of outside text (addresses, DevTools messages, the
// output of tools the program runs).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmont::platform {

// Character classes of ASCII alone, as the Infra standard names them
// (https://infra.spec.whatwg.org/#ascii-code-point). Unlike std::isalpha and its kin they do not
// depend on the process's locale, and a byte of UTF-8 (char below zero, or 0x80 and up) is in none.
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper_alpha(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower_alpha(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char c) noexcept { return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c); }
constexpr bool is_ascii_alphanumeric(char c) noexcept { return is_ascii_digit(c) || is_ascii_alpha(c); }
// Digits and 'a'..'f' only: the form of hashes and keys written in lower case.
constexpr bool is_ascii_lower_hex_digit(char c) noexcept { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }

// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_digit_value(char c) noexcept
{
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr bool is_ascii_hex_digit(char c) noexcept { return hex_digit_value(c) >= 0; }

// 'A'..'Z' as 'a'..'z'; every other byte, UTF-8 bytes included, as it is. Unlike std::tolower
// it does not depend on the process's locale, so names and hosts compare the same everywhere.
constexpr char ascii_lower(char c) noexcept
{
    return is_ascii_upper_alpha(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) noexcept
{
    return is_ascii_lower_alpha(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string ascii_lowercase(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = ascii_lower(c);
    return out;
}

inline std::string ascii_uppercase(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = ascii_upper(c);
    return out;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// Space, tab, CR, LF, VT and FF: C's isspace in the "C" locale. Unicode white space is another
// rule (shared/white_space.h).
constexpr bool is_ascii_white(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// `text` without ASCII white space at either end.
constexpr std::string_view trim_ascii_white(std::string_view text) noexcept
{
    while (!text.empty() && is_ascii_white(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_white(text.back()))
        text.remove_suffix(1);
    return text;
}

// Text a caller chose (a command's name, a key, a value) as the program's answers and logs repeat
// it: cut to its first kShownCallerTextBytes bytes (with "..." after), and any byte that is not
// printable ASCII shown as "?", so that no caller makes an answer or a log line as long, or as
// strange, as it likes.
inline constexpr std::size_t kShownCallerTextBytes = 64;
inline std::string shown_caller_text(std::string_view text)
{
    std::string shown;
    for (char c : text.substr(0, kShownCallerTextBytes))
        shown.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    if (text.size() > kShownCallerTextBytes)
        shown += "...";
    return shown;
}

}  // namespace quillmont::platform
