// Claude Code's settings file for the kit, ~/.claude/vry.json: the API key the portal hands over,
// the record of the connection the program made (the marker), and the kit's own members, which
// the program keeps as they are.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::kit {

inline constexpr char kSettingsUnreadableText[] =
    "Your Claude Code settings file (~/.claude/vry.json) could not be read, so it was left as it is.";
inline constexpr char kConnectionRefusedText[] = "That connection could not be used. Try again.";

// The parsed settings file. A number that would not come back as written (an integer past 64
// bits, a fraction with many digits) is kept as its own bytes, so a save writes it unchanged.
using ClaudeSettings = nlohmann::json;

// The settings object, or kSettingsUnreadableText.
[[nodiscard]] std::expected<ClaudeSettings, std::string> claude_settings_read(std::string_view text);
// Two-space indentation, members of every object in byte order of their names, no final newline.
std::string claude_settings_text(ClaudeSettings const& settings);

struct Marker {
    std::string workspace;
    std::string company_id;
    std::string key_id;
    std::string key_suffix;
    std::uint64_t connected_at = 0;
    bool operator==(Marker const&) const = default;
};

// The marker under "quillmont_app"; none when absent or when a member is missing or mistyped.
std::optional<Marker> marker_read(ClaudeSettings const& settings);
// True when "api_key" is a text of at least 9 characters ending with the marker's suffix: the
// key is still the one the program wrote.
bool api_key_matches(ClaudeSettings const& settings, Marker const& marker);

struct ConnectDetails {
    std::string key;
    std::string key_id;
    std::string company_id;
    std::string workspace;
};

// The connection the program no longer uses; both none when there is none.
struct DroppedKey {
    std::optional<std::string> key_id;
    std::optional<std::string> company_id;
    bool operator==(DroppedKey const&) const = default;
};
nlohmann::ordered_json dropped_key_json(DroppedKey const& dropped);

bool is_uuid_text(std::string_view text);
// The argument as the portal sent it: an object with four texts; none otherwise.
std::optional<ConnectDetails> read_connect_details(nlohmann::json const& value);
// The rules of each detail: workspace, then key, then the two ids.
bool connect_details_valid(ConnectDetails const& details);

struct Connected {
    std::string text;  // the new settings file
    DroppedKey dropped;
};
// `current`: the file's text, none when there is no file.
[[nodiscard]] std::expected<Connected, std::string> connect_marker(std::optional<std::string> const& current,
    ConnectDetails const& details, std::uint64_t now);

// The kit names listed under `member`: texts of 1 to 100 bytes of ASCII letters, digits, "-",
// "." and "_" that are safe file names; other elements are skipped.
std::vector<std::string> kit_name_list(ClaudeSettings const& settings, char const* member);

}  // namespace quillmont::kit
