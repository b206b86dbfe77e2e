// Python for the kit's scripts, and every child process the kit runs: no shell, stdin empty,
// output bounded, a time limit that takes the child's whole process group with it.
#pragma once

#include "kit/files.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::kit {

inline constexpr std::chrono::seconds kProbeLimit { 20 };
inline constexpr std::chrono::seconds kWingetLimit { 900 };
inline constexpr std::chrono::seconds kSetupLimit { 1'200 };
inline constexpr std::chrono::seconds kDocsLimit { 600 };
// Per pipe: past the first number the text is cut to its last second number of bytes.
inline constexpr std::size_t kPipeKeepMax = 262'144;
inline constexpr std::size_t kPipeKeepAfterCut = 131'072;

inline constexpr char kTookTooLong[] = "it took too long and was stopped";
inline constexpr char kPythonNotInstalled[] =
    "Python could not be installed automatically. Install it from https://www.python.org/downloads/, then come back.";

// A program (a name looked up on PATH, or a full path) and what it is started with.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_folder;
    std::map<std::string, std::string> environment;  // laid over the inherited one
};

struct RunOutcome {
    std::string text;  // standard output, a line feed, standard error (invalid UTF-8 replaced)
    bool ok { false };  // exit code 0
};

// Blocks the calling thread for up to `limit` and a short drain. Errors: the system's text when
// it cannot start, kTookTooLong past the limit.
[[nodiscard]] std::expected<RunOutcome, std::string> run_with_limit(Command const& command, std::chrono::seconds limit);

// The last at most `n` bytes of `text`, never starting inside a UTF-8 character.
std::string tail_text(std::string_view text, std::size_t n);

struct FoundPython {
    std::filesystem::path executable;  // as the interpreter reports it
    std::string version;               // major.minor.micro
    bool operator==(FoundPython const&) const = default;
};

struct PythonCandidate {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(PythonCandidate const&) const = default;
};

// The Python3* installs under <local app data>/Programs/Python that hold a python.exe.
std::vector<std::filesystem::path> python_install_exes(std::filesystem::path const& folder);
// "py -3", "python", then under `local_app_data` the launcher and the installs (newest path
// first), then "python3", this platform's own name for it.
std::vector<PythonCandidate> python_candidates(std::optional<std::filesystem::path> const& local_app_data);
// What a probe printed: the first non-blank line is the executable (absolute, an existing
// file), the next the version (3.10 or later).
std::optional<FoundPython> read_probe_output(std::string_view text);
// The first candidate whose probe passes.
std::optional<FoundPython> find_python(std::vector<PythonCandidate> const& candidates);
std::optional<FoundPython> find_python();

// With the kit's lock held: Python as found, or as winget installed it, or kPythonNotInstalled.
// Logs winget's outcome to `log_file`. The candidates are listed again after winget, which
// adds an install folder.
[[nodiscard]] std::expected<FoundPython, std::string> install_python(std::filesystem::path const& log_file,
    std::optional<std::filesystem::path> const& local_app_data, platform::Clock const& clock);

// `python` root/kit/tools/{script} {arguments...} in root/kit, with Python's I/O in UTF-8.
Command kit_python_command(std::filesystem::path const& python, KitPaths const& paths, std::string_view script,
    std::vector<std::string> arguments);
// Success, or the text for the person ("setup: {}" or "The kit's setup did not finish.").
[[nodiscard]] std::expected<void, std::string> run_setup(std::filesystem::path const& python, KitPaths const& paths,
    bool install_dependencies, platform::Clock const& clock);
// Sets docs_refreshed_at on success; a failure only reaches the log.
void refresh_docs(std::filesystem::path const& python, KitPaths const& paths, State& state, platform::Clock const& clock);

}  // namespace quillmont::kit
