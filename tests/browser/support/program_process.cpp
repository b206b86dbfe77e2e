/*
 * Starts the program with posix_spawn and watches it and its browser through /proc and the wait
 * calls. The lookups share one path: all_processes lists the numeric /proc entries, stat_of reads
 * each entry's state, parent and group, and filters on these pick out the browser or a group's
 * live members. Waits poll through wait_until, and has_ended looks without reaping so that
 * wait_for_end can still collect the status. AdoptingOrphans makes this process a child subreaper
 * while it lives.
 */
#include "support/program_process.h"

#include "build_settings.h"
#include "platform/engine/chromium/chromium_engine.h"
#include "tests/unit/support/scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

extern char** environ;

namespace quillmont::testing {

namespace fs = std::filesystem;

namespace {

// What /proc/PID/stat says of a process: its state letter, parent and process group.
struct StatLine {
    char state { '?' };
    pid_t parent { 0 };
    pid_t group { 0 };
};

// Parses /proc/PID/stat after the last ')', where the next three fields are state, parent and
// group, so "812 (x) y) S 1 812" gives S, 1 and 812; text with no ')' or too few fields gives
// none.
std::optional<StatLine> stat_of(pid_t pid)
{
    auto const text = test::read_bytes(fs::path("/proc") / std::to_string(pid) / "stat");
    // The command name is in parentheses and may hold spaces and parentheses itself.
    auto const close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    StatLine line;
    if (!(rest >> line.state >> line.parent >> line.group))
        return std::nullopt;
    return line;
}

// Only all-digit names are processes, so entries such as self are skipped; if /proc cannot be
// opened, the list is empty.
std::vector<pid_t> all_processes()
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc", error)) {
        auto const name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// Compares the exe link with the Chromium program's path as a prefix; a link that cannot be read,
// as for an ended process, counts as not Chromium.
bool runs_chromium(pid_t pid)
{
    std::error_code error;
    auto const exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
    return !error && exe.string().starts_with(platform::kChromiumProgram);
}

}  // namespace

// args must not be empty: args[0] is the path that is run, and posix_spawn does not search PATH,
// so it must name the file itself.
pid_t spawn_program(std::vector<std::string> const& args, std::optional<fs::path> const& output, ProcessGroup group)
{
    std::vector<char*> argv;
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // stderr becomes a copy of descriptor 1 once the file is open there, so both streams write
        // into one truncated file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (group == ProcessGroup::Own) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    int const failed = ::posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds limit)
{
    int status = 0;
    // Polls waitpid without blocking; on timeout the child is left running and unreaped.
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return std::nullopt;
    return status;
}

bool has_ended(pid_t pid)
{
    siginfo_t info {};
    // WNOWAIT leaves an ended child for later reaping. A waitid error, as for a pid that is no
    // longer a child, also counts as ended, and si_pid stays 0 while the child runs because info
    // starts zeroed.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

std::optional<Json> read_description(fs::path const& file)
{
    // Parsing without exceptions turns a half-written file into a discarded value, which reads as
    // not yet there.
    auto parsed = Json::parse(test::read_bytes(file), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::optional<Json> described_main_window(fs::path const& description)
{
    auto const described = read_description(description);
    if (!described)
        return std::nullopt;
    for (auto const& window : described->value("windows", Json::array()))
        if (window.value("label", "") == "main")
            return window;
    return std::nullopt;
}

bool portal_tab_shown(fs::path const& description)
{
    auto const described = read_description(description);
    if (!described)
        return false;
    std::string const portal = std::string("https://") + build::kPortalHost + "/";
    for (auto const& window : described->value("windows", Json::array()))
        for (auto const& view : window.value("views", Json::array()))
            if (view.value("label", "").starts_with("tab-") && view.value("url", "").starts_with(portal))
                return true;
    return false;
}

bool wait_for_start(pid_t program, std::function<bool()> const& up)
{
    // The final checks reject a program that came up and then ended, and one that ended before it
    // came up.
    return wait_until([&] { return up() || has_ended(program); }, kStartDeadline) && up() && !has_ended(program);
}

std::optional<pid_t> browser_of(pid_t program)
{
    for (auto pid : all_processes()) {
        auto const stat = stat_of(pid);
        // Picks the first live child running Chromium, in /proc's listing order; a zombie browser
        // is passed over.
        if (stat && stat->parent == program && stat->state != 'Z' && runs_chromium(pid))
            return pid;
    }
    return std::nullopt;
}

std::vector<pid_t> running_in_group(pid_t group)
{
    std::vector<pid_t> running;
    for (auto pid : all_processes()) {
        auto const stat = stat_of(pid);
        if (stat && stat->group == group && stat->state != 'Z' && stat->state != 'X')
            running.push_back(pid);
    }
    return running;
}

std::optional<std::string> status_field(pid_t pid, std::string const& field)
{
    std::istringstream lines(test::read_bytes(fs::path("/proc") / std::to_string(pid) / "status"));
    std::string line;
    while (std::getline(lines, line)) {
        // Matches the whole name and its colon, so "Seccomp:\t2" gives "2", and an all-blank value
        // gives an empty string.
        if (!line.starts_with(field + ":"))
            continue;
        auto value = line.substr(field.size() + 1);
        auto const first = value.find_first_not_of(" \t");
        return first == std::string::npos ? std::string() : value.substr(first);
    }
    return std::nullopt;
}

std::string command_line_of(pid_t pid)
{
    auto text = test::read_bytes(fs::path("/proc") / std::to_string(pid) / "cmdline");
    for (auto& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

void kill_browser_leftovers(pid_t group)
{
    for (auto pid : running_in_group(group))
        if (runs_chromium(pid))
            ::kill(pid, SIGKILL);
}

AdoptingOrphans::AdoptingOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

AdoptingOrphans::~AdoptingOrphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    (void)all_children_ended(10s);
}

bool AdoptingOrphans::all_children_ended(std::chrono::milliseconds limit)
{
    // Each poll of waitpid(-1) reaps whichever child has ended; ECHILD means no child is left.
    return wait_until([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }, limit);
}

}  // namespace quillmont::testing
