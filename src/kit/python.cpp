/*
 * Runs the kit's child processes and finds the Python they need. run_with_limit turns a Command
 * into an argv and run options with both pipes bounded; every probe, winget run, setup and docs
 * refresh goes through it. find_python tries candidates in order with a short probe script and
 * accepts the first whose output names an existing absolute executable of Python 3.10 or later.
 * install_python searches, runs winget only if nothing was found, then searches again; setup and
 * the docs refresh run scripts from root/kit/tools and send failures to the kit log.
 */
#include "kit/python.h"

#include "platform/ascii.h"
#include "platform/files/known_folders.h"
#include "platform/process/process.h"
#include "platform/utf8.h"

#include <algorithm>
#include <charconv>

namespace quillmont::kit {

namespace fs = std::filesystem;

std::expected<RunOutcome, std::string> run_with_limit(Command const& command, std::chrono::seconds limit)
{
    std::vector<std::string> argv { command.program };
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    // Each pipe keeps its tail: past kPipeKeepMax bytes the text is cut to the last
    // kPipeKeepAfterCut, so the end of a long run's output survives.
    platform::OutputLimit const pipe_limit { .max_bytes = kPipeKeepMax, .keep = platform::OutputLimit::Keep::Tail,
        .trim_to = kPipeKeepAfterCut };
    platform::RunOptions const options {
        .environment = command.environment,
        .working_folder = command.working_folder,
        .time_limit = limit,
        .stdout_limit = pipe_limit,
        .stderr_limit = pipe_limit,
    };
    auto result = platform::run_process(argv, options);
    if (!result)
        return std::unexpected(result.error());
    // A timeout is an error even when the child printed something, so a stopped run is never taken
    // as finished.
    if (result->timed_out)
        return std::unexpected(std::string(kTookTooLong));
    // Standard output comes first and standard error after a line feed, so read_probe_output meets
    // the probe's two printed lines before any error text.
    return RunOutcome {
        .text = platform::utf8_with_replacement(result->out.text) + "\n" + platform::utf8_with_replacement(result->err.text),
        // A child ended by a signal has no exit code, so it did not succeed.
        .ok = result->exit_code == 0,
    };
}

std::string tail_text(std::string_view text, std::size_t n)
{
    if (text.size() <= n)
        return std::string(text);
    // Start n bytes from the end, then step past UTF-8 continuation bytes; for "aé" (61 C3 A9)
    // with n = 1, start lands on A9 and moves to 3, giving an empty text rather than half a
    // character, so the result can be shorter than n.
    std::size_t start = text.size() - n;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    return std::string(text.substr(start));
}

std::vector<fs::path> python_install_exes(fs::path const& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return found;
    // increment(error): an unreadable entry ends the listing with what was found, where ++ would
    // throw.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            return found;
        auto const& entry = *entries;
        auto const name = entry.path().filename().string();
        // Only names starting with "Python3", such as Python312, pass, and of those only folders
        // holding a regular python.exe are kept.
        if (name.size() <= 6 || !name.starts_with("Python3"))
            continue;
        auto const exe = entry.path() / "python.exe";
        std::error_code ignored;
        if (fs::is_regular_file(exe, ignored))
            found.push_back(exe);
    }
    return found;
}

std::vector<PythonCandidate> python_candidates(std::optional<fs::path> const& local_app_data)
{
    // The first candidate whose probe passes wins, so the launcher and PATH names are tried before
    // per-user installs, and python3 comes last.
    std::vector<PythonCandidate> candidates { { "py", { "-3" } }, { "python", {} } };
    if (local_app_data) {
        auto const programs = *local_app_data / "Programs" / "Python";
        candidates.push_back({ (programs / "Launcher" / "py.exe").string(), { "-3" } });
        auto installs = python_install_exes(programs);
        // Component by component, so Python312 comes before Python311.
        std::ranges::sort(installs, std::greater<>());
        for (auto const& exe : installs)
            candidates.push_back({ exe.string(), {} });
    }
    candidates.push_back({ "python3", {} });
    return candidates;
}

namespace {

std::optional<unsigned> version_number(std::string_view part)
{
    // The "+" is dropped because from_chars does not accept it for an unsigned value; an empty
    // part or trailing text such as "10rc1" gives none.
    if (part.starts_with('+'))
        part.remove_prefix(1);
    unsigned value = 0;
    auto const [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size())
        return std::nullopt;
    return value;
}

// Needs a major of exactly 3 and a minor of at least 10: "3.12.1" and "3.10" pass, "3.9.18" and
// "4.0" fail, and a text with no dot fails.
bool version_is_enough(std::string_view version)
{
    auto const dot = version.find('.');
    if (dot == std::string_view::npos)
        return false;
    auto const rest = version.substr(dot + 1);
    auto const major = version_number(version.substr(0, dot));
    auto const minor = version_number(rest.substr(0, rest.find('.')));
    return major && minor && *major == 3 && *minor >= 10;
}

}  // namespace

