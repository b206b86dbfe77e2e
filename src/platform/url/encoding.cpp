// Percent-encoding, UTF-8 repair and application/x-www-form-urlencoded handling.
#include "platform/url/url.h"
#include "platform/url/url_internal.h"

#include "platform/ascii.h"
#include "platform/utf8.h"

namespace quillmont::url {
namespace detail {

// Appends each run of bytes that need no escape in one go and percent-encodes the rest. A byte is
// escaped when its encode_table entry has the bit for `set`.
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

}  // namespace detail

// A "%" without two hex digits after it is kept as is: "%4" and "%zz" pass through, while "%41"
// becomes "A". The output need not be valid UTF-8.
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

// Keeps ASCII letters, digits and "*-._", turns a space into "+" and percent-encodes every other
// byte, so "a b&c" becomes "a+b%26c".
std::string form_encode(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        bool const keep = platform::is_ascii_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_';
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
    // "+" becomes a space before percent-decoding, so "%2B" still yields a literal "+". The
    // decoded bytes are then made valid UTF-8 with replacement.
    auto decode = [](std::string_view piece) {
        std::string spaced(piece);
        for (char& c : spaced)
            if (c == '+')
                c = ' ';
        std::string const bytes = percent_decode(spaced);
        std::string text;
        text.reserve(bytes.size());
        platform::append_utf8_with_replacement(text, bytes);
        return text;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    while (true) {
        std::size_t const amp = query.find('&');
        std::string_view const sequence = query.substr(0, amp);
        // Empty sequences, from "&&" or a leading or trailing "&", yield no pair. A sequence
        // without "=" gets an empty value, so "a&b=1" yields (a, "") and (b, "1").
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

}  // namespace quillmont::url
