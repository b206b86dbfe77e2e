#include "platform/json/strict_json.h"

#include "platform/ascii.h"

#include <optional>
#include <set>
#include <vector>

namespace quillmont::platform {

namespace {

// Thrown from the parser's callback to stop at once: a limit is passed, nothing more is read.
struct Refused {
    JsonFault fault;
    std::string reason;
};

// nlohmann::json or nlohmann::ordered_json.
template<typename Json>
std::expected<Json, JsonError> read_json_as(std::string_view text, JsonLimits const& limits)
{
    if (limits.max_bytes != 0 && text.size() > limits.max_bytes)
        return std::unexpected(JsonError { JsonFault::TooLong, "the text is longer than " + std::to_string(limits.max_bytes) + " bytes" });
    if (limits.refuse_byte_order_mark && text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(JsonError { JsonFault::ByteOrderMark, "the text begins with a byte-order mark" });
    std::vector<std::set<std::string>> open_objects;
    std::size_t values = 0;
    std::optional<std::string> duplicate;
    typename Json::parser_callback_t watch = [&](int depth, typename Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            // `depth` counts the containers around this one; this one makes it one more.
            if (static_cast<std::size_t>(depth) + 1 > limits.max_depth)
                throw Refused { JsonFault::TooDeep, "the value is nested more than " + std::to_string(limits.max_depth) + " deep" };
            if (limits.refuse_duplicate_keys && event == Json::parse_event_t::object_start)
                open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (limits.refuse_duplicate_keys && !open_objects.empty())
                open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (limits.refuse_duplicate_keys && !open_objects.empty() && parsed.is_string()) {
                auto const& key = parsed.template get_ref<std::string const&>();
                if (!open_objects.back().insert(key).second && !duplicate)
                    duplicate = key;
            }
            break;
        case Json::parse_event_t::value:
            if (limits.max_values != 0 && ++values > limits.max_values)
                throw Refused { JsonFault::TooManyValues, "the value holds more than " + std::to_string(limits.max_values) + " values" };
            break;
        default:
            break;
        }
        return true;
    };
    try {
        auto value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true);
        if (duplicate)
            return std::unexpected(JsonError { JsonFault::DuplicateKey, duplicate_key_text(*duplicate) });
        return value;
    } catch (Refused const& refused) {
        return std::unexpected(JsonError { refused.fault, refused.reason });
    } catch (typename Json::exception const& error) {
        return std::unexpected(JsonError { JsonFault::Malformed, error.what() });
    }
}

template<typename Json>
std::expected<Json, std::string> parse_json_as(std::string_view text, JsonLimits const& limits)
{
    auto value = read_json_as<Json>(text, limits);
    if (!value)
        return std::unexpected(std::move(value.error().text));
    return std::move(*value);
}

constexpr JsonLimits kStrictLimits { .refuse_duplicate_keys = true, .refuse_byte_order_mark = true };

}  // namespace

std::expected<nlohmann::json, JsonError> read_json(std::string_view text, JsonLimits const& limits)
{
    return read_json_as<nlohmann::json>(text, limits);
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view text, JsonLimits const& limits)
{
    return parse_json_as<nlohmann::json>(text, limits);
}

std::string duplicate_key_text(std::string const& key) { return "the key \"" + shown_caller_text(key) + "\" is given twice"; }

std::expected<nlohmann::json, std::string> parse_outside_json(std::string_view text, std::size_t max_bytes)
{
    return parse_json(text, { .max_bytes = max_bytes });
}

std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text)
{
    return parse_json_as<nlohmann::json>(text, kStrictLimits);
}

std::expected<nlohmann::ordered_json, std::string> parse_strict_ordered_json(std::string_view text)
{
    return parse_json_as<nlohmann::ordered_json>(text, kStrictLimits);
}

}  // namespace quillmont::platform
