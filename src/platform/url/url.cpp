// The URL Standard's basic URL parser (no state override), and the Url getters.
// State names and step order follow https://url.spec.whatwg.org/#concept-basic-url-parser.
#include "platform/url/url.h"
#include "platform/url/url_internal.h"

#include "platform/ascii.h"
#include "platform/utf8.h"

#include <charconv>

namespace quillmont::url {

using detail::append_encoded;
using detail::EncodeSet;

// Everything the parser needs to see inside a Url, kept out of the public header.
struct UrlAccess {
    using SchemeKind = Url::SchemeKind;

    // The URL record while it is being built. The path is kept serialised: a list path is the
    // concatenation of "/" + segment, so shortening it is cutting after its last "/"; an opaque
    // path is its text.
    struct Record {
        // Holds the scheme already lowercased by the scheme state, or copied from the base.
        std::string scheme;
        SchemeKind kind = SchemeKind::other;
        std::string username;
        std::string password;
        bool has_host = false;
        std::string host;
        bool has_port = false;
        // Holds the port digits as parsed; when they equal the scheme's default port, the port
        // state resets this to 0 and leaves has_port false, so build leaves the port out.
        std::uint16_t port = 0;
        std::string path;
        // Set only for a non-special scheme whose text after ':' does not begin with '/', as in
        // "mailto:x"; such a path is never shortened or split at dots.
        bool opaque_path = false;
        // Kept apart from query so that a bare "?" with nothing after it still appears in the
        // href.
        bool has_query = false;
        std::string query;
        bool has_fragment = false;
        std::string fragment;

        // Every kind but other counts as special, file included.
        bool special() const noexcept { return kind != SchemeKind::other; }

        // parse_url reuses one thread_local Record, so every field must be reset here; a field
        // left out would carry over from the previous parse on that thread.
        void clear()
        {
            scheme.clear();
            kind = SchemeKind::other;
            username.clear();
            password.clear();
            has_host = false;
            host.clear();
            has_port = false;
            port = 0;
            path.clear();
            opaque_path = false;
            has_query = false;
            query.clear();
            has_fragment = false;
            fragment.clear();
        }

        void shorten_path()
        {
            // A file URL's lone drive letter ("/C:") is never popped.
            if (kind == SchemeKind::file && path.size() == 3 && path[0] == '/' && platform::is_ascii_alpha(path[1]) && path[2] == ':')
                return;
            // For example, "/a/b" becomes "/a" and "/a" becomes ""; an empty path has no '/', so
            // it is left as it is.
            std::size_t const slash = path.rfind('/');
            if (slash != std::string::npos)
                path.resize(slash);
        }
    };

    // Switching on the length first means any scheme is compared against at most two literals. The
    // caller must pass a lowercase scheme, which the scheme state guarantees by lowering each
    // byte.
    static SchemeKind kind_of(std::string_view scheme) noexcept
    {
        switch (scheme.size()) {
        case 2:
            return scheme == "ws" ? SchemeKind::ws : SchemeKind::other;
        case 3:
            return scheme == "wss" ? SchemeKind::wss : scheme == "ftp" ? SchemeKind::ftp : SchemeKind::other;
        case 4:
            return scheme == "http" ? SchemeKind::http : scheme == "file" ? SchemeKind::file : SchemeKind::other;
        case 5:
            return scheme == "https" ? SchemeKind::https : SchemeKind::other;
        default:
            return SchemeKind::other;
        }
    }

    // Returns -1 for file and other, so the port state's comparison never matches them and an
    // explicit port on those schemes is always kept.
    static int default_port(SchemeKind kind) noexcept
    {
        switch (kind) {
        case SchemeKind::http:
        case SchemeKind::ws:
            return 80;
        case SchemeKind::https:
        case SchemeKind::wss:
            return 443;
        case SchemeKind::ftp:
            return 21;
        default:
            return -1;
        }
    }

    // These read straight from the base's href offsets, so resolving a relative reference does not
    // need to reparse the base.
    static std::string_view base_scheme(Url const& base) { return base.view(0, base.m_scheme_end); }
    static bool base_opaque(Url const& base) { return base.m_opaque_path; }
    static SchemeKind base_kind(Url const& base) { return base.m_scheme_kind; }
    static std::string_view base_path(Url const& base) { return base.view(base.m_path_start, base.path_end()); }

