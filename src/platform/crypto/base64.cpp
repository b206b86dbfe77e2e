/*
 * Encodes and decodes standard base64 with the +/ alphabet and '=' padding; decoding answers an
 * error string instead of bytes for malformed input.
 */
#include "platform/crypto/base64.h"

#include <array>
#include <cstdint>

namespace quillmont::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_table()
{
    // Every byte outside the alphabet maps to -1, '=' included, so decoding rejects padding found
    // inside the data.
    std::array<int, 256> table {};
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kTable = make_table();

std::unexpected<std::string> not_base64()
{
    return std::unexpected(std::string("not base64"));
}

}  // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each three bytes become one 24-bit value, split into four 6-bit indices.
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        if (rest == 2)
            v |= std::uint8_t(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        // One leftover byte gives two characters and "=="; two leftover bytes give three
        // characters and "=".
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return not_base64();
    std::size_t padding = 0;
    // At most two trailing '=' count as padding; any '=' before them fails the table lookup.
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::size_t const data = text.size() - padding;

    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < data; ++i) {
        int value = kTable[static_cast<unsigned char>(text[i])];
        if (value < 0)
            return not_base64();
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += char((bits >> 16) & 0xFF);
            out += char((bits >> 8) & 0xFF);
            out += char(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // With the length a multiple of four, count is 0 (no padding), 3 (one "=") or 2 (two).
    if (count == 2) {
        // Twelve bits hold one byte plus four bits that must be zero: "QQ==" gives bits 0x410,
        // which passes and yields 0x41.
        if (bits & 0xF)
            return not_base64();
        out += char((bits >> 4) & 0xFF);
    } else if (count == 3) {
        // Eighteen bits hold two bytes plus two bits that must be zero.
        if (bits & 0x3)
            return not_base64();
        out += char((bits >> 10) & 0xFF);
        out += char((bits >> 2) & 0xFF);
    }
    return out;
}

}  // namespace quillmont::platform
