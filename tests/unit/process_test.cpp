/*
 * Exercises `run_process`, `start_unattended` and `start_child` on Linux by running small
 * `/bin/sh` scripts and reading their output, exit status and `/proc` entries. `has_ended` and
 * `ends_within` poll `/proc/<pid>/stat` to confirm that a killed child or grandchild is really
 * gone. Tests that leave a `sleep 1000` running send SIGKILL to any survivor themselves, so no
 * stray process outlives the run.
 */
#include "platform/process/process.h"

#include "tests/unit/support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillmont::platform {
namespace {

using namespace std::chrono_literals;

// True once `pid` has ended: gone, or a zombie nobody has reaped yet.
bool has_ended(pid_t pid)
{
    // If `/proc/<pid>/stat` cannot be opened, the process no longer exists.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    // The name field sits in parentheses and may itself hold spaces or ')', so the state letter is
    // found two characters past the last ')'. For "123 (sleep) Z 1 …", that gives 'Z'. A line with
    // no ')' counts as ended.
    auto const after_name = line.rfind(')');
    return after_name == std::string::npos || line.substr(after_name + 2, 1) == "Z";
}

// Polls every 20 ms and returns false if the process is still alive once `limit` has passed.
bool ends_within(pid_t pid, std::chrono::seconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Reads the whole file as text. A file that does not exist yet reads as empty, which `atoi` turns
// into 0.
std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using TempFolder = test::ScratchDir;

// A shell that kills itself with SIGTERM reports no exit code and the signal instead.
// `succeeded()` is expected to hold only for exit code 0.
TEST(RunProcess, ReportsHowTheProgramEnded)
{
    struct Case {
        char const* script;
        std::optional<int> exit_code;
        int signal;
    };
    for (auto const& c : {
             Case { "exit 0", 0, 0 },
             Case { "exit 3", 3, 0 },
             Case { "exit 255", 255, 0 },
             Case { "kill -TERM $$", std::nullopt, SIGTERM },
             // stdin is /dev/null: a reader of stdin ends at once instead of waiting.
             Case { "cat; exit 7", 7, 0 },
         }) {
        SCOPED_TRACE(c.script);
        auto result = run_process({ "/bin/sh", "-c", c.script });
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->exit_code, c.exit_code);
        EXPECT_EQ(result->signal, c.signal);
        EXPECT_FALSE(result->timed_out);
        EXPECT_EQ(result->succeeded(), c.exit_code == 0);
    }
}

// printf reuses the format "[%s]" for each argument, so every argument comes back bracketed. With
// no shell in between, `$HOME`, backticks and ';' stay literal, and the empty argument gives "[]".
TEST(RunProcess, PassesEveryArgumentVerbatimWithoutAShell)
{
    std::vector<std::string> const arguments {
        "two words", "'single'", "\"double\"", "$HOME", "`id`", "a;b", "x && y", "*", "back\\slash", "",
        "line\nbreak",
    };
    std::vector<std::string> argv { "printf", "[%s]" };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = run_process(argv);
    ASSERT_TRUE(result) << result.error();
    std::string expected;
    for (auto const& argument : arguments)
        expected += "[" + argument + "]";
    EXPECT_EQ(result->out.text, expected);
}

TEST(RunProcess, KeepsOutputWithinTheLimitsTheCallerSets)
{
    // `seq` writes about 1.3 MB; each stream is captured on its own.
    std::string const script = "seq 1 200000; echo problem >&2";
    // 8 << 20 is 8 MiB, enough to keep seq's whole output as the reference that each limited run
    // is compared against.
    RunOptions roomy;
    roomy.stdout_limit.max_bytes = 8 << 20;
    auto whole = run_process({ "/bin/sh", "-c", script }, roomy);
    ASSERT_TRUE(whole) << whole.error();
    std::string const full = whole->out.text;
    ASSERT_GT(full.size(), 1'000'000u);
    EXPECT_EQ(full.substr(0, 6), "1\n2\n3\n");
    EXPECT_EQ(full.substr(full.size() - 7), "200000\n");
    EXPECT_EQ(whole->out.dropped, 0u);
    EXPECT_EQ(whole->err.text, "problem\n");

    struct Case {
        char const* name;
        OutputLimit limit;
        std::size_t min_kept;
        std::size_t max_kept;
        bool head;
    };
    // "head" keeps the first 1000 bytes. "exact tail" keeps exactly the last 4096. "tail cut to
    // half" sets `trim_to` 131072 under `max_bytes` 262144, so the tail it keeps may be any size
    // between those two bounds.
    for (auto const& c : {
             Case { "head", { .max_bytes = 1000, .keep = OutputLimit::Keep::Head }, 1000, 1000, true },
             Case { "exact tail", { .max_bytes = 4096, .keep = OutputLimit::Keep::Tail }, 4096, 4096, false },
             Case { "tail cut to half", { .max_bytes = 262'144, .keep = OutputLimit::Keep::Tail, .trim_to = 131'072 },
                 131'072, 262'144, false },
         }) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.stdout_limit = c.limit;
        // stderr gets "problem\n", which is 8 bytes. A 3-byte limit keeps "pro" and counts 5 bytes
        // dropped.
        options.stderr_limit = { .max_bytes = 3 };
        auto result = run_process({ "/bin/sh", "-c", script }, options);
        ASSERT_TRUE(result) << result.error();
        auto const& kept = result->out.text;
        EXPECT_GE(kept.size(), c.min_kept);
        EXPECT_LE(kept.size(), c.max_kept);
        // Whatever the limit, the kept bytes plus the dropped bytes equal the full output.
        EXPECT_EQ(kept.size() + result->out.dropped, full.size());
        // Compared as a bool: gtest's line diff of two megabyte texts would take gigabytes.
        auto const expected = c.head ? full.substr(0, kept.size()) : full.substr(full.size() - kept.size());
        EXPECT_TRUE(kept == expected);
        EXPECT_EQ(result->err.text, "pro");
        EXPECT_EQ(result->err.dropped, 5u);
        EXPECT_EQ(result->exit_code, 0);
    }
}