    // The first segment of a base's list path, without its "/".
    static std::string_view base_first_segment(Url const& base)
    {
        // For example, a base path "/C:/a/b" gives "C:", and an empty path gives "".
        std::string_view path = base_path(base);
        if (path.empty())
            return path;
        path.remove_prefix(1);
        return path.substr(0, path.find('/'));
    }

    static void copy_authority(Record& url, Url const& base)
    {
        // The base's fields are already encoded and already have a default port removed, so they
        // go into the record unchanged.
        url.username.assign(base.username_view());
        url.password.assign(base.password_view());
        url.has_host = base.m_has_host;
        url.host.assign(base.view(base.m_host_start, base.m_host_end));
        url.has_port = base.m_has_port;
        url.port = base.m_port;
    }

    static void copy_host(Record& url, Url const& base)
    {
        // Used only for file bases, whose URLs carry no credentials or port.
        url.has_host = base.m_has_host;
        url.host.assign(base.view(base.m_host_start, base.m_host_end));
    }

    static void copy_query(Record& url, Url const& base)
    {
        // The query is always reset first, so no earlier query survives when the base has none.
        // The base's text runs from just after its '?' up to the '#' or the end of the href.
        url.has_query = base.m_query_start != Url::npos;
        url.query.clear();
        if (url.has_query) {
            std::uint32_t const end = base.m_fragment_start != Url::npos ? base.m_fragment_start
                                                                          : static_cast<std::uint32_t>(base.m_href.size());
            url.query.assign(base.view(base.m_query_start + 1, end));
        }
    }

    // Serialises a finished record into a Url's href and fills in the component offsets that the
    // getters read.
    static Url build(Record const& r);
};

namespace {

using Record = UrlAccess::Record;
using SchemeKind = UrlAccess::SchemeKind;

// A byte from char_at is returned as 0 to 255, so -1 can never be mistaken for input.
constexpr int eof = -1;

// The range 0x00 to 0x1F holds the C0 controls and 0x20 is space, so one comparison covers both.
bool is_c0_or_space(unsigned char c) noexcept { return c <= 0x20; }
bool is_tab_or_newline(char c) noexcept { return c == '\t' || c == '\n' || c == '\r'; }

// Windows drive letter: an ASCII letter followed by ":" or "|".
bool is_windows_drive_letter(std::string_view s) noexcept
{
    return s.size() == 2 && platform::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// For example, "C:/x", "C|" and "c:#f" qualify, but "C:x" and "C" do not.
bool starts_with_windows_drive_letter(std::string_view s) noexcept
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot(std::string_view s) noexcept
{
    // "%2e" and "%2E" both count as a dot, because the third byte is lowercased before it is
    // compared.
    return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && platform::ascii_lower(s[2]) == 'e');
}

bool is_double_dot(std::string_view s) noexcept
{
    switch (s.size()) {
    case 2:
        return s == "..";
    case 4:
        // A four-byte string matches ".%2e" or "%2e."; a six-byte string matches "%2e%2E" and its
        // case variants.
        return (s[0] == '.' && is_single_dot(s.substr(1))) || (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6:
        return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default:
        return false;
    }
}

// Strips leading and trailing C0 controls and spaces, removes every tab and newline, and
// repairs invalid UTF-8. Returns `input` itself when nothing needs changing.
std::string_view preprocess(std::string_view input, std::string& storage)
{
    while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front())))
        input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back())))
        input.remove_suffix(1);
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    for (char c : input) {
        has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
        has_non_ascii = has_non_ascii || static_cast<unsigned char>(c) >= 0x80;
    }
    // Validity is checked only when some byte is 0x80 or above, since bytes all below 0x80 are
    // always valid UTF-8.
    bool const repair = has_non_ascii && !platform::is_valid_utf8(input);
    // This path allocates nothing. Otherwise the result points into storage, so the caller must
    // keep storage alive for as long as it uses the returned view.
    if (!has_tab_or_newline && !repair)
        return input;
    std::string cleaned;
    if (has_tab_or_newline) {
        cleaned.reserve(input.size());
        for (char c : input)
            if (!is_tab_or_newline(c))
                cleaned += c;
    } else {
        cleaned.assign(input);
    }
    if (repair) {
        storage.clear();
        platform::append_utf8_with_replacement(storage, cleaned);
    } else {
        storage = std::move(cleaned);
    }
    return storage;
}

