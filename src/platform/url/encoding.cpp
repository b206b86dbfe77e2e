// Percent-encoding, UTF-8 repair and application/x-www-form-urlencoded handling.
#include "platform/url/url.h"
#include "platform/url/url_internal.h"

#include "platform/ascii.h"

namespace quillmont::url {
namespace detail {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid; then
// `bad_length` is the length of its maximal invalid subpart (at least 1).
std::size_t utf8_sequence_length(std::string_view s, std::size_t& bad_length) noexcept
{
    auto const lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x80)
        return 1;
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0)
            lower = 0xA0;
        else if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0)
            lower = 0x90;
        else if (lead == 0xF4)
            upper = 0x8F;
    } else {
        bad_length = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (k >= s.size()) {
            bad_length = k;
            return 0;
        }
        auto const next = static_cast<unsigned char>(s[k]);
        if (next < lower || next > upper) {
            bad_length = k;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

}  // namespace

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set)
{
    std::uint8_t const mask = encode_set_bit(set);
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto const byte = static_cast<unsigned char>(bytes[i]);
        if (encode_table[byte] & mask) {
            out.append(bytes.data() + run_start, i - run_start);
            append_percent_encoded_byte(out, byte);
            run_start = i + 1;
        }
    }
    out.append(bytes.data() + run_start, bytes.size() - run_start);
}

std::string percent_decode(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && input.size() - i > 2) {
            int const high = platform::hex_digit_value(input[i + 1]);
            int const low = platform::hex_digit_value(input[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += input[i];
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) noexcept
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t const length = utf8_sequence_length(bytes.substr(i), bad);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

void append_utf8_with_replacement(std::string& out, std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t const length = utf8_sequence_length(bytes.substr(i), bad);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.data() + i, length);
            i += length;
        }
    }
}

}  // namespace detail

std::string form_encode(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        bool const keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
                          byte == '_';
        if (keep)
            out += c;
        else if (byte == ' ')
            out += '+';
        else
            detail::append_percent_encoded_byte(out, byte);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query)
{
    auto decode = [](std::string_view piece) {
        std::string spaced(piece);
        for (char& c : spaced)
            if (c == '+')
                c = ' ';
        std::string const bytes = detail::percent_decode(spaced);
        std::string text;
        text.reserve(bytes.size());
        detail::append_utf8_with_replacement(text, bytes);
        return text;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    while (true) {
        std::size_t const amp = query.find('&');
        std::string_view const sequence = query.substr(0, amp);
        if (!sequence.empty()) {
            std::size_t const eq = sequence.find('=');
            std::string_view const name = sequence.substr(0, eq);
            std::string_view const value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

bool is_valid_utf8(std::string_view bytes) noexcept { return detail::is_valid_utf8(bytes); }

std::string utf8_with_replacement(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    detail::append_utf8_with_replacement(out, bytes);
    return out;
}

}  // namespace quillmont::url
