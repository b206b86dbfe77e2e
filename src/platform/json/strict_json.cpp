#include "platform/json/strict_json.h"

#include <set>
#include <vector>

namespace quillmont::platform {

std::expected<JsonWithDuplicate, std::string> parse_json_noting_duplicate(std::string_view text)
{
    using Json = nlohmann::json;
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && parsed.is_string() && !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
                duplicate = parsed.get<std::string>();
            break;
        default:
            break;
        }
        return true;
    };
    try {
        auto value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true);
        return JsonWithDuplicate { std::move(value), std::move(duplicate) };
    } catch (Json::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::string duplicate_key_text(std::string const& key) { return "the key \"" + key + "\" is given twice"; }

std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string("the text begins with a byte-order mark"));
    auto parsed = parse_json_noting_duplicate(text);
    if (!parsed)
        return std::unexpected(parsed.error());
    if (parsed->duplicate)
        return std::unexpected(duplicate_key_text(*parsed->duplicate));
    return std::move(parsed->value);
}

}  // namespace quillmont::platform
