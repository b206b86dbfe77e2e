/*
 * Reads single values out of parsed JSON and builds the error texts that the readers return. Each
 * reader checks the JSON type and, for integers, the range. It returns either the value or a
 * message such as "invalid type: …, expected …", "invalid value: …", "missing field …" or "unknown
 * variant …", with describe naming the value found. Text taken from callers passes through
 * shown_caller_text before it is quoted into a message.
 */
#include "tabs/json_fields.h"

#include "platform/ascii.h"

#include <limits>

namespace quillmont::tabs::json_fields {

using platform::Json;

std::string describe(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        // The string is filtered by shown_caller_text and then dumped as JSON, so it appears
        // quoted and escaped.
        return "string " + Json(platform::shown_caller_text(value.get_ref<std::string const&>())).dump();
    case Json::value_t::array:
        return "sequence";
    default:
        // Objects land here, and so does any other type not named above.
        return "map";
    }
}

std::string invalid_type(Json const& value, std::string_view expected)
{
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string unknown_variant(std::string_view kind, std::span<std::string_view const> kinds)
{
    std::string text = "unknown variant `" + platform::shown_caller_text(kind) + "`, expected one of ";
    for (std::size_t i = 0; i < kinds.size(); ++i)
        text += (i ? ", `" : "`") + std::string(kinds[i]) + "`";
    return text;
}

std::expected<Json const*, std::string> member(Json const& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end())
        return std::unexpected(missing_field(key));
    // The pointer refers into `object` and stays valid only as long as `object` does.
    return &*it;
}

namespace {

template<typename T>
std::expected<T, std::string> read_unsigned(Json const& value, std::string_view expected)
{
    // A parsed non-negative integer is unsigned; one built in memory may be signed.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        auto const number = value.get<std::uint64_t>();
        // Range check against T: 4294967296 read as u32 gives "invalid value: integer
        // `4294967296`, expected u32".
        if (number > std::numeric_limits<T>::max())
            return std::unexpected("invalid value: integer `" + value.dump() + "`, expected " + std::string(expected));
        return static_cast<T>(number);
    }
    // A negative integer is a value error, not a type error: -1 gives "invalid value: integer
    // `-1`, expected u32".
    if (value.is_number_integer())
        return std::unexpected("invalid value: integer `" + value.dump() + "`, expected " + std::string(expected));
    // Floats, even 3.0, and all non-numbers are type errors.
    return std::unexpected(invalid_type(value, expected));
}

}  // namespace

std::expected<std::uint32_t, std::string> read_u32(Json const& value) { return read_unsigned<std::uint32_t>(value, "u32"); }
std::expected<std::size_t, std::string> read_usize(Json const& value) { return read_unsigned<std::size_t>(value, "usize"); }

std::expected<double, std::string> read_f64(Json const& value)
{
    if (!value.is_number())
        return std::unexpected(invalid_type(value, "f64"));
    // Integers are accepted as well and converted, so 5 reads as 5.0.
    return value.get<double>();
}

std::expected<std::string, std::string> read_text(Json const& value)
{
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(Json const& value)
{
    if (!value.is_boolean())
        return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

}  // namespace quillmont::tabs::json_fields