// One value per parser state. Each turn of parse_url's loop runs exactly one state on the byte at
// p, or on eof.
enum class State : std::uint8_t {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Wraps a message in an unexpected, so that every failure path in parse_url is a single return.
std::unexpected<std::string> fail(std::string_view why) { return std::unexpected(std::string(why)); }

}  // namespace

// Without a base, only absolute input succeeds. With a base, a relative reference is resolved
// against the base's offsets, and the base itself is only read.
std::expected<Url, std::string> parse_url(std::string_view raw_input, Url const* base)
{
    // Offsets in a Url are 32-bit, and percent-encoding can triple the length.
    if (raw_input.size() > (std::size_t{1} << 30))
        return fail("invalid URL: too long");
    std::string storage;
    // input may view storage, so storage stays in scope for the whole parse.
    std::string_view const input = preprocess(raw_input, storage);

    // Reused between calls on the same thread so that a parse mostly allocates only the result.
    thread_local Record url;
    thread_local std::string buffer;
    // Both objects are shared by every call on the thread, so they must be emptied before any
    // state reads them.
    url.clear();
    buffer.clear();

    State state = State::scheme_start;
    // at_sign_seen and password_token_seen persist across every '@' in one authority.
    // inside_brackets stops an IPv6 literal's ':' from being taken as the port separator.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    std::ptrdiff_t const n = static_cast<std::ptrdiff_t>(input.size());
    std::ptrdiff_t start = 0;  // where the authority or host text being collected begins

    // Returns eof for any position before 0 or at or past n, so states may peek one byte ahead
    // without bounds checks.
    auto char_at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
    };
    // Clamps i to n, so the view is empty at or past the end.
    auto rest = [&](std::ptrdiff_t i) { return input.substr(static_cast<std::size_t>(std::min(i, n))); };

    // A state writes --p to hand the same byte to the next state, ++p to skip one extra byte, and
    // p = -1 to restart. eof arrives at p == n, and a state that steps back on eof passes it to
    // its successor on the next turn.
    for (std::ptrdiff_t p = 0;; ++p) {
        int const c = char_at(p);
        switch (state) {
        case State::scheme_start:
            if (c != eof && platform::is_ascii_alpha(static_cast<char>(c))) {
                buffer += platform::ascii_lower(static_cast<char>(c));
                state = State::scheme;
            } else {
                state = State::no_scheme;
                --p;
            }
            break;

        case State::scheme:
            // Scheme characters are lowercased as they are collected, so "HTTP:" yields "http".
            if (c != eof && (platform::is_ascii_alphanumeric(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
                buffer += platform::ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                url.scheme = buffer;
                url.kind = UrlAccess::kind_of(url.scheme);
                buffer.clear();
                if (url.kind == SchemeKind::file) {
                    state = State::file;
                } else if (url.special() && base != nullptr && UrlAccess::base_scheme(*base) == url.scheme) {
                    state = State::special_relative_or_authority;
                } else if (url.special()) {
                    state = State::special_authority_slashes;
                } else if (char_at(p + 1) == '/') {
                    state = State::path_or_authority;
                    ++p;
                } else {
                    url.opaque_path = true;
                    state = State::opaque_path;
                }
            } else {
                // Reached by a non-scheme byte or by eof before any ':', as in "ab/c" or "abc", so
                // the whole input is read again as a reference with no scheme.
                buffer.clear();
                state = State::no_scheme;
                p = -1;  // start over from the first code point
            }
            break;

        case State::no_scheme:
            // An opaque base such as "mailto:x" can only take a fragment-only reference, for
            // example "#f".
            if (base == nullptr || (UrlAccess::base_opaque(*base) && c != '#'))
                return fail(base == nullptr ? "invalid URL: missing scheme"
                                            : "invalid URL: relative reference to a base that cannot have one");
            // The result keeps the base's scheme, opaque path and query, and replaces only the
            // fragment.
            if (UrlAccess::base_opaque(*base) && c == '#') {
                url.scheme.assign(UrlAccess::base_scheme(*base));
                url.kind = UrlAccess::base_kind(*base);
                url.path.assign(UrlAccess::base_path(*base));
                url.opaque_path = true;
                UrlAccess::copy_query(url, *base);
                url.has_fragment = true;
                state = State::fragment;
            } else if (UrlAccess::base_kind(*base) != SchemeKind::file) {
                state = State::relative;
                --p;
            } else {
                state = State::file;
                --p;
            }
            break;

        case State::special_relative_or_authority:
            if (c == '/' && char_at(p + 1) == '/') {
                state = State::special_authority_ignore_slashes;
                ++p;
            } else {
                state = State::relative;
                --p;
            }
            break;

        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
                start = p + 1;
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::relative:
            // This state is only reached from no_scheme or special_relative_or_authority, and both
            // have checked that base is non-null.
            url.scheme.assign(UrlAccess::base_scheme(*base));
            url.kind = UrlAccess::base_kind(*base);
            if (c == '/') {
                state = State::relative_slash;
            } else if (url.special() && c == '\\') {
                state = State::relative_slash;
            } else {
                // For '?', '#' or eof the base's authority and path carry over. At eof the base's
                // query is kept too, so the empty string resolves to the base without its
                // fragment.
                UrlAccess::copy_authority(url, *base);
                url.path.assign(UrlAccess::base_path(*base));
                UrlAccess::copy_query(url, *base);
                if (c == '?') {
                    url.has_query = true;
                    url.query.clear();
                    state = State::query;
                } else if (c == '#') {
                    url.has_fragment = true;
                    state = State::fragment;
                } else if (c != eof) {
                    url.has_query = false;
                    url.query.clear();
                    // Drops the base's last segment before reading the new one: with base path
                    // "/a/b" and input "c", the path becomes "/a" and then "/a/c".
                    url.shorten_path();
                    state = State::path;
                    --p;
                }
            }
            break;

        case State::relative_slash:
            if (url.special() && (c == '/' || c == '\\')) {
                state = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state = State::authority;
                start = p + 1;
            } else {
                // For input "/x", the base's host is kept but not its path: the path state starts
                // from empty and gives "/x".
                UrlAccess::copy_authority(url, *base);
                state = State::path;
                --p;
            }
            break;

        case State::special_authority_slashes:
            if (c == '/' && char_at(p + 1) == '/') {
                state = State::special_authority_ignore_slashes;
                ++p;
            } else {
                state = State::special_authority_ignore_slashes;
                --p;
            }
            break;

        case State::special_authority_ignore_slashes:
            // Skips any run of '/' and '\\'; start then marks the first byte of the authority.
            if (c != '/' && c != '\\') {
                state = State::authority;
                start = p;
                --p;
            }
            break;

        case State::authority:
            if (c == '@') {
                std::string_view const credentials = input.substr(static_cast<std::size_t>(start),
                                                                  static_cast<std::size_t>(p - start));
                // Each '@' before the last becomes part of the credentials: "a@b@h" gives the
                // username "a%40b" and the host "h".
                if (at_sign_seen)
                    (password_token_seen ? url.password : url.username) += "%40";
                at_sign_seen = true;
                for (char byte : credentials) {
                    // Only the first ':' splits the username from the password; later colons are
                    // encoded into the password.
                    if (byte == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username,
                                   static_cast<unsigned char>(byte), EncodeSet::userinfo);
                }
                start = p + 1;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                if (at_sign_seen && p == start)
                    return fail("invalid URL: credentials without a host");
                // The whole authority has been scanned, so the loop rewinds to the byte after the
                // last '@' and the host state rescans it from start.
                p = start - 1;
                state = State::host;
            }
            break;

        case State::host:
            if (c == ':' && !inside_brackets) {
                if (p == start)
                    return fail("invalid URL: missing host");
                url.has_host = true;
                url.host.clear();
                auto const host = input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(p - start));
                if (auto ok = detail::parse_host(host, url.special(), url.host); !ok)
                    return fail(ok.error());
                state = State::port;
                start = p + 1;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                if (url.special() && p == start)
                    return fail("invalid URL: missing host");
                url.has_host = true;
                url.host.clear();
                auto const host = input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(p - start));
                if (auto ok = detail::parse_host(host, url.special(), url.host); !ok)
                    return fail(ok.error());
                state = State::path_start;
                --p;
            } else {
                if (c == '[')
                    inside_brackets = true;
                else if (c == ']')
                    inside_brackets = false;
            }
            break;

        case State::port:
            if (c != eof && platform::is_ascii_digit(static_cast<char>(c))) {
                // Digits are checked as they come; leading zeros are fine ("http://h:0080").
                std::uint32_t const value = (p == start ? 0u : url.port * 10u) + static_cast<unsigned>(c - '0');
                if (value > 65535)
                    return fail("invalid port: out of range");
                url.port = static_cast<std::uint16_t>(value);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                if (p != start) {
                    url.has_port = static_cast<int>(url.port) != UrlAccess::default_port(url.kind);
                    if (!url.has_port)
                        url.port = 0;
                }
                state = State::path_start;
                --p;
            } else {
                return fail("invalid port");
            }
            break;

        case State::file:
            // Every path through here gives a file URL with an empty host, which a file base's
            // host or a later host state may replace.
            url.scheme = "file";
            url.kind = SchemeKind::file;
            url.has_host = true;
            url.host.clear();
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else if (base != nullptr && UrlAccess::base_kind(*base) == SchemeKind::file) {
                UrlAccess::copy_host(url, *base);
                url.path.assign(UrlAccess::base_path(*base));
                UrlAccess::copy_query(url, *base);
                if (c == '?') {
                    url.has_query = true;
                    url.query.clear();
                    state = State::query;
                } else if (c == '#') {
                    url.has_fragment = true;
                    state = State::fragment;
                } else if (c != eof) {
                    url.has_query = false;
                    url.query.clear();
                    // A relative "x" drops the base's last segment; a reference that starts with a
                    // drive letter, such as "D:/y", discards the base path entirely.
                    if (!starts_with_windows_drive_letter(rest(p)))
                        url.shorten_path();
                    else
                        url.path.clear();
                    state = State::path;
                    --p;
                }
            } else {
                // With no file base, "file:x" yields the path "/x".
                state = State::path;
                --p;
            }
            break;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
                start = p + 1;
            } else {
                if (base != nullptr && UrlAccess::base_kind(*base) == SchemeKind::file) {
                    UrlAccess::copy_host(url, *base);
                    std::string_view const first = UrlAccess::base_first_segment(*base);
                    if (!starts_with_windows_drive_letter(rest(p)) && first.size() == 2 &&
                        platform::is_ascii_alpha(first[0]) && first[1] == ':') {
                        url.path += '/';
                        url.path += first;
                    }
                }
                state = State::path;
                --p;
            }
            break;

        case State::file_host:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                auto const host = input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(p - start));
                // The terminator is stepped back over, so whichever state comes next reads it
                // again.
                --p;
                // The path state then sees the terminator with "C:" or "C|" in its buffer and
                // writes "/C:" as the first segment.
                if (is_windows_drive_letter(host)) {
                    // Windows drive letter quirk: "file://C:/x" is a path, not a host. The
                    // letter carries over into the path state's buffer.
                    buffer.assign(host);
                    state = State::path;
                } else if (host.empty()) {
                    url.has_host = true;
                    url.host.clear();
                    state = State::path_start;
                } else {
                    url.host.clear();
                    if (auto ok = detail::parse_host(host, true, url.host); !ok)
                        return fail(ok.error());
                    if (url.host == "localhost")
                        url.host.clear();
                    url.has_host = true;
                    state = State::path_start;
                }
            }
            break;

        case State::path_start:
            // For a special URL, a leading '/' or '\\' is consumed; any other byte is read again
            // as the start of the first segment.
            if (url.special()) {
                state = State::path;
                if (c != '/' && c != '\\')
                    --p;
            } else if (c == '?') {
                url.has_query = true;
                state = State::query;
            } else if (c == '#') {
                url.has_fragment = true;
                state = State::fragment;
            } else if (c != eof) {
                state = State::path;
                if (c != '/')
                    --p;
            }
            break;

        case State::path:
            if (c == eof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                bool const slash = c == '/' || (url.special() && c == '\\');
                // For example, "/a/b/.." ends with the path "/a/", because a ".." at eof, '?' or
                // '#' leaves a trailing '/'. In "/a/b/../c" the '/' after ".." is itself the
                // separator, so the result is "/a/c".
                if (is_double_dot(buffer)) {
                    url.shorten_path();
                    if (!slash)
                        url.path += '/';
                } else if (is_single_dot(buffer)) {
                    if (!slash)
                        url.path += '/';
                } else {
                    // Only the first segment of a file path is normalised, so "C|" becomes "C:"
                    // there and nowhere else.
                    if (url.kind == SchemeKind::file && url.path.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    url.path += '/';
                    url.path += buffer;
                }
                buffer.clear();
                if (c == '?') {
                    url.has_query = true;
                    state = State::query;
                } else if (c == '#') {
                    url.has_fragment = true;
                    state = State::fragment;
                }
            } else {
                // The rest of the segment in one go.
                std::ptrdiff_t end = p;
                while (end < n) {
                    char const next = input[static_cast<std::size_t>(end)];
                    if (next == '/' || next == '?' || next == '#' || (next == '\\' && url.special()))
                        break;
                    ++end;
                }
                // The whole run up to the next terminator is encoded in one call. Setting p to end
                // - 1 lets the next turn read that terminator.
                append_encoded(buffer, input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                               EncodeSet::path);
                p = end - 1;
            }
            break;

        case State::opaque_path:
            if (c == '?') {
                url.has_query = true;
                state = State::query;
            } else if (c == '#') {
                url.has_fragment = true;
                state = State::fragment;
            } else if (c == ' ') {
                // A space right before "?" or "#" is encoded, so that the href does not end in a
                // space that a later reparse (after the query or fragment is dropped) would strip.
                int const next = char_at(p + 1);
                // A space anywhere else stays literal. Only spaces are treated this way; other
                // bytes go through the C0 control encode set.
                if (next == '?' || next == '#')
                    url.path += "%20";
                else
                    url.path += ' ';
            } else if (c != eof) {
                append_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::c0_control);
            }
            break;

        case State::query:
            if (c == '#') {
                url.has_fragment = true;
                state = State::fragment;
            } else if (c != eof) {
                // Everything up to '#' or the end belongs to the query. It is encoded in one call,
                // with a different encode set for special schemes.
                std::size_t const hash = input.find('#', static_cast<std::size_t>(p));
                std::size_t const end = hash == std::string_view::npos ? input.size() : hash;
                append_encoded(url.query, input.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)),
                               url.special() ? EncodeSet::special_query : EncodeSet::query);
                p = static_cast<std::ptrdiff_t>(end) - 1;
            }
            break;

        case State::fragment:
            if (c != eof) {
                // No byte ends a fragment, so the whole rest of the input is taken at once and p
                // jumps to the last byte.
                append_encoded(url.fragment, input.substr(static_cast<std::size_t>(p)), EncodeSet::fragment);
                p = n - 1;
            }
            break;
        }
        // Stops once the state just run leaves p at or past n. A state that steps back from eof
        // gets one more turn with eof.
        if (p >= n)
            break;
    }
    // build copies the record's strings out, so the thread_local record can be reused by the next
    // call.
    return UrlAccess::build(url);
}

