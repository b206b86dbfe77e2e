// Host parsing: IPv6, IPv4, domains (UTS #46 through ICU) and opaque hosts.
#include "platform/url/url.h"
#include "platform/url/url_internal.h"

#include "platform/ascii.h"
#include "platform/utf8.h"

#include <unicode/uidna.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

namespace quillmont::url::detail {
namespace {

constexpr std::string_view invalid_domain = "invalid host: invalid domain";

consteval std::array<std::uint8_t, 256> make_host_table()
{
    std::array<std::uint8_t, 256> table{};  // bit 0: forbidden host, bit 1: forbidden domain
    for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
        table[c] = 3;
    for (unsigned c = 0; c <= 0x1F; ++c)
        table[c] |= 2;
    table['%'] |= 2;
    table[0x7F] |= 2;
    return table;
}

constexpr auto host_table = make_host_table();

bool is_forbidden_host_byte(unsigned char c) noexcept { return host_table[c] & 1; }
bool is_forbidden_domain_byte(unsigned char c) noexcept { return host_table[c] & 2; }

bool starts_with_xn(std::string_view label) noexcept
{
    return label.size() >= 4 && platform::ascii_lower(label[0]) == 'x' && platform::ascii_lower(label[1]) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// ---- IPv6 ------------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// IPv6 parser (URL Standard, "IPv6 parser"). Step numbers follow the standard's.
std::optional<Ipv6> parse_ipv6(std::string_view input)
{
    Ipv6 address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    std::size_t const n = input.size();
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8)
            return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1)
                return std::nullopt;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && platform::is_ascii_hex_digit(input[p])) {
            value = value * 0x10 + static_cast<unsigned>(platform::hex_digit_value(input[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // Embedded IPv4 address in the last two pieces.
            if (length == 0)
                return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (at(p) == -1 || !platform::is_ascii_digit(input[p]))
                    return std::nullopt;
                while (at(p) != -1 && platform::is_ascii_digit(input[p])) {
                    int const number = input[p] - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++p;
                }
                address[static_cast<std::size_t>(piece_index)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1)
                return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece_index)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

void serialize_ipv6(Ipv6 const& address, std::string& out)
{
    // The first longest run of two or more zero pieces is compressed to "::".
    int compress = -1;
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0)
            ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    out += '[';
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[static_cast<std::size_t>(i)] == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char digits[4];
        auto const result = std::to_chars(digits, digits + 4, address[static_cast<std::size_t>(i)], 16);
        out.append(digits, result.ptr);
        if (i != 7)
            out += ':';
    }
    out += ']';
}

// ---- IPv4 ------------------------------------------------------------------------------------

// IPv4 number parser. Values beyond 2^32 are clamped: any of them fails the IPv4 parser anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && platform::ascii_lower(input[1]) == 'x') {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t clamp = std::uint64_t{1} << 40;
    for (char c : input) {
        int const digit = platform::hex_digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix)
            return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        if (value > clamp)
            value = clamp;
    }
    return value;
}

// "Ends in a number" checker: decides whether a domain is to be read as an IPv4 address.
bool ends_in_a_number(std::string_view domain)
{
    if (!domain.empty() && domain.back() == '.') {
        if (domain.size() == 1)
            return false;
        domain.remove_suffix(1);
    }
    std::size_t const dot = domain.rfind('.');
    std::string_view const last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && platform::is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input)
{
    if (!input.empty() && input.back() == '.')
        input.remove_suffix(1);  // a single trailing dot is allowed ("1.2.3.4.")
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    while (true) {
        std::size_t const dot = input.find('.');
        if (count == 4)
            return std::nullopt;
        auto const number = parse_ipv4_number(input.substr(0, dot));
        if (!number)
            return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos)
            break;
        input.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    std::uint64_t const last = numbers[count - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - count))))
        return std::nullopt;
    std::uint64_t ipv4 = last;
    for (std::size_t i = 0; i + 1 < count; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::uint32_t address, std::string& out)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        char digits[3];
        auto const result = std::to_chars(digits, digits + 3, (address >> shift) & 0xFF);
        out.append(digits, result.ptr);
        if (shift != 0)
            out += '.';
    }
}

// ---- Domains ---------------------------------------------------------------------------------

// UTS #46 as the URL Standard's "domain to ASCII" runs it when not strict: nontransitional, with
// CheckBidi and CheckJoiners, without STD3 rules. ICU has no switch for CheckHyphens or
// VerifyDnsLength, so the errors only those two would report are dropped afterwards.
constexpr std::uint32_t idna_options =
    UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