std::optional<FoundPython> read_probe_output(std::string_view text)
{
    std::vector<std::string_view> lines;
    // Takes at most the first two non-blank lines, trimmed of ASCII white space, so a "\r\n" line
    // ending leaves no carriage return on the path.
    while (lines.size() < 2 && !text.empty()) {
        auto const end = text.find('\n');
        auto const line = platform::trim_ascii_white(text.substr(0, end));
        if (!line.empty())
            lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (lines.size() < 2 || !version_is_enough(lines[1]))
        return std::nullopt;
    fs::path const executable(lines[0]);
    std::error_code ignored;
    // A relative path or one that is not an existing regular file is refused, even when the
    // version passed.
    if (!executable.is_absolute() || !fs::is_regular_file(executable, ignored))
        return std::nullopt;
    return FoundPython { executable, std::string(lines[1]) };
}

std::optional<FoundPython> find_python(std::vector<PythonCandidate> const& candidates)
{
    // Prints sys.executable, then major.minor.micro: the two lines read_probe_output expects.
    constexpr char kProbe[] = "import sys;print(sys.executable);print('%d.%d.%d' % sys.version_info[:3])";
    for (auto const& candidate : candidates) {
        Command probe { .program = candidate.program, .arguments = candidate.arguments };
        probe.arguments.insert(probe.arguments.end(), { "-c", kProbe });
        auto const outcome = run_with_limit(probe, kProbeLimit);
        // A candidate that cannot start, runs past kProbeLimit or exits non-zero is skipped, as is
        // one whose output read_probe_output refuses.
        if (!outcome || !outcome->ok)
            continue;
        if (auto found = read_probe_output(outcome->text))
            return found;
    }
    return std::nullopt;
}

std::optional<FoundPython> find_python() { return find_python(python_candidates(platform::local_data_dir())); }

std::expected<FoundPython, std::string> install_python(fs::path const& log_file, std::optional<fs::path> const& local_app_data,
    platform::Clock const& clock)
{
    if (auto found = find_python(python_candidates(local_app_data)))
        return *found;
    Command const winget { .program = "winget",
        .arguments = { "install", "--id", "Python.Python.3.12", "--scope", "user", "--exact", "--silent",
            "--accept-package-agreements", "--accept-source-agreements" } };
    auto const outcome = run_with_limit(winget, kWingetLimit);
    // Only a winget that could not start or timed out ends here; a non-zero exit still goes on to
    // the search below.
    if (!outcome) {
        kit_log_append(log_file, "winget: " + outcome.error(), clock);
        return std::unexpected(std::string(kPythonNotInstalled));
    }
    kit_log_append(log_file, std::string("winget finished (ok ") + (outcome->ok ? "true" : "false") + "): " + tail_text(outcome->text, 800), clock);
    // winget's exit code says little: what counts is whether Python can be found now.
    if (auto found = find_python(python_candidates(local_app_data)))
        return *found;
    return std::unexpected(std::string(kPythonNotInstalled));
}

Command kit_python_command(fs::path const& python, KitPaths const& paths, std::string_view script, std::vector<std::string> arguments)
{
    Command command { .program = python.string(),
        .working_folder = paths.root / "kit",
        .environment = { { "PYTHONUTF8", "1" }, { "PYTHONIOENCODING", "utf-8" } } };
    command.arguments.push_back((paths.root / "kit" / "tools" / std::string(script)).string());
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    return command;
}

std::expected<void, std::string> run_setup(fs::path const& python, KitPaths const& paths, bool install_dependencies, platform::Clock const& clock)
{
    std::vector<std::string> arguments { "--non-interactive" };
    if (!install_dependencies)
        arguments.push_back("--skip-deps");
    auto const outcome = run_with_limit(kit_python_command(python, paths, "setup.py", arguments), kSetupLimit);
    if (!outcome)
        return std::unexpected("setup: " + outcome.error());
    // The person gets a fixed text while the last 1,500 bytes of setup's output go to the log.
    if (!outcome->ok) {
        kit_log_append(paths.log_file, "setup failed: " + tail_text(outcome->text, 1'500), clock);
        return std::unexpected(std::string("The kit's setup did not finish."));
    }
    return {};
}

void refresh_docs(fs::path const& python, KitPaths const& paths, State& state, platform::Clock const& clock)
{
    auto const outcome = run_with_limit(kit_python_command(python, paths, "update-docs.py", {}), kDocsLimit);
    if (!outcome) {
        kit_log_append(paths.log_file, "docs: " + outcome.error(), clock);
        return;
    }
    if (!outcome->ok) {
        kit_log_append(paths.log_file, "update-docs failed: " + tail_text(outcome->text, 1'500), clock);
        // Both lines go to the log and docs_refreshed_at keeps its old value, so a failed refresh
        // is never recorded as a fresh one.
        kit_log_append(paths.log_file, "The docs could not be refreshed.", clock);
        return;
    }
    state.docs_refreshed_at = unix_now(clock);
}

}  // namespace quillmont::kit
