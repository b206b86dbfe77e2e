// Pieces of the URL parser shared between its translation units; not part of the public API.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillmont::url::detail {

// The URL Standard's percent-encode sets, each a superset of the one before it (except that
// fragment and special_query branch off separately).
enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

// One bit per encode set; a byte's entry holds the bits of every set that contains it.
constexpr std::uint8_t encode_set_bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set)); }

consteval std::array<std::uint8_t, 256> make_encode_table()
{
    std::array<std::uint8_t, 256> table{};
    auto add = [&table](std::string_view chars, std::uint8_t bits) {
        for (char c : chars)
            table[static_cast<unsigned char>(c)] |= bits;
    };
    std::uint8_t const all = encode_set_bit(EncodeSet::c0_control) | encode_set_bit(EncodeSet::fragment) | encode_set_bit(EncodeSet::query) |
                             encode_set_bit(EncodeSet::special_query) | encode_set_bit(EncodeSet::path) | encode_set_bit(EncodeSet::userinfo);
    for (unsigned c = 0; c < 256; ++c)
        if (c < 0x20 || c > 0x7E)
            table[c] = all;
    add(" \"<>", all & ~encode_set_bit(EncodeSet::c0_control));
    add("`", encode_set_bit(EncodeSet::fragment) | encode_set_bit(EncodeSet::path) | encode_set_bit(EncodeSet::userinfo));
    add("#", encode_set_bit(EncodeSet::query) | encode_set_bit(EncodeSet::special_query) | encode_set_bit(EncodeSet::path) | encode_set_bit(EncodeSet::userinfo));
    add("'", encode_set_bit(EncodeSet::special_query));
    add("?{}", encode_set_bit(EncodeSet::path) | encode_set_bit(EncodeSet::userinfo));
    add("/:;=@[\\]^|", encode_set_bit(EncodeSet::userinfo));
    return table;
}

inline constexpr auto encode_table = make_encode_table();

inline bool in_encode_set(EncodeSet set, unsigned char byte) noexcept
{
    return (encode_table[byte] & encode_set_bit(set)) != 0;
}

inline void append_percent_encoded_byte(std::string& out, unsigned char byte)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
}

// Appends `bytes` (UTF-8), percent-encoding every byte in `set`. Encoding byte by byte is the
// same as the standard's "UTF-8 percent-encode" of each code point, since every byte of a
// multi-byte sequence is above U+007E and so in every set.
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

inline void append_encoded(std::string& out, unsigned char byte, EncodeSet set)
{
    if (in_encode_set(set, byte))
        append_percent_encoded_byte(out, byte);
    else
        out += static_cast<char>(byte);
}

// Host parser: writes the serialised host to `out`. `special` selects domain/IPv4 parsing over
// the opaque-host parser. The error is a short phrase.
[[nodiscard]] std::expected<void, std::string_view> parse_host(std::string_view input, bool special,
                                                               std::string& out);

}  // namespace quillmont::url::detail