Url UrlAccess::build(Record const& r)
{
    Url out;
    std::string& h = out.m_href;
    // The extra 16 bytes cover "://", ':', '@', a port separator with up to five digits, a "/."
    // prefix, '?' and '#'.
    h.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.host.size() + r.path.size() +
              r.query.size() + r.fragment.size() + 16);
    h += r.scheme;
    out.m_scheme_end = static_cast<std::uint32_t>(h.size());
    h += ':';
    if (r.has_host) {
        h += "//";
        if (!r.username.empty() || !r.password.empty()) {
            h += r.username;
            out.m_username_end = static_cast<std::uint32_t>(h.size());
            if (!r.password.empty()) {
                h += ':';
                h += r.password;
            }
            h += '@';
        } else {
            // With no credentials, m_username_end equals m_host_start, which is how password_view
            // finds no password.
            out.m_username_end = static_cast<std::uint32_t>(h.size());
        }
        out.m_host_start = static_cast<std::uint32_t>(h.size());
        h += r.host;
        out.m_host_end = static_cast<std::uint32_t>(h.size());
        if (r.has_port) {
            // Five digits are enough for any port up to 65535.
            char digits[5];
            auto const result = std::to_chars(digits, digits + 5, r.port);
            h += ':';
            h.append(digits, result.ptr);
        }
    } else {
        // All three offsets collapse onto the position after ':', so the host and credential
        // getters return empty views.
        out.m_username_end = out.m_host_start = out.m_host_end = static_cast<std::uint32_t>(h.size());
        // Without "/.", a path starting with an empty segment would read back as a host.
        if (!r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/')
            h += "/.";
    }
    out.m_path_start = static_cast<std::uint32_t>(h.size());
    h += r.path;
    if (r.has_query) {
        out.m_query_start = static_cast<std::uint32_t>(h.size());
        h += '?';
        h += r.query;
    }
    if (r.has_fragment) {
        out.m_fragment_start = static_cast<std::uint32_t>(h.size());
        h += '#';
        h += r.fragment;
    }
    // These flags are stored beside the offsets because the href alone cannot tell an empty host,
    // port or query from a missing one.
    out.m_port = r.port;
    out.m_has_port = r.has_port;
    out.m_has_host = r.has_host;
    out.m_opaque_path = r.opaque_path;
    out.m_scheme_kind = r.kind;
    return out;
}

