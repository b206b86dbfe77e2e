/*
 * Reads and writes the Claude settings file so that a kit connection can be stored there without
 * disturbing other members. Numbers with a fraction or exponent pass through as their written
 * bytes, and the writer prints two-space indented JSON with object names in byte order.
 * connect_marker joins these steps: it replaces the API key and the quillmont_app marker and
 * reports the key it drops. The other functions check a page's connect details and read names and
 * the marker back.
 */
#include "kit/connection.h"

#include "kit/files.h"
#include "platform/ascii.h"
#include "platform/utf8.h"
#include "shared/address_rules.h"
#include "shared/white_space.h"

#include <nlohmann/detail/input/json_sax.hpp>

namespace quillmont::kit {

using nlohmann::json;

namespace {

// The library's own tree builder, except that every number with a fraction or an exponent (and so
// every integer too big for 64 bits) is kept as its bytes in a binary value: read back as a
// double it could change, and the kit's members must be written back as they were.
class KeepNumbersAsWritten {
public:
    // The false makes a parse error get recorded in the builder instead of thrown, and failed()
    // reports it.
    explicit KeepNumbersAsWritten(json& root)
        : m_dom(root, false)
    {
    }
    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(json::number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    // The parsed double is ignored and the token's text is stored, so write_value prints it
    // unchanged: 1.50 stays 1.50 rather than becoming 1.5.
    bool number_float(json::number_float_t, json::string_t const& written)
    {
        json::binary_t bytes(std::vector<std::uint8_t>(written.begin(), written.end()));
        return m_dom.binary(bytes);
    }
    bool string(json::string_t& value) { return m_dom.string(value); }
    bool binary(json::binary_t& value) { return m_dom.binary(value); }
    bool start_object(std::size_t size) { return m_dom.start_object(size); }
    bool key(json::string_t& value) { return m_dom.key(value); }
    bool end_object() { return m_dom.end_object(); }
    bool start_array(std::size_t size) { return m_dom.start_array(size); }
    bool end_array() { return m_dom.end_array(); }
    template<typename Exception>
    bool parse_error(std::size_t position, std::string const& token, Exception const& error)
    {
        return m_dom.parse_error(position, token, error);
    }
    bool failed() const { return m_dom.is_errored(); }

private:
    nlohmann::detail::json_sax_dom_parser<json> m_dom;
};

// Writes `value` at nesting `depth`, with two spaces of indent per level; binary values are the
// numbers kept by KeepNumbersAsWritten and go out as their raw bytes.
void write_value(std::string& out, json const& value, std::size_t depth)
{
    auto const indent = [&](std::size_t level) { out.append(level * 2, ' '); };
    if (value.is_binary()) {
        out.append(value.get_binary().begin(), value.get_binary().end());
    } else if (value.is_object() && !value.empty()) {
        out += "{\n";
        bool first = true;
        // The library's object is a std::map: its names come in byte order.
        for (auto const& [name, member] : value.items()) {
            if (!first)
                out += ",\n";
            first = false;
            indent(depth + 1);
            // The name is escaped as a JSON string; replace puts a replacement character in place
            // of bytes that are not UTF-8 instead of throwing.
            out += json(name).dump(-1, ' ', false, json::error_handler_t::replace);
            out += ": ";
            write_value(out, member, depth + 1);
        }
        out += "\n";
        indent(depth);
        out += "}";
    } else if (value.is_array() && !value.empty()) {
        out += "[\n";
        bool first = true;
        for (auto const& element : value) {
            if (!first)
                out += ",\n";
            first = false;
            indent(depth + 1);
            write_value(out, element, depth + 1);
        }
        out += "\n";
        indent(depth);
        out += "]";
    } else {
        // Handles scalars and empty objects or arrays, which print as {} and [] on one line;
        // ensure_ascii is off, so non-ASCII text stays UTF-8.
        out += value.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

// The workspace comes from a page's call, whose JSON reader has already refused text that is not
// UTF-8, so each sequence decode_utf8 takes is one character.
bool workspace_valid(std::string_view workspace)
{
    // Counts characters, not bytes: a 201st character fails, as does any control character; text
    // that is all white space, such as two spaces, fails at the end.
    std::size_t characters = 0;
    bool visible = false;
    for (std::size_t at = 0; at < workspace.size();) {
        auto const sequence = platform::decode_utf8(workspace, at);
        at += sequence.length;
        char32_t const c = sequence.code;
        if (++characters > 200 || shared::is_control(c))
            return false;
        // Trimmed of white space, something must be left.
        visible = visible || !shared::is_white_space(c);
    }
    return visible;
}

bool key_valid(std::string_view key)
{
    // The key must be the live prefix followed by exactly 64 lowercase hex digits, so an uppercase
    // digit fails.
    if (key.size() != kLiveKeyPrefix.size() + 64 || !key.starts_with(kLiveKeyPrefix))
        return false;
    for (char c : key.substr(kLiveKeyPrefix.size()))
        if (!platform::is_ascii_lower_hex_digit(c))
            return false;
    return true;
}

}  // namespace

std::expected<ClaudeSettings, std::string> claude_settings_read(std::string_view text)
{
    json root;
    KeepNumbersAsWritten builder(root);
    bool const read = json::sax_parse(text, &builder, json::input_format_t::json, true, false);
    // A top-level array or scalar is refused the same way as unreadable text, since the members
    // are looked up by name.
    if (!read || builder.failed() || !root.is_object())
        return std::unexpected(std::string(kSettingsUnreadableText));
    return root;
}

std::string claude_settings_text(ClaudeSettings const& settings)
{
    std::string out;
    write_value(out, settings, 0);
    return out;
}

std::optional<Marker> marker_read(ClaudeSettings const& settings)
{
    // The marker counts only when quillmont_app is an object with four string members and an
    // unsigned connected_at; a negative or fractional connected_at, which the reader keeps as
    // bytes, fails.
    auto const it = settings.find("quillmont_app");
    if (it == settings.end() || !it->is_object())
        return std::nullopt;
    auto const text = [&](char const* name) -> std::optional<std::string> {
        auto member = it->find(name);
        if (member == it->end() || !member->is_string())
            return std::nullopt;
        return member->get<std::string>();
    };
    auto const workspace = text("workspace"), company_id = text("company_id"), key_id = text("key_id"),
               key_suffix = text("key_suffix");
    auto const connected_at = it->find("connected_at");
    if (!workspace || !company_id || !key_id || !key_suffix || connected_at == it->end() || !connected_at->is_number_unsigned())
        return std::nullopt;
    return Marker { *workspace, *company_id, *key_id, *key_suffix, connected_at->get<std::uint64_t>() };
}

bool api_key_matches(ClaudeSettings const& settings, Marker const& marker)
{
    auto const key = settings.find("api_key");
    if (key == settings.end() || !key->is_string())
        return false;
    auto const& text = key->get_ref<std::string const&>();
    // The stored key is compared only with key_suffix, which connect_marker writes as the key's
    // last 8 bytes; a stored key shorter than 9 bytes never matches.
    return text.size() >= 9 && text.ends_with(marker.key_suffix);
}

nlohmann::ordered_json dropped_key_json(DroppedKey const& dropped)
{
    auto const or_null = [](std::optional<std::string> const& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["keyId"] = or_null(dropped.key_id);
    out["companyId"] = or_null(dropped.company_id);
    return out;
}

bool is_uuid_text(std::string_view text)
{
    // Accepts hex groups of 8-4-4-4-12 in either letter case, with the dashes at indexes 8, 13, 18
    // and 23.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !platform::is_ascii_hex_digit(text[i]))
            return false;
    }
    return true;
}

std::optional<ConnectDetails> read_connect_details(json const& value)
{
    // Each of the four members must be a string and other members are ignored;
    // connect_details_valid checks their contents.
    if (!value.is_object())
        return std::nullopt;
    auto const text = [&](char const* name) -> std::optional<std::string> {
        auto member = value.find(name);
        if (member == value.end() || !member->is_string())
            return std::nullopt;
        return member->get<std::string>();
    };
    auto key = text("key"), key_id = text("keyId"), company_id = text("companyId"), workspace = text("workspace");
    if (!key || !key_id || !company_id || !workspace)
        return std::nullopt;
    return ConnectDetails { std::move(*key), std::move(*key_id), std::move(*company_id), std::move(*workspace) };
}

bool connect_details_valid(ConnectDetails const& details)
{
    return workspace_valid(details.workspace) && key_valid(details.key) && is_uuid_text(details.key_id)
           && is_uuid_text(details.company_id);
}

std::expected<Connected, std::string> connect_marker(std::optional<std::string> const& current, ConnectDetails const& details,
    std::uint64_t now)
{
    // A missing file, or one holding only spaces, tabs and line ends, starts from an empty object;
    // anything else must read, or the call fails with that error.
    bool const blank = !current || current->find_first_not_of(" \t\r\n") == std::string::npos;
    ClaudeSettings settings = ClaudeSettings::object();
    if (!blank) {
        auto read = claude_settings_read(*current);
        if (!read)
            return std::unexpected(read.error());
        settings = std::move(*read);
    }
    DroppedKey dropped;
    // Reconnecting with the same key id drops nothing; a different key id reports the earlier key
    // and company as dropped.
    if (auto const earlier = marker_read(settings); earlier && earlier->key_id != details.key_id)
        dropped = DroppedKey { earlier->key_id, earlier->company_id };
    // api_key is overwritten and the marker is replaced whole, while other members and kept
    // numbers pass through.
    settings["api_key"] = details.key;
    settings["quillmont_app"] = json {
        { "workspace", details.workspace },
        { "company_id", details.company_id },
        { "key_id", details.key_id },
        { "key_suffix", details.key.substr(details.key.size() - 8) },
        { "connected_at", now },
    };
    return Connected { claude_settings_text(settings), std::move(dropped) };
}

std::vector<std::string> kit_name_list(ClaudeSettings const& settings, char const* member)
{
    std::vector<std::string> names;
    auto const it = settings.find(member);
    // A missing member, or one that is not an array, yields no names; elements that are not
    // strings are skipped.
    if (it == settings.end() || !it->is_array())
        return names;
    for (auto const& element : *it) {
        if (!element.is_string())
            continue;
        auto const& name = element.get_ref<std::string const&>();
        // A name must be 1 to 100 bytes of ASCII letters, digits, '-', '.' or '_', and
        // kit_safe_name must also accept it.
        bool fits = !name.empty() && name.size() <= 100;
        for (char c : name)
            fits = fits && (platform::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_');
        if (fits && kit_safe_name(name))
            names.push_back(name);
    }
    return names;
}

}  // namespace quillmont::kit
