// Reading the members of a tagged JSON action, with the reader's error texts: what was found and
// what was expected ("invalid type: string \"1\", expected u32"), a missing member ("missing field
// `to`"), an unknown kind ("unknown variant `Select`, expected one of ...").
#pragma once

#include "platform/engine/engine.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillmont::tabs::json_fields {

// The found value as the error texts describe it: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(platform::Json const& value);
std::string invalid_type(platform::Json const& value, std::string_view expected);
std::string missing_field(std::string_view key);
std::string unknown_variant(std::string_view kind, std::span<std::string_view const> kinds);

// The member's value, or the missing-field text.
[[nodiscard]] std::expected<platform::Json const*, std::string> member(platform::Json const& object, std::string_view key);

[[nodiscard]] std::expected<std::uint32_t, std::string> read_u32(platform::Json const& value);
[[nodiscard]] std::expected<std::size_t, std::string> read_usize(platform::Json const& value);
[[nodiscard]] std::expected<double, std::string> read_f64(platform::Json const& value);
[[nodiscard]] std::expected<std::string, std::string> read_text(platform::Json const& value);
[[nodiscard]] std::expected<bool, std::string> read_bool(platform::Json const& value);

}  // namespace quillmont::tabs::json_fields