// The group is killed at 300 ms, so the result reports a timeout and SIGKILL. The grandchild,
// which shares the group, must end as well. The kill at the end only clears one that survived.
TEST(RunProcess, TimeLimitKillsTheWholeGroup)
{
    RunOptions options;
    options.time_limit = 300ms;
    // The grandchild's pid goes to stderr first, then both wait far past the limit.
    auto result = run_process({ "/bin/sh", "-c", "sleep 1000 & echo $! >&2; sleep 1000" }, options);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->timed_out);
    EXPECT_FALSE(result->succeeded());
    EXPECT_EQ(result->signal, SIGKILL);
    // `atoi` stops at the newline after the pid. Empty stderr gives 0, which the next assertion
    // rejects.
    pid_t const grandchild = std::atoi(result->err.text.c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends_within(grandchild, 10s)) << "the grandchild " << grandchild << " still runs";
    if (!has_ended(grandchild))
        ::kill(grandchild, SIGKILL);
}

TEST(RunProcess, GrandchildHoldingTheOutputDoesNotHoldTheJob)
{
    // The program ends at once; a grandchild in its group keeps stdout open. The job ends after
    // the drain limit, well inside the time limit, and the grandchild is killed with the group.
    RunOptions options;
    options.time_limit = 120'000ms;
    options.drain_limit = 200ms;
    auto result = run_process({ "/bin/sh", "-c", "sleep 1000 & echo $!" }, options);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->exit_code, 0);
    pid_t const grandchild = std::atoi(result->out.text.c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends_within(grandchild, 10s));

    // One that left the group cannot be killed with it, but the pipe is let go all the same.
    auto escaped = run_process({ "/bin/sh", "-c", "setsid sleep 1000 & echo $!" }, options);
    ASSERT_TRUE(escaped) << escaped.error();
    EXPECT_FALSE(escaped->timed_out);
    EXPECT_EQ(escaped->exit_code, 0);
    if (pid_t const stray = std::atoi(escaped->out.text.c_str()); stray > 0)
        ::kill(stray, SIGKILL);
}

