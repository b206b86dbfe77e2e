#include "tabs/tab_target.h"

#include "main/shared/address_rules.h"

namespace quillmont::tabs {

std::optional<url::Url> parse_tab_target(std::string_view text)
{
    if (!text.empty() && text.front() == '/')
        return portal_url_for_path(text);
    // Checked before parsing, so an overlong text costs nothing.
    if (text.size() > kMaxTargetBytes)
        return std::nullopt;
    auto address = url::parse_url(text);
    if (!address || !is_web_url(*address) || !address->username().empty() || !address->password().empty())
        return std::nullopt;
    return std::move(*address);
}

}  // namespace quillmont::tabs
