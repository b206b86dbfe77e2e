// Which addresses a tab may show.
#pragma once

#include "platform/url/url.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace quillmont::tabs {

// The longest web address a tab takes, in bytes.
inline constexpr std::size_t kMaxTargetBytes = 4000;

// A text beginning with "/" is a portal path, resolved on the portal origin; anything else must
// be an absolute http(s) address outside the program's own hosts, without user name or password,
// at most 4000 bytes long. None for anything else.
std::optional<url::Url> parse_tab_target(std::string_view text);

}  // namespace quillmont::tabs
