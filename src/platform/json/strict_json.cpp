#include "platform/json/strict_json.h"

#include <optional>
#include <set>
#include <vector>

namespace quillmont::platform {

std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text)
{
    using Json = nlohmann::json;
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string("the text begins with a byte-order mark"));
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
        if (duplicate)
            return std::unexpected("the key \"" + *duplicate + "\" is given twice");
        return value;
    } catch (Json::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace quillmont::platform
