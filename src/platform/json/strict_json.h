// JSON read under limits. nlohmann skips a leading byte-order mark and keeps the last of two equal
// keys, and the program's own files allow neither; and its copy, comparison and output recurse, so a
// value nested without end from outside would overflow the stack long after it was read. Every
// reader of outside JSON therefore bounds the nesting (and, where it matters, the number of values)
// while parsing, in the parser's callback, before anything is built from it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::platform {

// Deep enough for every file and message the program reads; far from what recursion can bear.
inline constexpr std::size_t kDefaultJsonDepth = 256;

struct JsonLimits {
    std::size_t max_depth { kDefaultJsonDepth };  // arrays and objects open at once
    std::size_t max_values { 0 };                 // values of any kind in all; 0: no limit
    std::size_t max_bytes { 0 };                  // the text's length; 0: no limit
    bool refuse_duplicate_keys { false };
    bool refuse_byte_order_mark { false };
};

// Why a text was refused, for the readers that act on it (a reader that repairs what the parser
// could not read must not repair a text refused for its depth).
enum class JsonFault {
    Malformed,      // not JSON: the parser stopped
    TooLong,        // longer than max_bytes
    ByteOrderMark,  // begins with one where none is allowed
    TooDeep,        // nested deeper than max_depth
    TooManyValues,  // more than max_values
    DuplicateKey,   // a key given twice in one object where that is refused
};
struct JsonError {
    JsonFault fault { JsonFault::Malformed };
    std::string text;
};

// The parsed value, or why it was refused, with the text: the parser's message, the byte-order
// mark, the first key given twice in one object, or a limit passed. Parsing stops at the first
// limit passed.
[[nodiscard]] std::expected<nlohmann::json, JsonError> read_json(std::string_view text, JsonLimits const& limits);
// The same where only the text is shown or logged.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json(std::string_view text, JsonLimits const& limits);

// What comes from outside the program (pages, the browser, the network, another start of the
// program): the default depth and at most `max_bytes` of text, each entry point with the size it
// expects. A key given twice keeps the last, as the pages' own JSON.parse does.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_outside_json(std::string_view text, std::size_t max_bytes);

// The program's own text (its files, what it wrote itself): no byte-order mark, no key twice, the
// default depth.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text);
// The same, keeping the members of each object in the order the text gives them.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> parse_strict_ordered_json(std::string_view text);

// The refusal text for a key given twice.
std::string duplicate_key_text(std::string const& key);

}  // namespace quillmont::platform
