// The real program as a person or the system starts it: a process of its own, ended by signals,
// and what /proc shows of it and of the browser it started.
#pragma once

#include "support/browser_app.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::testing {

// How long the program's whole start may take, browser and first page included: a start on a
// loaded two-core machine took 45 s (its browser alone answered after 15 s).
inline constexpr auto kStartDeadline = 90s;

// Which process group a started program joins.
enum class ProcessGroup {
    Test,  // the test's own, as a program started from a shell script
    Own,   // a new one led by the program, as a shell starts a job: ended whole by kill(-pid, ...)
};

// While it lives, this process adopts the orphans among its descendants, as a session's manager
// does: what a program started in a process group of its own (its browser, a desktop helper such
// as xdg-mime) becomes this process's child once the program has ended, so that it can be waited
// for, and a process group the program left is not orphaned (which the kernel would end with SIGHUP
// when it is stopped). Every adopted process is reaped when it ends, leaving no zombie.
class AdoptingOrphans {
public:
    AdoptingOrphans();
    // Waits up to 10 s for every process adopted.
    ~AdoptingOrphans();
    AdoptingOrphans(AdoptingOrphans const&) = delete;
    AdoptingOrphans& operator=(AdoptingOrphans const&) = delete;

    // True once this process has no child left, each reaped as it ended, within `limit`.
    static bool all_children_ended(std::chrono::milliseconds limit);
};

// Starts args[0] with args in this process's environment; -1 when it cannot start. With
// `output`, its stdout and stderr go to that file.
pid_t spawn_program(std::vector<std::string> const& args, std::optional<std::filesystem::path> const& output = std::nullopt,
    ProcessGroup group = ProcessGroup::Test);

// Waits at most `limit` for the child to end and reaps it: its wait status, or none while it runs.
std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds limit = kDeadline);

// True once the child has ended; it is left for wait_for_end() to reap.
bool has_ended(pid_t pid);

// The program's own description of itself (--describe-to), once it has written a whole one.
std::optional<Json> read_description(std::filesystem::path const& file);

// The main window as the description shows it, once there is one.
std::optional<Json> described_main_window(std::filesystem::path const& description);

// True once the description shows a tab's view on a page of the portal: the program has started
// its browser, built its window and loaded the portal's page in a renderer.
bool portal_tab_shown(std::filesystem::path const& description);

// Waits (kStartDeadline) until `up` holds or the program has ended; true when it came up and runs.
bool wait_for_start(pid_t program, std::function<bool()> const& up);

// The browser `program` started: its child running the Chromium program. Its pid is also the
// id of its process group, which holds every process of that browser.
std::optional<pid_t> browser_of(pid_t program);

// The processes of `group` that have not ended (a zombie has ended).
std::vector<pid_t> running_in_group(pid_t group);

// One line of /proc/PID/status ("Seccomp", for one): the value after the colon, trimmed.
std::optional<std::string> status_field(pid_t pid, std::string const& field);

// The process's command line, its arguments joined by spaces.
std::string command_line_of(pid_t pid);

// Kills what is left of `group` that runs the Chromium program, one by one: a test that failed
// must not leave a browser behind for the next.
void kill_browser_leftovers(pid_t group);

}  // namespace quillmont::testing
