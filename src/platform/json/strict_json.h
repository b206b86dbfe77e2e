// JSON read strictly: nlohmann skips a leading byte-order mark and keeps the last of two equal
// keys, and the program's own files allow neither.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::platform {

// The parsed value, or the reason it was refused (the parser's message, the byte-order mark, or
// the first key given twice in one object).
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text);

// A value parsed as nlohmann does (the last of two equal keys kept), with the first key that was
// given twice in one object, for a reader that refuses such text with an answer of its own.
struct JsonWithDuplicate {
    nlohmann::json value;
    std::optional<std::string> duplicate;
};
[[nodiscard]] std::expected<JsonWithDuplicate, std::string> parse_json_noting_duplicate(std::string_view text);
// The refusal text for a key given twice.
std::string duplicate_key_text(std::string const& key);

}  // namespace quillmont::platform