constexpr std::uint32_t hyphen_errors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t dns_length_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// One instance for the process: ICU's UTS #46 object is immutable and safe to share.
UIDNA const* uts46()
{
    static UIDNA const* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(idna_options, &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

enum class Direction { to_ascii, to_unicode };

// Runs ICU over `domain`, returning its output and error bits, or nothing when ICU itself fails.
std::optional<std::pair<std::string, std::uint32_t>> run_uts46(UIDNA const* idna, std::string_view domain,
                                                               Direction direction)
{
    // ICU counts in 32 bits; no real domain comes near that.
    if (domain.size() > std::numeric_limits<std::int32_t>::max() / 4)
        return std::nullopt;
    // Mostly the output is shorter than the input; when not, ICU says how long it is.
    std::string result(domain.size() + 64, '\0');
    for (int pass = 0; pass < 2; ++pass) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        auto const length = static_cast<std::int32_t>(domain.size());
        auto const capacity = static_cast<std::int32_t>(result.size());
        std::int32_t const written =
            direction == Direction::to_ascii
                ? uidna_nameToASCII_UTF8(idna, domain.data(), length, result.data(), capacity, &info, &status)
                : uidna_nameToUnicodeUTF8(idna, domain.data(), length, result.data(), capacity, &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && pass == 0) {
            result.assign(static_cast<std::size_t>(written), '\0');
            continue;
        }
        if (U_FAILURE(status) || written < 0)
            return std::nullopt;
        result.resize(static_cast<std::size_t>(written));
        return std::pair{std::move(result), info.errors};
    }
    return std::nullopt;
}

// Without CheckHyphens, UTS #46 still refuses a label that begins with "xn--" once decoded. ICU
// reports that only as a hyphen in positions 3 and 4, which is otherwise allowed, so the labels
// are decoded and looked at.
bool has_decoded_xn_label(UIDNA const* idna, std::string_view domain)
{
    auto const decoded = run_uts46(idna, domain, Direction::to_unicode);
    if (!decoded)
        return true;
    std::string_view rest = decoded->first;
    while (true) {
        std::size_t const dot = rest.find('.');
        if (starts_with_xn(rest.substr(0, dot)))
            return true;
        if (dot == std::string_view::npos)
            return false;
        rest.remove_prefix(dot + 1);
    }
}

// The standard's shortcut: an ASCII domain with no label that starts with "xn--" only needs
// lower-casing.
bool needs_uts46(std::string_view domain) noexcept
{
    std::size_t label_start = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        if (static_cast<unsigned char>(domain[i]) >= 0x80)
            return true;
        if (domain[i] == '.')
            label_start = i + 1;
        else if (i == label_start + 3 && starts_with_xn(domain.substr(label_start, 4)))
            return true;
    }
    return false;
}

// "domain to ASCII" with beStrict false.
std::expected<void, std::string_view> domain_to_ascii(std::string_view domain, std::string& out)
{
    // Forbidden domain code points are all ASCII, and UTS #46 maps no ASCII character to another
    // one except by lower-casing, so rejecting them up front gives the same answer as checking
    // the result, and spares ICU the work.
    for (char c : domain)
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
            return std::unexpected(std::string_view("invalid host: forbidden domain code point"));
    // The percent-decoded bytes are decoded as UTF-8 with replacement; U+FFFD is not allowed in
    // a domain, so any invalid sequence makes the host invalid.
    if (!platform::is_valid_utf8(domain))
        return std::unexpected(invalid_domain);

    std::size_t const mark = out.size();
    if (!needs_uts46(domain)) {
        for (char c : domain)
            out += platform::ascii_lower(c);
    } else {
        UIDNA const* idna = uts46();
        if (idna == nullptr)
            return std::unexpected(invalid_domain);
        auto const ascii = run_uts46(idna, domain, Direction::to_ascii);
        if (!ascii)
            return std::unexpected(invalid_domain);
        auto const& [text, errors] = *ascii;
        if ((errors & ~(hyphen_errors | dns_length_errors)) != 0)
            return std::unexpected(invalid_domain);
        if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && has_decoded_xn_label(idna, domain))
            return std::unexpected(invalid_domain);
        out += text;
    }
    std::string_view const result = std::string_view(out).substr(mark);
    if (result.empty())
        return std::unexpected(std::string_view("invalid host: empty domain"));
    for (char c : result)
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
            return std::unexpected(std::string_view("invalid host: forbidden domain code point"));
    return {};
}

}  // namespace

std::expected<void, std::string_view> parse_host(std::string_view input, bool special, std::string& out)
{
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return std::unexpected(std::string_view("invalid host: invalid IPv6 address"));
        auto const address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::unexpected(std::string_view("invalid host: invalid IPv6 address"));
        serialize_ipv6(*address, out);
        return {};
    }
    if (!special) {
        // Opaque host.
        for (char c : input)
            if (is_forbidden_host_byte(static_cast<unsigned char>(c)))
                return std::unexpected(std::string_view("invalid host: forbidden host code point"));
        append_encoded(out, input, EncodeSet::c0_control);
        return {};
    }

    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode(input);
        domain = decoded;
    }
    std::size_t const mark = out.size();
    if (auto ok = domain_to_ascii(domain, out); !ok)
        return ok;
    std::string_view const ascii = std::string_view(out).substr(mark);
    if (ends_in_a_number(ascii)) {
        auto const address = parse_ipv4(ascii);
        if (!address)
            return std::unexpected(std::string_view("invalid host: invalid IPv4 address"));
        out.resize(mark);
        serialize_ipv4(*address, out);
    }
    return {};
}

}  // namespace quillmont::url::detail
