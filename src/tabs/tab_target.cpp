#include "tabs/tab_target.h"

#include "shared/address_rules.h"
#include "tabs/tabs.h"

namespace quillmont::tabs {

std::optional<url::Url> parse_tab_target(std::string_view text)
{
    if (!text.empty() && text.front() == '/')
        return shared::portal_url_for_path(text);
    // Checked before parsing, so an overlong text costs nothing.
    if (text.size() > kMaxTargetBytes)
        return std::nullopt;
    auto address = url::parse_url(text);
    if (!address || !shared::is_web_url(*address) || !address->username().empty() || !address->password().empty())
        return std::nullopt;
    return std::move(*address);
}

std::optional<TabTarget> read_tab_target(std::string_view text)
{
    auto address = parse_tab_target(text);
    if (!address)
        return std::nullopt;
    return TabTarget { std::move(*address), std::string(text) };
}

std::optional<TabTarget> tab_target_for(url::Url const& address)
{
    if (address.scheme() == "https" && shared::is_portal_url(address)) {
        auto parts = portal_url_parts(address);
        if (parts.size() > shared::kMaxPortalPathBytes)
            return std::nullopt;
        if (address.username().empty() && address.password().empty())
            return TabTarget { address, std::move(parts) };
        // A parsed address cannot lose its user name: the page is written out again whole on the
        // portal's origin, which parses back to the same path, query and fragment.
        auto bare = url::parse_url(shared::portal_origin() + parts);
        if (!bare || portal_url_parts(*bare) != parts)
            return std::nullopt;
        return TabTarget { std::move(*bare), std::move(parts) };
    }
    if (!shared::is_web_url(address) || !address.username().empty() || !address.password().empty()
        || address.href().size() > kMaxTargetBytes)
        return std::nullopt;
    return TabTarget { address, address.href() };
}

}  // namespace quillmont::tabs