// The variable is set in this process before the run, so the child inherits it. The test then
// checks that `environment` overrides inherited values of the same name and adds new ones. `pwd
// -P` resolves symlinks, so the folder is compared in canonical form.
TEST(RunProcess, AddsToTheEnvironmentAndRunsInTheGivenFolder)
{
    TempFolder folder;
    ::setenv("QM_PROCESS_TEST_KEPT", "kept", 1);
    RunOptions options;
    options.environment = { { "PYTHONUTF8", "1" }, { "QM_PROCESS_TEST_KEPT", "replaced" } };
    options.working_folder = folder.path();
    auto result = run_process({ "/bin/sh", "-c", "echo \"$PYTHONUTF8 $QM_PROCESS_TEST_KEPT\"; pwd -P" }, options);
    ::unsetenv("QM_PROCESS_TEST_KEPT");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out.text, "1 replaced\n" + std::filesystem::canonical(folder.path()).string() + "\n");
}

// Field 5 of `/proc/$$/stat` is the process group. cut splits on spaces, which works here because
// the name "sh" has none. The pid equal to the group shows the child leads its group, and that
// group differs from the test's own.
TEST(RunProcess, ChildLeadsItsOwnProcessGroup)
{
    auto result = run_process({ "/bin/sh", "-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat)" });
    ASSERT_TRUE(result) << result.error();
    std::istringstream words(result->out.text);
    std::string pid;
    std::string group;
    words >> pid >> group;
    EXPECT_EQ(pid, group);
    EXPECT_NE(group, std::to_string(::getpgrp()));
}

// Both a missing absolute path and a name not found on PATH fail with an error naming the program
// and the system's reason. An empty argv fails, and so do the other two ways of starting a
// process.
TEST(RunProcess, MissingProgramIsAnErrorWithItsReason)
{
    for (auto const& argv : std::vector<std::vector<std::string>> {
             { "/nonexistent/quillmont-tool" },
             { "quillmont-no-such-tool" },
         }) {
        SCOPED_TRACE(argv.front());
        auto result = run_process(argv);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(argv.front()), std::string::npos) << result.error();
        EXPECT_NE(result.error().find("No such file or directory"), std::string::npos) << result.error();
    }
    EXPECT_FALSE(run_process({}));
    EXPECT_FALSE(start_unattended({ "quillmont-no-such-tool" }));
    EXPECT_FALSE(start_child({ "quillmont-no-such-tool" }));
}

TEST(StartUnattended, KillsTheChildPastItsLimit)
{
    TempFolder folder;
    auto const pid_file = folder.path() / "pid";
    UnattendedOptions options;
    options.time_limit = 200ms;
    // "sh" becomes $0 and the pid file becomes $1. `exec` replaces the shell with sleep, so the
    // pid written is the pid that must be killed once 200 ms have passed.
    auto started = start_unattended({ "/bin/sh", "-c", "echo $$ > \"$1\"; exec sleep 1000", "sh", pid_file.string() }, options);
    ASSERT_TRUE(started) << started.error();
    pid_t pid = 0;
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    // Waits up to 10 s for the script to write its pid, since a partly written or absent file
    // reads as 0.
    while ((pid = std::atoi(read_file(pid_file).c_str())) <= 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ends_within(pid, 10s));
}

