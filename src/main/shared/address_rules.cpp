/*
 * Classifies addresses for the program: the portal origin, the internal host of built-in pages,
 * local hosts, web addresses and sign-in hosts, with every host compared lower-cased and without
 * trailing dots. A path from outside becomes a portal URL only through portal_url_for_path, and
 * opens_sign_in_page repeats that check across layers of percent-decoding. next_character reads
 * UTF-8 one character at a time, and both the path check and clip_text step through text with it.
 * open_outside hands only tel, http, https and mailto addresses on.
 */
#include "main/shared/address_rules.h"

#include "platform/desktop/open_external.h"
#include "platform/log.h"

#include "build_settings.h"

#include <array>

namespace quillmont {

namespace {

// The framework's own page scheme. The stand-in serves built-in pages over http on the internal
// host only, so no page ever has this scheme; it is kept so that the rule reads the same on
// every platform.
constexpr std::string_view kInternalScheme = "quillmont-app";

// Lowers ASCII letters only, so bytes of multi-byte characters pass through unchanged and the
// result does not depend on the locale.
std::string ascii_lower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::array<std::string, 2> const& sign_in_hosts()
{
    // Built once: the list splits at its first ';'; with none the second host is empty, and any
    // later ';' stays in the second entry.
    static std::array<std::string, 2> const hosts = [] {
        std::string_view const list = build::kSignInHosts;
        auto const split = list.find(';');
        return std::array<std::string, 2> { std::string(list.substr(0, split)),
            split == std::string_view::npos ? std::string() : std::string(list.substr(split + 1)) };
    }();
    return hosts;
}

}  // namespace

// Precondition: at < text.size(). Example: bytes C3 A9 give length 2, code 0xC3 & 0x1F = 0x03,
// then (0x03 << 6) | 0x29 = 0xE9, answered as { U+00E9, 2 }.
std::pair<char32_t, std::size_t> next_character(std::string_view text, std::size_t at)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    if (lead < 0x80)
        return { lead, 1 };
    // Leads C0, C1, F5 and above, and stray continuation bytes keep length 0 and become one U+FFFD
    // byte.
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || at + length > text.size())
        return { U'\uFFFD', 1 };
    char32_t code = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return { U'\uFFFD', 1 };
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong three- and four-byte forms, values past U+10FFFF and surrogate halves answer length
    // 1, so the caller resumes at the next byte.
    bool const overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return { U'\uFFFD', 1 };
    return { code, length };
}

// True means refuse: the path is no acceptable portal path, its pathname is /auth or below it in
// any letter case, or it still changes after the last decoding. Each round decodes the resolved
// pathname and checks the result again.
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
        auto const pathname = ascii_lower(address->pathname());
        if (pathname == "/auth" || pathname.starts_with("/auth/"))
            return true;
        auto decoded = url::percent_decode(address->pathname());
        // Decoding that changes nothing, whether against the given text or the parser's pathname,
        // ends with the path accepted.
        if (decoded == text || decoded == address->pathname())
            return false;
        text = std::move(decoded);
    }
    // Five rounds (0 to kDecodings) that all changed the text end refused.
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

// Example: "Example.COM." and "example.com" both give "example.com".
std::string host_key(std::string_view host)
{
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    return ascii_lower(std::string(host));
}

bool is_internal_url(url::Url const& address)
{
    static std::string const internal = host_key(build::kInternalHost);
    // The internal host matches on its name alone, whatever the scheme or port.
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
    // An empty name is never local; any subdomain of localhost counts.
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
    // A second character '/' or '\' would let the text name a host of its own, so it is refused.
    if (path.size() >= 2 && (path[1] == '/' || path[1] == '\\'))
        return std::nullopt;
    if (path.size() > 2000)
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
    // The resolved address must still have the portal origin.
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
    // Any other scheme is dropped without a word.
    if (scheme == "tel" || scheme == "http" || scheme == "https" || scheme == "mailto")
        opener(address.href());
}

bool is_control(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// Keeps at most `count` characters, dropping control characters without counting them. Example:
// "a\tbé" with count 3 gives "abé".
std::string clip_text(std::string_view text, std::size_t count)
{
    std::string kept;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size() && characters < count;) {
        auto const [code, length] = next_character(text, at);
        if (!is_control(code)) {
            // A stray byte is kept as U+FFFD so the result is always UTF-8.
            kept.append(length == 1 && code == U'\uFFFD' ? std::string_view("\xEF\xBF\xBD") : text.substr(at, length));
            ++characters;
        }
        at += length;
    }
    return kept;
}

}  // namespace quillmont