// ---- getters ---------------------------------------------------------------------------------

std::uint32_t Url::path_end() const noexcept
{
    // The path ends at the first of '?', '#' or the end of the href.
    if (m_query_start != npos)
        return m_query_start;
    if (m_fragment_start != npos)
        return m_fragment_start;
    return static_cast<std::uint32_t>(m_href.size());
}

std::string_view Url::username_view() const noexcept
{
    // Adding 3 skips the "://" that build writes after the scheme whenever there is a host.
    return m_has_host ? view(m_scheme_end + 3, m_username_end) : std::string_view();
}

std::string_view Url::password_view() const noexcept
{
    // A password exists only if a ':' follows the username before the host. The view stops one
    // byte short of the host so that the '@' is left out.
    if (m_has_host && m_username_end < m_host_start && m_href[m_username_end] == ':')
        return view(m_username_end + 1, m_host_start - 1);
    return {};
}

// protocol keeps the trailing ':', but scheme does not, as in "http:" and "http".
std::string Url::protocol() const { return std::string(view(0, m_scheme_end + 1)); }
std::string Url::scheme() const { return std::string(view(0, m_scheme_end)); }
std::string Url::username() const { return std::string(username_view()); }
std::string Url::password() const { return std::string(password_view()); }
std::string Url::hostname() const { return std::string(view(m_host_start, m_host_end)); }

