// WHATWG URL parsing (https://url.spec.whatwg.org/), form encoding and query pairs.
//
// parse_url() follows the URL Standard's basic URL parser (without state override). Anything
// the standard calls a validation error that makes the parser return failure comes back as an
// error value; validation errors that the standard lets parsing continue past are not reported.
//
// Input is UTF-8. Byte sequences that are not valid UTF-8 are read as U+FFFD REPLACEMENT
// CHARACTER (one per maximal invalid subpart, as the Encoding Standard's UTF-8 decoder does),
// which is what a browser sees after decoding the same bytes with replacement. So an invalid
// byte in a path becomes "%EF%BF%BD", and one in a domain makes the host invalid.
//
// Domains go through UTS #46 ToASCII (ICU) as the standard's "domain to ASCII" asks when not
// strict: nontransitional processing, CheckBidi and CheckJoiners on, CheckHyphens and
// VerifyDnsLength off, no STD3 rules. Plain ASCII domains without an "xn--" label are only
// lower-cased (the standard's shortcut), so they never reach ICU.
//
// Two choices where the URL Standard has moved: "^" in a path is left as is (matching the
// web-platform-tests data in tests/data/url), and a space in an opaque path right before "?" or
// "#" is written as "%20" (the standard's current opaque path state). Inputs longer than 1 GiB
// are refused ("invalid URL: too long"), since component offsets are 32-bit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmont::url {

class Url;

// Parses `input` as a URL, resolving it against `base` when given. The error is a short phrase
// such as "invalid URL: missing scheme", "invalid host" or "invalid port".
[[nodiscard]] std::expected<Url, std::string> parse_url(std::string_view input, Url const* base = nullptr);

// A parsed URL: one serialised href plus the offsets of its components, so copies are cheap.
// The getters return what the URL Standard's URL API getters of the same name return.
class Url {
public:
    std::string const& href() const noexcept { return m_href; }
    // The ASCII serialisation of the origin: "scheme://host[:port]" for http, https, ws, wss and
    // ftp; for blob:, the origin of the http(s) URL inside it; "null" for everything else.
    std::string origin() const;
    std::string protocol() const;  // scheme followed by ":"
    std::string username() const;
    std::string password() const;
    std::string host() const;      // hostname, then ":port" when the URL has a port
    std::string hostname() const;  // IPv6 addresses keep their brackets
    std::string port() const;      // "" when the URL has no port (a default port is never kept)
    std::string pathname() const;
    std::string search() const;    // "?query", or "" when the query is absent or empty
    std::string hash() const;      // "#fragment", or "" when the fragment is absent or empty

    std::string scheme() const;    // without ":"
    bool is_special() const noexcept { return m_scheme_kind != SchemeKind::other; }
    bool has_host() const noexcept { return m_has_host; }  // false for e.g. "mailto:x" (null host)
    bool has_opaque_path() const noexcept { return m_opaque_path; }
    std::optional<std::uint16_t> port_number() const noexcept;  // only an explicit, non-default port
    std::optional<std::string> query() const;                   // without "?"; nullopt when absent
    std::optional<std::string> fragment() const;                // without "#"; nullopt when absent

    friend bool operator==(Url const& a, Url const& b) noexcept { return a.m_href == b.m_href; }

private:
    enum class SchemeKind : std::uint8_t { other, http, https, ws, wss, ftp, file };
    static constexpr std::uint32_t npos = UINT32_MAX;

    friend std::expected<Url, std::string> parse_url(std::string_view, Url const*);
    friend struct UrlAccess;

    std::string_view view(std::uint32_t begin, std::uint32_t end) const noexcept
    {
        return std::string_view(m_href).substr(begin, end - begin);
    }
    std::uint32_t path_end() const noexcept;
    std::string_view username_view() const noexcept;
    std::string_view password_view() const noexcept;

    std::string m_href;
    std::uint32_t m_scheme_end = 0;     // index of the ":" after the scheme
    std::uint32_t m_username_end = 0;   // end of the user name; ':' follows when there is a password
    std::uint32_t m_host_start = 0;
    std::uint32_t m_host_end = 0;       // ':' and the port follow when there is a port
    std::uint32_t m_path_start = 0;
    std::uint32_t m_query_start = npos;     // index of '?'
    std::uint32_t m_fragment_start = npos;  // index of '#'
    std::uint16_t m_port = 0;
    bool m_has_port = false;
    bool m_has_host = false;
    bool m_opaque_path = false;
    SchemeKind m_scheme_kind = SchemeKind::other;
};

// https://url.spec.whatwg.org/#percent-decode: each "%" followed by two hex digits becomes that
// byte; any other "%" stays as it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded byte serialisation of one name or value: ASCII letters,
// digits and "*-._" stay, a space becomes "+", every other byte becomes "%XX" (upper-case hex).
std::string form_encode(std::string_view bytes);

// application/x-www-form-urlencoded parsing of a query (without its leading "?"): splits on "&",
// skips empty pieces, splits each at its first "=", turns "+" into a space, percent-decodes and
// decodes UTF-8 with replacement. Order and duplicate names are kept.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

}  // namespace quillmont::url
