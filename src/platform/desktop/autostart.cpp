/*
 * Turns the program's identity and autostart settings into an XDG autostart desktop entry, and
 * writes, removes or inspects that file. autostart_entry_for builds an AutostartEntry from the
 * App. autostart_entry_text renders it, with the Exec line produced by desktop_exec_line.
 * autostart_enable checks the identifier and writes the file at autostart_entry_path. The App
 * overloads only fetch the identifier or the entry and pass it on.
 */
#include "platform/desktop/autostart.h"

#include "platform/desktop/desktop_entry.h"
#include "platform/files/read_whole.h"

#include <sstream>

namespace quillmont::platform {

std::filesystem::path autostart_entry_path(std::string const& identifier)
{
    return user_config_dir() / "autostart" / (identifier + ".desktop");
}

std::expected<std::string, std::string> autostart_entry_text(AutostartEntry const& entry)
{
    auto exec = desktop_exec_line(entry.command);
    if (!exec)
        return std::unexpected(exec.error());
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.5\n";
    text += "Name=" + desktop_entry_string(entry.name) + "\n";
    text += "Exec=" + *exec + "\n";
    text += "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::expected<void, std::string> autostart_enable(AutostartEntry const& entry)
{
    // An empty identifier, or one containing "/", would not name a single file in the autostart
    // folder, so it is refused before anything is written.
    if (entry.identifier.empty() || entry.identifier.find('/') != std::string::npos)
        return std::unexpected("not a usable entry name: " + entry.identifier);
    auto text = autostart_entry_text(entry);
    if (!text)
        return std::unexpected(text.error());
    return write_file_whole(autostart_entry_path(entry.identifier), *text);
}

std::expected<void, std::string> autostart_disable(std::string const& identifier)
{
    std::error_code error;
    std::filesystem::remove(autostart_entry_path(identifier), error);
    if (error)
        return std::unexpected("removing the autostart entry: " + error.message());
    return {};
}

std::expected<bool, std::string> autostart_is_enabled(std::string const& identifier)
{
    auto const path = autostart_entry_path(identifier);
    std::error_code error;
    auto const status = std::filesystem::status(path, error);
    // This is checked before `error`, so a missing entry answers no rather than failing.
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (error)
        return std::unexpected("reading the autostart entry: " + error.message());
    auto const unreadable = "cannot read the autostart entry " + path.string();
    if (!std::filesystem::is_regular_file(status))
        return std::unexpected(unreadable);
    auto const text = read_whole(path);
    if (!text || !*text)
        return std::unexpected(unreadable);
    // Only a line that is exactly "Hidden=true" inside the [Desktop Entry] group turns the answer
    // to no. Any later group header ends that group, and "\r" line endings are tolerated.
    std::istringstream in(**text);
    bool in_entry_group = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with('['))
            in_entry_group = line == "[Desktop Entry]";
        else if (in_entry_group && line == "Hidden=true")
            return false;
    }
    return true;
}

std::expected<AutostartEntry, std::string> autostart_entry_for(App const& app)
{
    // The program's own path goes first in the command, so the entry cannot be built when that
    // path is unknown.
    auto program = own_executable();
    if (!program)
        return std::unexpected(program.error());
    AutostartEntry entry;
    entry.identifier = app.context().identity.identifier;
    entry.name = app.context().identity.product_name;
    entry.command.push_back(program->string());
    // Arguments come from each plugin entry named "autostart" whose settings are an object with an
    // "args" array. Array items that are not strings are skipped, and without such an entry the
    // command is the program alone.
    for (auto const& [name, settings] : app.plugins()) {
        if (name != "autostart" || !settings.is_object())
            continue;
        auto args = settings.find("args");
        if (args == settings.end() || !args->is_array())
            continue;
        for (auto const& arg : *args)
            if (arg.is_string())
                entry.command.push_back(arg.get<std::string>());
    }
    return entry;
}

std::expected<void, std::string> autostart_enable(App const& app)
{
    auto entry = autostart_entry_for(app);
    if (!entry)
        return std::unexpected(entry.error());
    return autostart_enable(*entry);
}

std::expected<void, std::string> autostart_disable(App const& app)
{
    return autostart_disable(app.context().identity.identifier);
}

std::expected<bool, std::string> autostart_is_enabled(App const& app)
{
    return autostart_is_enabled(app.context().identity.identifier);
}

}  // namespace quillmont::platform