TEST(StartChild, HandsOverPipesAndStopsTheWholeGroup)
{
    TempFolder folder;
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    ChildOptions options;
    // The script reads fd 3 and writes fd 4, so these two ends appear in the child as fds 3 and 4.
    // The test closes its own copies of those ends right after the start, so only the child holds
    // them.
    options.pipe_fds = { to_child[0], from_child[1] };
    // The child's stdout and stderr both go to this file, in the order they were written.
    options.output_file = folder.path() / "output.log";
    // Reads a line on fd 3, answers it on fd 4, leaves a grandchild and stays.
    auto child = start_child({ "/bin/sh", "-c",
                                 "read line <&3; echo \"got $line\" >&4; echo noise; echo more >&2; "
                                 "sleep 1000 & echo $! >&4; wait" },
        options);
    ::close(to_child[0]);
    ::close(from_child[1]);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->running());
    ASSERT_EQ(::write(to_child[1], "ping\n", 5), 5);

    std::string answer;
    char c;
    int lines = 0;
    // Reads one byte at a time until two lines arrive: "got ping" and then the grandchild's pid. A
    // closed pipe ends the loop early.
    while (lines < 2 && ::read(from_child[0], &c, 1) == 1) {
        answer += c;
        lines += c == '\n';
    }
    ASSERT_EQ(answer.substr(0, 9), "got ping\n");
    pid_t const grandchild = std::atoi(answer.substr(9).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(read_file(*options.output_file), "noise\nmore\n");

    pid_t const pid = child->pid();
    // The script waits on its sleep, so it is still running 50 ms later.
    EXPECT_FALSE(child->wait_for_exit(50ms));
    child->stop(2'000ms);
    EXPECT_FALSE(child->running());
    EXPECT_TRUE(has_ended(pid));
    // Nothing of the group runs on once stop() has returned.
    EXPECT_TRUE(has_ended(grandchild));
    child->stop(0ms);  // a second stop does nothing
    ::close(to_child[1]);
    ::close(from_child[0]);
}

// Each pass forks an owner process that starts the child, waits for the child's pid file, and then
// SIGKILLs itself without stopping anything. With `ends_with_this_process` set, the child must
// then end on its own; without it, the child must still be running. The owner never returns from
// its branch, because `raise(SIGKILL)` ends it there.
TEST(StartChild, AChildThatEndsWithThisProcessEndsWhenItsOwnerIsKilledOutright)
{
    for (bool const ends_with_owner : { true, false }) {
        SCOPED_TRACE(ends_with_owner ? "ends with its owner" : "left to itself");
        TempFolder folder;
        auto const pid_file = folder.path() / "pid";
        // The owner: a process of its own that starts the child, sees it run and is killed
        // outright, with no chance to stop anything.
        pid_t const owner = ::fork();
        ASSERT_GE(owner, 0);
        if (owner == 0) {
            ChildOptions options;
            options.ends_with_this_process = ends_with_owner;
            // The pid goes to a ".part" file first and is then moved into place, so the file is
            // never seen holding a partial pid.
            auto child = start_child({ "/bin/sh", "-c", "echo $$ > \"$1.part\"; mv \"$1.part\" \"$1\"; exec sleep 1000", "sh", pid_file.string() }, options);
            // Polls up to 1000 times, 10 ms apart, for the pid file. It gives up at once if the
            // start failed.
            for (int i = 0; i < 1000 && child && !std::filesystem::exists(pid_file); ++i)
                ::usleep(10'000);
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(owner, &status, 0), owner);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // An empty pid file reads as 0, which means the child never got far enough to write its
        // pid.
        pid_t const child = std::atoi(read_file(pid_file).c_str());
        ASSERT_GT(child, 0) << "the child never started";
        if (ends_with_owner) {
            EXPECT_TRUE(ends_within(child, 10s));
        } else {
            EXPECT_FALSE(has_ended(child)) << "a child left to itself runs on: the case above shows the option at work";
            ::kill(child, SIGKILL);
        }
    }
}

TEST(StartChild, WaitsForAChildThatEndsOnItsOwn)
{
    // A child that exits on its own is waited for and reported stopped. Calling `stop` afterwards
    // is harmless.
    auto child = start_child({ "/bin/sh", "-c", "exit 0" });
    ASSERT_TRUE(child) << child.error();
    EXPECT_TRUE(child->wait_for_exit(10'000ms));
    child->stop(0ms);
    EXPECT_FALSE(child->running());
}

}  // namespace
}  // namespace quillmont::platform
