// The access rules: the first gate a page's command call passes, before the command checks its
// caller itself. Each of the program's commands has one rule naming the kind of page that may
// call it (a built-in page of the internal origin, or a page matching a URL pattern) and the
// windows or views it may come from. The rules are data (capabilities/*.json), read once at
// start; a rule that does not compile is a broken build and ends the process.
#pragma once

#include "main/capabilities.h"
#include "platform/app/command_call.h"
#include "platform/url/url.h"

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont {

// A label pattern: "*" stands for any run of characters, "?" for one; everything else matches
// itself, byte for byte.
class GlobPattern {
public:
    [[nodiscard]] static std::expected<GlobPattern, std::string> compile(std::string_view text);
    bool matches(std::string_view label) const;
    std::string const& text() const { return m_text; }

private:
    explicit GlobPattern(std::string text) : m_text(std::move(text)) { }
    std::string m_text;
};

// The part of the URL Pattern standard (https://urlpattern.spec.whatwg.org/) that the rules use:
// a constructor text "scheme://hostname[:port]/path", where the pathname may end in "*" (any
// rest). Username, password, search and hash are not given and so match anything. The port is
// compared with the address's port as the URL standard serialises it, so "" matches only an
// address without a port other than the default one.
struct UrlPattern {
    std::string protocol;
    std::string hostname;
    std::string port;
    std::string pathname;     // the literal part
    bool pathname_wildcard { false };  // followed by any rest

    bool matches(url::Url const& address) const;
};

[[nodiscard]] std::expected<UrlPattern, std::string> compile_url_pattern(std::string_view constructor_text);
// "https://" + the portal's host + "/*".
[[nodiscard]] std::expected<UrlPattern, std::string> portal_url_pattern();

struct AccessRule {
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    std::optional<UrlPattern> remote;  // none: built-in pages of the internal origin only
};

// Keyed by command name; one rule per command.
using AccessTable = std::map<std::string, AccessRule, std::less<>>;

// Reads capability files: {"identifier", "context": "local" | "remote", "rules": [{"commands",
// "windows", "webviews"}]}, where "remote" means pages of the portal.
[[nodiscard]] std::expected<AccessTable, std::string> read_access_rules(std::span<CapabilityFile const> files);

// None when the rules admit the call, else the call layer's not-allowed text naming the command.
std::optional<std::string> admit_call(AccessTable const& table, std::string_view command, platform::CallerView const& caller);

}  // namespace quillmont
