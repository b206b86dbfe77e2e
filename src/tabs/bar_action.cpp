/*
 * Turns one JSON object from a bar page into a BarAction. read_bar_action checks that the value is
 * an object and reads its text member "kind". It maps that name to its index in kBarActionKinds
 * through bar_action_variant, and read_kind builds the alternative at that index from the kind's
 * own members. The helpers field and with pass the first reader error on unchanged, so each
 * failure reaches the caller as one text naming the missing member, the wrong type or the unknown
 * kind.
 */
#include "tabs/bar_action.h"

#include "tabs/json_fields.h"

#include <algorithm>

namespace quillmont::tabs {

using platform::Json;
namespace fields = json_fields;

namespace {

// Reads one required member with `read`, or passes the first error on.
template<typename Read>
auto field(Json const& object, std::string_view key, Read read) -> decltype(read(object))
{
    // member gives a pointer to the member or the "missing field" text; the read is applied to the
    // JSON it points to, and its result type is this function's return type.
    auto value = fields::member(object, key);
    if (!value)
        return std::unexpected(value.error());
    return read(**value);
}

// Wraps a successful read into the BarAction that `make` builds from the value; an error is passed
// on without calling make.
template<typename T, typename Make>
std::expected<BarAction, std::string> with(std::expected<T, std::string> const& read, Make make)
{
    if (!read)
        return std::unexpected(read.error());
    return BarAction { make(*read) };
}

std::expected<BarAction, std::string> read_kind(std::size_t kind, Json const& object)
{
    // The case numbers are the variant indices, so they must keep the order of kBarActionKinds and
    // of BarAction's alternatives, or a kind name would build a different action.
    switch (kind) {
    case 0:
        return bar::State {};
    case 1:
        return bar::New {};
    case 2:
        return bar::NewWeb {};
    case 3:
        return with(field(object, "id", fields::read_u32), [](auto id) { return bar::Select { id }; });
    case 4:
        return with(field(object, "id", fields::read_u32), [](auto id) { return bar::CloseTab { id }; });
    // Move needs two members and "id" is read first, so an object missing both reports only the
    // missing id.
    case 5: {
        auto id = field(object, "id", fields::read_u32);
        if (!id)
            return std::unexpected(id.error());
        return with(field(object, "to", fields::read_usize), [&](auto to) { return bar::Move { *id, to }; });
    }
    case 6:
        return with(field(object, "key", fields::read_text), [](auto key) { return bar::Key { key }; });
    case 7:
        return bar::Search {};
    case 8:
        return with(field(object, "id", fields::read_u32), [](auto id) { return bar::TabMenu { id }; });
    case 9:
        return bar::Answer {};
    case 10:
        return bar::ShowCall {};
    case 11:
        return with(field(object, "x", fields::read_f64), [](auto x) { return bar::Menu { x }; });
    case 12:
        return bar::HideMenu {};
    case 13:
        return with(field(object, "right", fields::read_f64), [](auto right) { return bar::Tools { right }; });
    case 14: {
        auto tool = field(object, "tool", fields::read_text);
        if (!tool)
            return std::unexpected(tool.error());
        // "mode" may be absent, which leaves it empty, but a "mode" that is present and not a
        // string is an error.
        std::string mode;
        if (auto it = object.find("mode"); it != object.end()) {
            auto read = fields::read_text(*it);
            if (!read)
                return std::unexpected(read.error());
            mode = std::move(*read);
        }
        return bar::Tool { std::move(*tool), std::move(mode) };
    }
    case 15:
        return with(field(object, "open", fields::read_bool), [](auto open) { return bar::Side { open }; });
    case 16:
        return with(field(object, "text", fields::read_text), [](auto text) { return bar::Go { text }; });
    case 17:
        return bar::CopyLink {};
    // Only index 18, "window", reaches here: bar_action_variant returns only indices into
    // kBarActionKinds, which has exactly one name per BarAction alternative.
    default:
        return with(field(object, "op", fields::read_text), [](auto op) { return bar::Window { op }; });
    }
}

}  // namespace

std::optional<std::size_t> bar_action_variant(std::string_view kind)
{
    // Exact, case-sensitive comparison, so "NewWeb" or "newweb" finds nothing.
    auto it = std::ranges::find(kBarActionKinds, kind);
    if (it == kBarActionKinds.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - kBarActionKinds.begin());
}

std::expected<BarAction, std::string> read_bar_action(Json const& value)
{
    if (!value.is_object())
        return std::unexpected(fields::invalid_type(value, "internally tagged enum BarAction"));
    auto kind = field(value, "kind", fields::read_text);
    if (!kind)
        return std::unexpected(kind.error());
    auto const number = bar_action_variant(*kind);
    // The unknown-variant text lists every accepted kind name.
    if (!number)
        return std::unexpected(fields::unknown_variant(*kind, kBarActionKinds));
    return read_kind(*number, value);
}

}  // namespace quillmont::tabs
