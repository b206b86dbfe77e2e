// Child processes: the one place the program starts another program.
//
// Every child is started from an argument vector with posix_spawn, never through a shell, so no
// argument can change what runs. Each child leads its own process group, reads its stdin from
// /dev/null, gets SIGPIPE at its default and an empty signal mask, and sees this process's
// environment with the caller's additions laid over it. A program named without a "/" is looked
// up on PATH (never in the current folder).
//
// Three ways to run one:
// - run_process: run to the end and capture its output, within a time limit (a tool the
//   program needs an answer from).
// - start_unattended: start and forget; a background thread reaps it (a desktop helper).
// - start_child: a long-running child with extra pipe descriptors, stopped by its owner (the
//   browser).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::platform {

using Millis = std::chrono::milliseconds;

// The full path of `program` when a folder of PATH holds an executable file of that name.
// Empty PATH entries (the current folder) are skipped.
std::optional<std::string> find_on_path(std::string const& program);

// How much of one output stream run_process keeps; what it drops is counted, never an error.
struct OutputLimit {
    enum class Keep {
        Head,  // the first `max_bytes`; later output is read and dropped
        Tail,  // the last bytes: when the kept text passes `max_bytes` it is cut to its last `trim_to`
    };
    std::size_t max_bytes { 1 << 20 };
    Keep keep { Keep::Head };
    // Tail only: what is left after a cut (0 means `max_bytes`). A cut to less than the limit
    // (keep 131,072 once past 262,144) copies rarely on a child that writes a lot.
    std::size_t trim_to { 0 };
};

struct RunOptions {
    std::map<std::string, std::string> environment;       // laid over this process's environment
    std::optional<std::filesystem::path> working_folder;  // the child's current folder
    // After this the whole process group is killed (SIGKILL) and the result says timed_out.
    Millis time_limit { 60'000 };
    // Once the program has ended, how long its output pipes may stay open: a grandchild that
    // inherited them (a daemon, a stray `sleep &`) is killed with the group after this.
    Millis drain_limit { 1'000 };
    OutputLimit stdout_limit;
    OutputLimit stderr_limit;
};

struct ProcessOutput {
    std::string text;           // what OutputLimit kept
    std::size_t dropped { 0 };  // bytes read but not kept
};

struct RunResult {
    std::optional<int> exit_code;  // none when a signal ended it
    int signal { 0 };              // the signal that ended it, else 0
    bool timed_out { false };      // the time limit ran out and the group was killed
    ProcessOutput out;
    ProcessOutput err;

    bool succeeded() const { return exit_code == 0 && !timed_out; }
};

// Runs argv[0] with argv and waits for it, its output captured as `options` says. Any thread
// but the UI thread: blocks up to time_limit + drain_limit. Fails (errno text) only when the
// program cannot be started; an exit code other than 0 is a result, not a failure.
[[nodiscard]] std::expected<RunResult, std::string> run_process(std::vector<std::string> const& argv,
    RunOptions const& options = {});

struct UnattendedOptions {
    std::map<std::string, std::string> environment;
    std::optional<std::filesystem::path> working_folder;
    // None: the child may run as long as it likes (an opener whose browser stays, for one).
    std::optional<Millis> time_limit;
};

// Starts argv[0] with stdout and stderr on /dev/null and returns once it runs. A background
// thread reaps it and, past the time limit, kills its group. Any thread.
[[nodiscard]] std::expected<void, std::string> start_unattended(std::vector<std::string> const& argv,
    UnattendedOptions const& options = {});

struct ChildOptions {
    std::map<std::string, std::string> environment;
    std::optional<std::filesystem::path> working_folder;
    // The child's fd 3 + i is this process's `pipe_fds[i]`, which stays the caller's to close.
    std::vector<int> pipe_fds;
    // Where stdout and stderr go (created or emptied, 0600); none: /dev/null. A noisy child
    // must never write into a pipe nobody reads.
    std::optional<std::filesystem::path> output_file;
    // The child's whole group is killed as soon as this process ends, however it ends (killed
    // outright too), so it never runs on after its owner holding what it holds. A small warden
    // process, forked for the purpose and no child of ours, waits on a pipe that only this
    // process holds and kills the group when the pipe closes; stop() sends it away first.
    bool ends_with_this_process { false };
};

// A long-running child owned by one object. Destroying it stops the child (stop with no grace).
class Child {
public:
    Child() = default;
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    // Also the id of its process group; -1 once reaped.
    int pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }

    // Waits at most `limit` for the child to end on its own and reaps it; true when it ended.
    // Others of its group may still run: stop() ends them.
    bool wait_for_exit(Millis limit);

    // SIGTERM to the whole group, up to `grace` for the child to end, then SIGKILL to the group,
    // a reap, and up to a second for the rest of the group to end. Safe to call twice. One thread
    // at a time.
    void stop(Millis grace);

private:
    friend std::expected<Child, std::string> start_child(std::vector<std::string> const&, ChildOptions const&);
    explicit Child(int pid)
        : m_pid(pid)
    {
    }
    // Called before the pid is let go of: once the leader is reaped its group id may name a
    // stranger's group, which the warden must never kill.
    void dismiss_warden();

    int m_pid { -1 };
    bool m_exited { false };  // ended and waited on with WNOWAIT: the pid is held until reaped
    int m_warden { -1 };      // the write end of the warden's pipe; -1 without a warden
};

// Starts argv[0] as a long-running child. Any thread.
[[nodiscard]] std::expected<Child, std::string> start_child(std::vector<std::string> const& argv,
    ChildOptions const& options = {});

}  // namespace quillmont::platform
