// What the built-in bar pages send with the `bar` command: one click or key as a JSON object whose
// member "kind" names the action and whose other members carry its values.
#pragma once

#include "platform/engine/engine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmont::tabs {

namespace bar {
struct State { friend bool operator==(State const&, State const&) = default; };
struct New { friend bool operator==(New const&, New const&) = default; };
struct NewWeb { friend bool operator==(NewWeb const&, NewWeb const&) = default; };
struct Select { std::uint32_t id { 0 }; friend bool operator==(Select const&, Select const&) = default; };
struct CloseTab { std::uint32_t id { 0 }; friend bool operator==(CloseTab const&, CloseTab const&) = default; };
struct Move {
    std::uint32_t id { 0 };
    std::size_t to { 0 };
    friend bool operator==(Move const&, Move const&) = default;
};
struct Key { std::string key; friend bool operator==(Key const&, Key const&) = default; };
struct Search { friend bool operator==(Search const&, Search const&) = default; };
struct TabMenu { std::uint32_t id { 0 }; friend bool operator==(TabMenu const&, TabMenu const&) = default; };
struct Answer { friend bool operator==(Answer const&, Answer const&) = default; };
struct ShowCall { friend bool operator==(ShowCall const&, ShowCall const&) = default; };
struct Menu { double x { 0 }; friend bool operator==(Menu const&, Menu const&) = default; };
struct HideMenu { friend bool operator==(HideMenu const&, HideMenu const&) = default; };
struct Tools { double right { 0 }; friend bool operator==(Tools const&, Tools const&) = default; };
struct Tool {
    std::string tool;
    std::string mode;  // empty when the page sent none
    friend bool operator==(Tool const&, Tool const&) = default;
};
struct Side { bool open { false }; friend bool operator==(Side const&, Side const&) = default; };
struct Go { std::string text; friend bool operator==(Go const&, Go const&) = default; };
struct CopyLink { friend bool operator==(CopyLink const&, CopyLink const&) = default; };
struct Window { std::string op; friend bool operator==(Window const&, Window const&) = default; };
}  // namespace bar

// The alternatives in the order of their kind numbers.
using BarAction = std::variant<bar::State, bar::New, bar::NewWeb, bar::Select, bar::CloseTab, bar::Move, bar::Key,
    bar::Search, bar::TabMenu, bar::Answer, bar::ShowCall, bar::Menu, bar::HideMenu, bar::Tools, bar::Tool, bar::Side,
    bar::Go, bar::CopyLink, bar::Window>;

// The kind names, indexed by kind number.
inline constexpr std::array<std::string_view, std::variant_size_v<BarAction>> kBarActionKinds {
    "state", "new", "newWeb", "select", "closeTab", "move", "key", "search", "tabMenu", "answer", "showCall", "menu",
    "hideMenu", "tools", "tool", "side", "go", "copyLink", "window",
};

// The kind number of a kind name, matched exactly; none for any other name.
std::optional<std::size_t> bar_action_variant(std::string_view kind);

// The action, or the reader's text naming what is wrong (missing or unknown kind, missing key,
// wrong type or range). Members other than "kind" and the kind's own are ignored.
[[nodiscard]] std::expected<BarAction, std::string> read_bar_action(platform::Json const& value);

}  // namespace quillmont::tabs
