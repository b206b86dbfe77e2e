#include "tabs/address_entry.h"

#include "build_settings.h"
#include "shared/address_rules.h"
#include "shared/white_space.h"
#include "tabs/link_routing.h"
#include "tabs/tab_target.h"
#include "tabs/tabs.h"

namespace quillmont::tabs {

std::string search_address(std::string_view words)
{
    std::string address = std::string("https://") + build::kSearchHost + "/search?q=";
    // Whole characters only, and never past what a tab takes: a long search opens cut short
    // rather than not at all.
    for (std::size_t at = 0; at < words.size();) {
        auto const [character, length] = shared::next_character(words, at);
        (void)character;
        auto const encoded = url::form_encode(words.substr(at, length));
        if (address.size() + encoded.size() > kMaxTargetBytes)
            break;
        address += encoded;
        at += length;
    }
    return address;
}

namespace {

// What the person typed, with the one parse of the address it gives.
struct TypedReading {
    Typed typed;
    std::optional<url::Url> address;
};

TypedReading typed_address(TypedKind kind, std::expected<url::Url, std::string> address)
{
    if (!address)
        return {};
    auto text = address->href();
    return { Typed { kind, std::move(text) }, std::move(*address) };
}

TypedReading read_typed(std::string_view text)
{
    auto const typed = shared::trim_white_space(text);
    if (typed.empty() || typed.size() > kMaxTypedBytes)
        return {};
    auto const search = [&] {
        auto address = search_address(typed);
        auto parsed = url::parse_url(address);
        return TypedReading { Typed { TypedKind::Search, std::move(address) },
            parsed ? std::optional(std::move(*parsed)) : std::nullopt };
    };
    if (auto address = url::parse_url(typed); address && (address->scheme() == "http" || address->scheme() == "https") && address->has_host())
        return typed_address(TypedKind::Address, std::move(address));
    if (shared::has_white_space(typed))
        return search();
    auto const before_slash = typed.substr(0, typed.find('/'));
    if (before_slash.empty() || (before_slash.find('.') == std::string_view::npos && !typed.starts_with("localhost")))
        return search();
    auto const host_part = typed.substr(0, typed.find_first_of(":/"));
    std::string const scheme = host_part == "localhost" || typed.starts_with("127.") ? "http" : "https";
    auto address = url::parse_url(scheme + "://" + std::string(typed));
    if (!address)
        return search();
    return typed_address(TypedKind::Address, std::move(address));
}

}  // namespace

Typed read_typed_text(std::string_view text)
{
    return read_typed(text).typed;
}

void go_to_address(platform::App& app, std::string text)
{
    auto reading = read_typed(text);
    if (reading.typed.kind == TypedKind::Nothing || !reading.address)
        return;
    // The typed text is read here, once: what follows decides on this parse.
    auto facts = shared::address_facts(*reading.address);
    shared::PageAddress const address { std::move(*reading.address), std::move(facts) };
    auto const label = active_tab_label(app);
    bool const stays = label && active_tab_is_site(app) && !address.facts.portal && address.facts.web && !address.facts.sign_in;
    if (stays) {
        app.post_view_message([&app, label = *label, href = address.url.href()] {
            if (!app.view_by_label(label))
                return;
            app.navigate_view(label, href);
            app.focus_view(label);
        });
        return;
    }
    // What the person typed into the bar is the person's own asking, whatever its scheme.
    open_link_from_page(app, address, label, { .view = label.value_or(""), .user_gesture = true });
}

}  // namespace quillmont::tabs
