// JSON read strictly: nlohmann skips a leading byte-order mark and keeps the last of two equal
// keys, and the program's own files allow neither.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace quillmont::platform {

// The parsed value, or the reason it was refused (the parser's message, the byte-order mark, or
// the first key given twice in one object).
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text);

}  // namespace quillmont::platform
