#include "platform/json/strict_json.h"

#include "platform/ascii.h"

#include <optional>
#include <set>
#include <vector>

namespace quillmont::platform {

namespace {

// Builds the value as the parser reads it, checking each limit as it goes: nothing more is read
// once one is passed. The library's own builder with a callback does the same checks, but at the
// end of every object it walks all the members of the container around it, so a long list of
// objects costs the square of its length (a 10 MB file took half a minute).
template<typename Json>
class LimitedBuilder {
public:
    using Integer = typename Json::number_integer_t;
    using Unsigned = typename Json::number_unsigned_t;
    using Float = typename Json::number_float_t;
    using String = typename Json::string_t;
    using Binary = typename Json::binary_t;

    explicit LimitedBuilder(JsonLimits const& limits)
        : m_limits(limits)
    {
    }

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Integer value) { return scalar(value); }
    bool number_unsigned(Unsigned value) { return scalar(value); }
    bool number_float(Float value, String const&) { return scalar(value); }
    bool string(String& value) { return scalar(std::move(value)); }
    bool binary(Binary& value) { return scalar(std::move(value)); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(String& key)
    {
        if (m_limits.refuse_duplicate_keys && !m_keys.back().insert(key).second && !m_duplicate)
            m_duplicate = key;
        m_key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, std::string const&, typename Json::exception const& error)
    {
        m_error = JsonError { JsonFault::Malformed, error.what() };
        return false;
    }

    // The value once the parser has read the whole text, or why it was refused.
    std::expected<Json, JsonError> result(bool parsed)
    {
        if (m_error)
            return std::unexpected(std::move(*m_error));
        if (!parsed)
            return std::unexpected(JsonError { JsonFault::Malformed, "the text is not JSON" });
        if (m_duplicate)
            return std::unexpected(JsonError { JsonFault::DuplicateKey, duplicate_key_text(*m_duplicate) });
        return std::move(m_root);
    }

private:
    template<typename Value>
    bool scalar(Value&& value)
    {
        if (m_limits.max_values != 0 && ++m_values > m_limits.max_values)
            return refuse(JsonFault::TooManyValues, "the value holds more than " + std::to_string(m_limits.max_values) + " values");
        place(Json(std::forward<Value>(value)));
        return true;
    }

    bool open(typename Json::value_t kind)
    {
        // The containers open around this one, and this one.
        if (m_open.size() + 1 > m_limits.max_depth)
            return refuse(JsonFault::TooDeep, "the value is nested more than " + std::to_string(m_limits.max_depth) + " deep");
        m_open.push_back(place(Json(kind)));
        if (kind == Json::value_t::object && m_limits.refuse_duplicate_keys)
            m_keys.emplace_back();
        return true;
    }

    bool close()
    {
        if (m_open.back()->is_object() && m_limits.refuse_duplicate_keys)
            m_keys.pop_back();
        m_open.pop_back();
        return true;
    }

    // Puts the value where the text has it. A container stays where it was put while it is open:
    // nothing is added to the one around it until it closes.
    Json* place(Json&& value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        auto& around = *m_open.back();
        if (around.is_array()) {
            around.push_back(std::move(value));
            return &around.back();
        }
        // A key given twice keeps the last value, as the library's own reader does.
        auto& slot = around[m_key];
        slot = std::move(value);
        return &slot;
    }

    bool refuse(JsonFault fault, std::string reason)
    {
        m_error = JsonError { fault, std::move(reason) };
        return false;
    }

    JsonLimits const& m_limits;
    Json m_root;
    std::vector<Json*> m_open;
    std::vector<std::set<String>> m_keys;  // the keys so far of each open object, when refusing twice
    String m_key;
    std::size_t m_values { 0 };
    std::optional<String> m_duplicate;
    std::optional<JsonError> m_error;
};

// nlohmann::json or nlohmann::ordered_json.
template<typename Json>
std::expected<Json, JsonError> read_json_as(std::string_view text, JsonLimits const& limits)
{
    if (limits.max_bytes != 0 && text.size() > limits.max_bytes)
        return std::unexpected(JsonError { JsonFault::TooLong, "the text is longer than " + std::to_string(limits.max_bytes) + " bytes" });
    if (limits.refuse_byte_order_mark && text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(JsonError { JsonFault::ByteOrderMark, "the text begins with a byte-order mark" });
    LimitedBuilder<Json> builder(limits);
    try {
        bool const parsed = Json::sax_parse(text.begin(), text.end(), &builder);
        return builder.result(parsed);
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
