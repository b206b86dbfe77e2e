// Which addresses a tab may show.
#pragma once

#include "platform/url/url.h"

#include <optional>
#include <string_view>

namespace quillmont::tabs {

// A text beginning with "/" is a portal path, resolved on the portal origin; anything else must
// be an absolute web address without user name or password, at most 4000 bytes long.
std::optional<url::Url> parse_tab_target(std::string_view text);

}  // namespace quillmont::tabs
