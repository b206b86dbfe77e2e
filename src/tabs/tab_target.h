// Which addresses a tab may show.
#pragma once

#include "platform/url/url.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::tabs {

// The longest web address a tab takes, in bytes.
inline constexpr std::size_t kMaxTargetBytes = 4000;

// A text beginning with "/" is a portal path, resolved on the portal origin; anything else must
// be an absolute http(s) address outside the program's own hosts, without user name or password,
// at most 4000 bytes long. None for anything else.
std::optional<url::Url> parse_tab_target(std::string_view text);

// A page a tab is to show, decided once: the address its view loads, and the text the tab keeps
// of it (its `url`, saved with the strip, from which a new tab also takes its kind).
struct TabTarget {
    url::Url address;
    std::string text;
};

// The edge for a target text: parse_tab_target's address, the text kept exactly as given.
std::optional<TabTarget> read_tab_target(std::string_view text);

// The target for an address parsed where it came in, decided on that parse alone. A portal page
// (https on the portal origin) is kept as its path, query and fragment (portal_url_parts), at most
// 2000 bytes as any portal path, and loads as that page without a user name or password; a web
// address is taken as parse_tab_target takes one and kept as its full text. None for anything else.
// The kept path is never read again to decide: "//host/x", a portal page's path, reads as a host.
std::optional<TabTarget> tab_target_for(url::Url const& address);

}  // namespace quillmont::tabs
