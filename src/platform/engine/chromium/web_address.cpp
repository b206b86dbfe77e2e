/*
 * Splits an address by hand into scheme, host, port and path. The rules are few and fixed:
 * lower-casing, dropping credentials and default ports, and defaulting the path. origin_of builds
 * on the split, and is_web_scheme checks a fixed list.
 */
#include "platform/engine/chromium/web_address.h"

#include "platform/ascii.h"

#include <algorithm>
#include <array>

namespace quillmont::platform::cdp {

AddressParts split_address(std::string_view url)
{
    AddressParts parts;
    auto colon = url.find(':');
    // Without a colon there is no scheme, and every part stays empty.
    if (colon == std::string_view::npos)
        return parts;
    parts.scheme = ascii_lowercase(url.substr(0, colon));
    auto rest = url.substr(colon + 1);
    // Without "//" there is no authority: "mailto:a@b" gives path "a@b" and an empty host.
    if (!rest.starts_with("//")) {
        parts.path = std::string(rest);
        return parts;
    }
    rest.remove_prefix(2);
    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view {} : rest.substr(authority_end);
    // Credentials before the last "@" go, so "u:p@host:8080" leaves "host:8080".
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host keeps its brackets, and only a colon right after "]" starts a port:
    // "[::1]:8080" gives host "[::1]" and port "8080".
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
        if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    parts.host = ascii_lowercase(host);
    parts.trailing_dot = parts.host.ends_with('.');
    while (parts.host.ends_with('.'))
        parts.host.pop_back();
    bool default_port = (parts.scheme == "http" || parts.scheme == "ws") ? port == "80"
        : (parts.scheme == "https" || parts.scheme == "wss")             ? port == "443"
                                                                         : false;
    if (!default_port)
        parts.port = std::string(port);
    auto path_end = rest.find_first_of("?#");
    parts.path = std::string(rest.substr(0, path_end));
    if (parts.path.empty())
        parts.path = "/";
    return parts;
}

std::string origin_of(std::string_view url)
{
    auto parts = split_address(url);
    // No host, as with about: or data:, means no origin.
    if (parts.host.empty())
        return {};
    return parts.scheme + "://" + parts.host + (parts.port.empty() ? "" : ":" + parts.port);
}

bool is_web_scheme(std::string_view scheme)
{
    static constexpr std::array<std::string_view, 10> kLoading { "http", "https", "about", "data", "blob", "javascript",
        "file", "chrome", "chrome-error", "filesystem" };
    return std::find(kLoading.begin(), kLoading.end(), scheme) != kLoading.end();
}

}  // namespace quillmont::platform::cdp
