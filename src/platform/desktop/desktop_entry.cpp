/*
 * Turns argument vectors and text values into the escaped text a desktop entry file holds, and
 * finds the configuration folder and the program's own path. quote_argument applies the Exec-key
 * quoting to one argument. desktop_exec_line joins the quoted arguments and the field codes, then
 * applies the string escapes on top, so a reader removes two layers. desktop_entry_string applies
 * the same escapes to plain values, and also writes a leading space as "\s".
 */
#include "platform/desktop/desktop_entry.h"

#include "platform/crypto/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace quillmont::platform {

namespace {

// Quotes only when needed: an empty argument or one with a reserved character is wrapped whole in
// double quotes. For example `a b` becomes `"a b"`, while `abc` stays bare.
std::string quote_argument(std::string_view argument)
{
    // The "reserved characters" of the Exec key.
    bool const needs_quotes = argument.empty()
        || argument.find_first_of(std::string_view(" \t\n\"'\\><~|&;$*?#()`", 20)) != std::string_view::npos;
    std::string out;
    if (needs_quotes)
        out += '"';
    for (char c : argument) {
        // All four of these are reserved characters, so an argument holding one is always quoted
        // and this escape is never skipped for them.
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        // Doubled whether the argument is quoted or not, so `50%` is written `50%%` and is never
        // read as a field code such as %u.
        if (c == '%')
            out += '%';
        out += c;
    }
    if (needs_quotes)
        out += '"';
    return out;
}

}  // namespace

// Escapes backslash, newline, tab and carriage return wherever they appear. For example " a<tab>b"
// becomes "\sa\tb".
std::string desktop_entry_string(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char const c = value[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        // Only a space at index 0 becomes "\s"; spaces further in are kept as they are.
        case ' ': out += i == 0 ? "\\s" : " "; break;
        default: out += c;
        }
    }
    return out;
}

std::expected<std::string, std::string> desktop_exec_line(std::vector<std::string> const& argv,
    std::vector<std::string> const& field_codes)
{
    // An empty vector and an empty program path both fail, since either would leave the line with
    // nothing to run.
    if (argv.empty() || argv.front().empty())
        return std::unexpected(std::string("no program to run"));
    // Only the program's path is checked for "="; later arguments may hold it.
    if (argv.front().find('=') != std::string::npos)
        return std::unexpected("the program's path holds \"=\": " + argv.front());
    std::string line;
    for (auto const& argument : argv) {
        // A std::string can carry an embedded NUL, and the file could not hold it, so any such
        // argument fails the whole line.
        if (argument.find('\0') != std::string::npos)
            return std::unexpected(std::string("an argument holds a NUL character"));
        if (!line.empty())
            line += ' ';
        line += quote_argument(argument);
    }
    // Field codes get no quoting and no "%" doubling, so "%u" stays a field code; they still pass
    // through the string escapes below.
    for (auto const& code : field_codes)
        line += ' ' + code;
    // The string escapes apply on top of the quoting: readers undo them first.
    std::string out;
    // Trace for the argument `a\b`: quoting gives `"a\\b"`, and this pass doubles each backslash
    // again, giving four in the file. Unlike desktop_entry_string, no space becomes "\s".
    for (char c : line) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Order of precedence: QM_HOME/.config, then XDG_CONFIG_HOME only if it is absolute, then
// HOME/.config, else /tmp/.config. A variable that is set but empty counts as unset.
std::filesystem::path user_config_dir()
{
    auto env = [](char const* name) -> std::filesystem::path {
        char const* value = std::getenv(name);
        return value && *value ? std::filesystem::path(value) : std::filesystem::path();
    };
    if (auto qm_home = env("QM_HOME"); !qm_home.empty())
        return qm_home / ".config";
    if (auto config = env("XDG_CONFIG_HOME"); !config.empty() && config.is_absolute())
        return config;
    if (auto home = env("HOME"); !home.empty())
        return home / ".config";
    return "/tmp/.config";
}

std::expected<std::filesystem::path, std::string> own_executable()
{
    std::error_code error;
    // On Linux this link names the running executable; any failure is returned with the error's
    // message.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("reading /proc/self/exe: " + error.message());
    return path;
}


}  // namespace quillmont::platform