std::string Url::host() const
{
    // When there is a port, build writes it right before the path, so the view up to m_path_start
    // includes ":port".
    return std::string(view(m_host_start, m_has_port ? m_path_start : m_host_end));
}

std::string Url::port() const
{
    // Adding 1 skips the ':' between the host and the port digits.
    return m_has_port ? std::string(view(m_host_end + 1, m_path_start)) : std::string();
}

std::string Url::pathname() const { return std::string(view(m_path_start, path_end())); }

std::string Url::search() const
{
    if (m_query_start == npos)
        return {};
    std::uint32_t const end = m_fragment_start != npos ? m_fragment_start : static_cast<std::uint32_t>(m_href.size());
    // A query of just "?" gives the empty string here, while query() below returns an empty but
    // present value.
    return end - m_query_start > 1 ? std::string(view(m_query_start, end)) : std::string();
}

std::string Url::hash() const
{
    // Likewise, a bare "#" yields "" here, while fragment() returns an empty value.
    if (m_fragment_start == npos || m_href.size() - m_fragment_start <= 1)
        return {};
    return std::string(view(m_fragment_start, static_cast<std::uint32_t>(m_href.size())));
}

std::optional<std::string> Url::query() const
{
    if (m_query_start == npos)
        return std::nullopt;
    std::uint32_t const end = m_fragment_start != npos ? m_fragment_start : static_cast<std::uint32_t>(m_href.size());
    return std::string(view(m_query_start + 1, end));
}

