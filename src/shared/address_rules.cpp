#include "shared/address_rules.h"

#include "platform/ascii.h"
#include "platform/desktop/open_external.h"
#include "platform/log.h"
#include "platform/unicode_fold.h"
#include "platform/utf8.h"
#include "shared/white_space.h"

#include "build_settings.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quillmont::shared {

namespace {

// The framework's own page scheme. The stand-in serves built-in pages over http on the internal
// host only, so no page ever has this scheme; it is kept so that the rule reads the same on
// every platform.
constexpr std::string_view kInternalScheme = "quillmont-app";

std::array<std::string, 2> const& sign_in_hosts()
{
    static std::array<std::string, 2> const hosts = [] {
        std::string_view const list = build::kSignInHosts;
        auto const split = list.find(';');
        return std::array<std::string, 2> { std::string(list.substr(0, split)),
            split == std::string_view::npos ? std::string() : std::string(list.substr(split + 1)) };
    }();
    return hosts;
}

// A path segment as a lenient server routes it: without its ";" parameters (a servlet
// container drops them) and without trailing dots and blanks (Windows drops them from names).
// "." and ".." stay, so that the next read still resolves them.
std::string_view routed_segment(std::string_view segment)
{
    segment = segment.substr(0, segment.find(';'));
    if (segment == "." || segment == "..")
        return segment;
    for (;;) {
        if (segment.ends_with('.'))
            segment.remove_suffix(1);
        else if (auto const blank = trailing_white_space_length(segment))
            segment.remove_suffix(blank);
        else
            return segment;
    }
}

// A decoded path ("/a/b") as such a server may read it: compatibility forms and case folded
// (fullwidth letters, a soft hyphen inside a word), then each segment as routed_segment has it.
// None when the text cannot be folded.
std::optional<std::string> routed_path(std::string_view decoded)
{
    auto const folded = platform::compatibility_fold(decoded);
    if (!folded)
        return std::nullopt;
    std::string out;
    std::string_view rest = *folded;
    for (;;) {
        auto const slash = rest.find('/');
        out += routed_segment(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            return out;
        out += '/';
        rest.remove_prefix(slash + 1);
    }
}

std::string_view first_segment(std::string_view path)
{
    if (path.starts_with('/'))
        path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

// 1 for a "." segment, 2 for "..", 0 otherwise; a dot may be written "%2e", as the URL standard
// reads it, since the next decoding makes a dot of it.
int dot_segment(std::string_view segment)
{
    int dots = 0;
    while (!segment.empty()) {
        if (segment.front() == '.')
            segment.remove_prefix(1);
        else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' && platform::ascii_lower(segment[2]) == 'e')
            segment.remove_prefix(3);
        else
            return 0;
        if (++dots > 2)
            return 0;
    }
    return dots;
}

// The first segment of `path` for a server that merges runs of "/" (and takes "\" for "/")
// before it resolves dot segments: "//auth" and "/x//../auth" are "/auth" there, whereas the
// URL standard keeps the empty segments.
std::string_view merged_first_segment(std::string_view path)
{
    std::vector<std::string_view> kept;
    for (std::size_t from = 0; from <= path.size();) {
        auto end = path.find_first_of("/\\", from);
        if (end == std::string_view::npos)
            end = path.size();
        auto const segment = path.substr(from, end - from);
        from = end + 1;
        if (segment.empty())
            continue;
        if (auto const dots = dot_segment(segment); dots == 2 && !kept.empty())
            kept.pop_back();
        else if (dots == 0)
            kept.push_back(segment);
    }
    return kept.empty() ? std::string_view() : kept.front();
}

// "%u0061": an escape some servers read as the character it numbers.
bool holds_u_escape(std::string_view text)
{
    for (auto at = text.find('%'); at != std::string_view::npos && at + 6 <= text.size(); at = text.find('%', at + 1)) {
        auto const digits = text.substr(at + 2, 4);
        if (platform::ascii_lower(text[at + 1]) == 'u' && std::ranges::all_of(digits, platform::is_ascii_hex_digit))
            return true;
    }
    return false;
}

}  // namespace

std::pair<char32_t, std::size_t> next_character(std::string_view text, std::size_t at)
{
    auto const sequence = platform::decode_utf8(text, at);
    return { sequence.code, sequence.valid ? sequence.length : 1 };
}

bool opens_sign_in_page(std::string_view path)
{
    // Enough for any path a person or the portal writes; more layers of escapes than this are
    // refused rather than followed.
    constexpr int kDecodings = 4;
    std::string text(path);
    for (int round = 0; round <= kDecodings; ++round) {
        auto const address = portal_url_for_path(text);
        if (!address)
            return true;
        // "%u" escapes, and overlong forms of a character ("%c0%af" for "/"), are read by some
        // servers as what they spell and by others not at all; no portal path needs either.
        auto const pathname = address->pathname();
        if (holds_u_escape(pathname))
            return true;
        auto const decoded = url::percent_decode(pathname);
        if (!platform::is_valid_utf8(decoded))
            return true;
        auto const routed = routed_path(decoded);
        if (!routed)
            return true;
        if (first_segment(*routed) == "auth" || merged_first_segment(*routed) == "auth")
            return true;
        if (*routed == text || *routed == address->pathname())
            return false;
        // Read again: what the fold made of the path may hold dot segments or escapes of its own.
        text = std::move(*routed);
    }
    return true;
}

std::string const& portal_origin()
{
    static std::string const origin = std::string("https://") + build::kPortalHost;
    return origin;
}

std::string const& internal_origin()
{
    static std::string const origin = std::string("http://") + build::kInternalHost;
    return origin;
}

bool is_portal_url(url::Url const& address)
{
    return address.origin() == portal_origin();
}

std::string host_key(std::string_view host)
{
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    return platform::ascii_lowercase(host);
}

bool is_internal_url(url::Url const& address)
{
    static std::string const internal = host_key(build::kInternalHost);
    return address.scheme() == kInternalScheme || host_key(address.hostname()) == internal;
}

bool is_builtin_origin(url::Url const& address)
{
    return address.origin() == internal_origin();
}

bool is_local_host(std::string_view host)
{
    static std::string const internal = host_key(build::kInternalHost);
    auto const name = host_key(host);
    return !name.empty() && (name == internal || name == "localhost" || name.ends_with(".localhost"));
}

bool is_web_url(url::Url const& address)
{
    auto const scheme = address.scheme();
    return (scheme == "https" || scheme == "http") && !address.hostname().empty() && !is_internal_url(address);
}

bool is_sign_in_host(url::Url const& address)
{
    auto const host = host_key(address.hostname());
    for (auto const& candidate : sign_in_hosts())
        if (!candidate.empty() && host == host_key(candidate))
            return true;
    return false;
}

std::optional<url::Url> portal_url_for_path(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    if (path.size() >= 2 && (path[1] == '/' || path[1] == '\\'))
        return std::nullopt;
    if (path.size() > kMaxPortalPathBytes)
        return std::nullopt;
    for (std::size_t at = 0; at < path.size();) {
        auto const [code, length] = next_character(path, at);
        if (is_control(code))
            return std::nullopt;
        at += length;
    }
    auto base = url::parse_url(portal_origin());
    if (!base)
        return std::nullopt;
    auto resolved = url::parse_url(path, &*base);
    if (!resolved || !is_portal_url(*resolved))
        return std::nullopt;
    return std::move(*resolved);
}

void open_outside(url::Url const& address)
{
    open_outside(address, [](std::string const& text) {
        // The address itself stays out of the line: it may carry a token.
        if (auto opened = platform::open_external(text); !opened)
            platform::log("an address was not handed to the system: " + opened.error());
    });
}

void open_outside(url::Url const& address, ExternalOpener const& opener)
{
    auto const scheme = address.scheme();
    if (scheme == "tel" || scheme == "http" || scheme == "https" || scheme == "mailto")
        opener(address.href());
}

bool is_control(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

std::string clip_text(std::string_view text, std::size_t count)
{
    std::string kept;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size() && characters < count;) {
        auto const [code, length] = next_character(text, at);
        if (!is_control(code)) {
            // A stray byte is kept as U+FFFD so the result is always UTF-8.
            if (length == 1 && code == platform::kReplacementCharacter)
                platform::append_replacement_character(kept);
            else
                kept.append(text.substr(at, length));
            ++characters;
        }
        at += length;
    }
    return kept;
}

}  // namespace quillmont::shared
