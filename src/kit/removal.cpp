#include "kit/removal.h"

#include "kit/connection.h"
#include "platform/files/file_names.h"

#include <optional>
#include <vector>

namespace quillmont::kit {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// A folder text as removal compares it: "\" for "/", no trailing separators, lower case.
std::string folder_key(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return platform::unicode_lower(out);
}

bool names_program_kit(std::string const& vry_home, fs::path const& kit)
{
    if (folder_key(vry_home) == folder_key(kit.string()))
        return true;
    std::error_code first, second;
    auto const a = fs::canonical(vry_home, first);
    auto const b = fs::canonical(kit, second);
    return !first && !second && a == b;
}

void delete_all(KitJobContext const& context, fs::path const& path, std::error_code& error)
{
    if (context.remove_all)
        context.remove_all(path, error);
    else
        fs::remove_all(path, error);
}

// vry.json as removal finds it: none when there is no file; its text when it cannot be read.
std::expected<std::optional<ClaudeSettings>, std::string> read_settings(fs::path const& file)
{
    auto const current = read_if_present(file);
    if (!current)
        return std::unexpected(current.error());
    if (!*current)
        return std::nullopt;
    auto read = claude_settings_read(**current);
    if (!read)
        return std::unexpected(read.error());
    return std::move(*read);
}

// True when the settings name the program's own kit folder as the kit's home: Claude Code's kit
// files are then the program's to remove.
bool owns_claude_files(std::optional<ClaudeSettings> const& settings, fs::path const& kit)
{
    if (!settings)
        return false;
    auto const vry_home = settings->find("vry_home");
    return vry_home != settings->end() && vry_home->is_string() && names_program_kit(vry_home->get<std::string>(), kit);
}

// What could not be deleted: every item for the log, and the skills and commands to keep listed.
struct LeftOver {
    std::vector<std::string> items;
    std::vector<std::string> skills;
    std::vector<std::string> commands;
};

// The kit's skills, commands, runner and documentation in Claude Code's folder.
void remove_claude_files(KitJobContext const& context, fs::path const& claude, ClaudeSettings const& settings, LeftOver& left)
{
    for (auto const& name : kit_name_list(settings, "installed_skills")) {
        std::error_code error;
        auto const folder = claude / "skills" / name;
        if (fs::is_directory(fs::symlink_status(folder, error)))
            delete_all(context, folder, error);
        if (error && exists_no_follow(folder)) {
            left.items.push_back("skill " + name);
            left.skills.push_back(name);
        }
    }
    for (auto const& name : kit_name_list(settings, "installed_commands")) {
        std::error_code error;
        auto const command = claude / "commands" / (name + ".md");
        if (fs::is_regular_file(fs::symlink_status(command, error)))
            delete_all(context, command, error);
        if (error && exists_no_follow(command)) {
            left.items.push_back("command " + name);
            left.commands.push_back(name);
        }
    }
    std::error_code ignored;
    fs::remove(claude / "vry-run.py", ignored);
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(claude / "vry-docs", error))) {
        delete_all(context, claude / "vry-docs", error);
        if (error)
            left.items.push_back("vry-docs");
    }
}

void remove_kit_folders(KitJobContext const& context, fs::path const& root, LeftOver& left)
{
    for (char const* name : { "kit", "kit.new", "kit.old", "kit.failed" }) {
        auto const folder = root / name;
        if (!exists_no_follow(folder))
            continue;
        std::error_code error;
        delete_all(context, folder, error);
        if (error)
            left.items.push_back(folder.string());
    }
}

// Takes the program's members out of vry.json once nothing is left; otherwise keeps the
// leftovers listed. A file left empty is deleted.
std::expected<void, std::string> clean_settings(fs::path const& file, ClaudeSettings const& settings, std::optional<Marker> const& marker,
    bool owns, LeftOver const& left)
{
    auto updated = settings;
    if (left.items.empty()) {
        if (marker && api_key_matches(updated, *marker))
            updated.erase("api_key");
        updated.erase("quillmont_app");
        if (owns)
            for (char const* member : { "vry_home", "installed_skills", "installed_commands", "with_extras", "extra_skills" })
                updated.erase(member);
    } else if (owns) {
        updated["installed_skills"] = left.skills;
        updated["installed_commands"] = left.commands;
    }
    if (updated.empty()) {
        std::error_code error;
        fs::remove(file, error);
        if (error)
            return std::unexpected(error.message());
    } else if (updated != settings) {
        if (auto saved = save_atomic(file, claude_settings_text(updated)); !saved)
            return std::unexpected(saved.error());
    }
    return {};
}

}  // namespace

std::expected<ordered_json, std::string> remove_kit(KitJobContext const& context)
{
    KitJobLock lock(*context.kit);
    auto const paths = begin_kit_job(lock, context);
    if (!paths)
        return std::unexpected(paths.error());
    auto const file = claude_settings_path(paths->home);
    auto const settings = read_settings(file);
    if (!settings)
        return std::unexpected(settings.error());
    auto const marker = *settings ? marker_read(**settings) : std::nullopt;
    bool const owns = owns_claude_files(*settings, paths->root / "kit");

    // The files go first and the settings file last: what could not be deleted stays listed in
    // it, so pressing Remove again finds it, and the connection stays recorded until nothing is
    // left, so a later removal still reports the key to retire.
    LeftOver left;
    if (owns)
        remove_claude_files(context, paths->home / ".claude", **settings, left);
    remove_kit_folders(context, paths->root, left);
    std::error_code ignored;
    fs::remove(paths->state_file, ignored);
    if (*settings)
        if (auto cleaned = clean_settings(file, **settings, marker, owns, left); !cleaned)
            return std::unexpected(cleaned.error());

    std::string joined;
    for (auto const& item : left.items)
        joined += (joined.empty() ? "" : ", ") + item;
    kit_log_append(paths->log_file, "kit removed" + (left.items.empty() ? std::string() : ", left: " + joined), *context.clock);
    lock.release();
    if (!left.items.empty())
        return std::unexpected(std::string(kLeftOversText));
    DroppedKey dropped;
    if (marker)
        dropped = DroppedKey { marker->key_id, marker->company_id };
    return dropped_key_json(dropped);
}

}  // namespace quillmont::kit