std::optional<std::string> Url::fragment() const
{
    if (m_fragment_start == npos)
        return std::nullopt;
    return std::string(view(m_fragment_start + 1, static_cast<std::uint32_t>(m_href.size())));
}

std::optional<std::uint16_t> Url::port_number() const noexcept
{
    return m_has_port ? std::optional<std::uint16_t>(m_port) : std::nullopt;
}

std::string Url::origin() const
{
    switch (m_scheme_kind) {
    case SchemeKind::http:
    case SchemeKind::https:
    case SchemeKind::ws:
    case SchemeKind::wss:
    case SchemeKind::ftp:
        return std::string(view(0, m_scheme_end)) + "://" + host();
    case SchemeKind::file:
        return "null";
    case SchemeKind::other:
        break;
    }
    // A blob: URL has the origin of the URL it wraps, when that is an http(s) URL.
    if (view(0, m_scheme_end) == "blob") {
        // The blob's path is parsed as an absolute URL with no base. Any failure, or any scheme
        // other than http or https, falls through to "null".
        auto const inner = parse_url(view(m_path_start, path_end()));
        if (inner && (inner->m_scheme_kind == SchemeKind::http || inner->m_scheme_kind == SchemeKind::https))
            return inner->origin();
    }
    return "null";
}

}  // namespace quillmont::url
