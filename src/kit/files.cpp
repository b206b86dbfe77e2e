/*
 * Gives the kit its file-level footing: paths derived from the app identity, the kit.json round
 * trip, the log filter and writer, atomic saves and UTF-8 reads. kit_state_load reads through
 * read_if_present and parses with kit_state_parse. kit_state_save writes kit_state_text through
 * save_atomic, so the file is either replaced whole or left as it was. Log text passes through
 * kit_log_text before it reaches the shared log writer, which hides keys and keeps each entry on
 * one line.
 */
#include "kit/files.h"

#include "platform/app/app.h"
#include "platform/app/clock.h"
#include "platform/ascii.h"
#include "platform/files/file_names.h"
#include "platform/files/known_folders.h"
#include "platform/files/read_whole.h"
#include "platform/files/save_whole.h"
#include "platform/json/strict_json.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

namespace quillmont::kit {

namespace fs = std::filesystem;

std::expected<KitPaths, std::string> kit_paths(platform::App const& app)
{
    return kit_paths_for(app.context().identity.identifier);
}

// Only the app data folder is created here; a failure returns its message and no paths. root is
// returned but not created, because tidy_root in the install code creates it.
std::expected<KitPaths, std::string> kit_paths_for(std::string const& identifier)
{
    auto const app_data = platform::app_data_dir(identifier);
    std::error_code error;
    fs::create_directories(app_data, error);
    if (error)
        return std::unexpected(error.message());
    return KitPaths {
        .home = platform::profile_dir(),
        .root = platform::local_data_dir() / "Quillmont",
        .state_file = app_data / "kit.json",
        .log_file = app_data / "kit.log",
    };
}

// The error_code overload turns an unreadable path into "not installed" instead of an exception.
bool kit_installed(fs::path const& root)
{
    std::error_code ignored;
    return fs::is_regular_file(root / "kit" / "tools" / "setup.py", ignored);
}

// symlink_status does not follow the link, so a dangling link counts as present. A path that
// cannot be examined gives a status that exists reports as absent.
bool exists_no_follow(fs::path const& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

fs::path claude_settings_path(fs::path const& home) { return home / ".claude" / "vry.json"; }

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// An absent or null member leaves out unset and counts as success. A present member of the wrong
// type fails, and the caller then drops the whole state. Numbers must be unsigned integers, so -1
// or 1.5 fails.
template<typename T>
bool read_member(Json const& object, char const* key, std::optional<T>& out)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string())
            return false;
    } else {
        if (!it->is_number_unsigned())
            return false;
    }
    out = it->get<T>();
    return true;
}

// An absent value is written as JSON null, so each of the seven members appears in every saved
// file.
template<typename T>
OrderedJson or_null(std::optional<T> const& value)
{
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

State kit_state_parse(std::string_view text)
{
    auto json = platform::parse_strict_json(text);
    if (!json || !json->is_object())
        return {};
    State state;
    // The && chain stops at the first bad member. Members already read are thrown away by
    // returning State{}: {"commit": 5} gives the empty State even when the others are fine.
    bool const whole = read_member(*json, "commit", state.commit) && read_member(*json, "commit_date", state.commit_date)
                       && read_member(*json, "installed_at", state.installed_at)
                       && read_member(*json, "docs_refreshed_at", state.docs_refreshed_at)
                       && read_member(*json, "checked_at", state.checked_at) && read_member(*json, "last_error", state.last_error)
                       && read_member(*json, "signed_at", state.signed_at);
    return whole ? state : State {};
}

State kit_state_load(fs::path const& state_file)
{
    auto text = read_if_present(state_file);
    // A read error and a missing file both give the empty State, and so does an empty file, which
    // kit_state_parse would reject anyway.
    if (!text || !*text)
        return {};
    return kit_state_parse(**text);
}

std::string kit_state_text(State const& state)
{
    // ordered_json keeps insertion order, which is what puts the members in declaration order.
    OrderedJson file = OrderedJson::object();
    file["commit"] = or_null(state.commit);
    file["commit_date"] = or_null(state.commit_date);
    file["installed_at"] = or_null(state.installed_at);
    file["docs_refreshed_at"] = or_null(state.docs_refreshed_at);
    file["checked_at"] = or_null(state.checked_at);
    file["last_error"] = or_null(state.last_error);
    file["signed_at"] = or_null(state.signed_at);
    // An error text may carry bytes from outside that are not UTF-8; they are written replaced
    // rather than losing the whole save.
    return file.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

void kit_state_save(fs::path const& state_file, State const& state)
{
    // The failure goes only to the program log; the caller sees nothing.
    if (auto saved = save_atomic(state_file, kit_state_text(state)); !saved)
        platform::log(saved.error());
}

namespace {

bool is_key_character(char c)
{
    return platform::is_ascii_alphanumeric(c) || c == '-' || c == '_';
}

}  // namespace

// A key is recognised wherever its prefix starts, even inside a word. Worked example: "key
// qm_live_AbC-9 x\r\nok" gives "key qm_live_[hidden] x |  | ok", and CR and LF each become a
// separator. The reserve adds 16 bytes of room for a few replacements.
std::string kit_log_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        auto const rest = text.substr(i);
        if (rest.starts_with(kLiveKeyPrefix) || rest.starts_with(kTestKeyPrefix)) {
            // One shared length lets the same advance serve either prefix.
            static_assert(kLiveKeyPrefix.size() == kTestKeyPrefix.size());
            out.append(rest.substr(0, kLiveKeyPrefix.size()));
            out += "[hidden]";
            i += kLiveKeyPrefix.size();
            while (i < text.size() && is_key_character(text[i]))
                ++i;
            continue;
        }
        char const c = text[i++];
        if (c == '\r' || c == '\n')
            out += " | ";
        else
            out += c;
    }
    return out;
}

void kit_log_append(fs::path const& log_file, std::string_view text, platform::Clock const& clock)
{
    // unix_now clamps times before 1970 to 0, so the stamp handed on is never negative.
    platform::append_log_line(log_file, static_cast<std::int64_t>(unix_now(clock)), kit_log_text(text));
}

std::expected<void, std::string> save_atomic(fs::path const& target, std::string_view bytes)
{
    // The temporary sits beside the target, e.g. vry.json.qm-new, so the rename stays within one
    // folder.
    auto temporary = target;
    temporary += ".qm-new";
    // kit.json and Claude Code's settings file may hold a key: only the user may read them.
    auto saved = platform::save_whole_through(target, temporary, bytes, 0600, platform::OnFailedRename::RemoveTemporary);
    if (!saved)
        return std::unexpected("Could not save " + target.string() + ": " + saved.error().system_text);
    return {};
}

std::expected<std::optional<std::string>, std::string> read_if_present(fs::path const& path)
{
    auto bytes = platform::read_whole(path);
    if (!bytes)
        return std::unexpected("Could not read " + path.string() + ": " + bytes.error().system_text);
    // Existing bytes that are not UTF-8 are an error, not a missing file; only a file that does
    // not exist gives none.
    if (*bytes && !platform::is_valid_utf8(**bytes))
        return std::unexpected("Could not read " + path.string() + ": the file is not valid UTF-8 text");
    return std::move(*bytes);
}

bool is_reserved_device_name(std::string_view text) { return platform::is_reserved_device_name(text); }

bool kit_safe_name(std::string_view name) { return platform::safe_file_name(name); }

std::uint64_t unix_now(platform::Clock const& clock)
{
    auto const now = clock.unix_now();
    // A clock reading at or before 1970 gives 0.
    return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

}  // namespace quillmont::kit
