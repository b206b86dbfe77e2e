/*
 * Starts the browser as a child process with posix_spawn, then waits for it or kills it.
 * spawn_browser makes two close-on-exec pipes and moves every end to 10 or above. In the child,
 * /dev/null becomes fd 0, the log file becomes fd 1 and 2, and the far pipe ends become fd 3 and
 * 4. The child runs in a process group of its own, whose id is its pid. kill_process_group signals
 * that group through this pid, and wait_for_exit only polls for the reap.
 */
#include "platform/engine/chromium/browser_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so the browser inherits this process's environment.
extern char** environ;

namespace quillmont::platform::cdp {

namespace {

std::string errno_text(char const* what) { return std::string(what) + ": " + std::strerror(errno); }

// The child's fds 3 and 4 are set with dup2; a source fd that already is 3 or 4 would make the
// dup2 a no-op (keeping close-on-exec) or clobber the other one, so every end goes above 10.
int move_above_ten(int fd)
{
    // Returns the lowest free fd at or above 10, close-on-exec, or -1 on failure; the original is
    // closed either way, and the caller checks for -1.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

}  // namespace

std::expected<BrowserProcess, std::string> spawn_browser(
    std::string const& program, std::vector<std::string> const& args, std::string const& log_path)
{
    ::signal(SIGPIPE, SIG_IGN);

    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps these ends out of every child; the dup2 onto fd 3 and 4 gives the child
    // copies without that flag.
    if (::pipe2(to_child, O_CLOEXEC) != 0)
        return std::unexpected(errno_text("pipe"));
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return std::unexpected(errno_text("pipe"));
    }
    for (int* fd : { &to_child[0], &to_child[1], &from_child[0], &from_child[1] })
        *fd = move_above_ten(*fd);
    auto close_all = [&] {
        for (int fd : { to_child[0], to_child[1], from_child[0], from_child[1] })
            if (fd >= 0)
                ::close(fd);
    };
    // Checked only after all four moves, so close_all can close whichever ends did move.
    for (int fd : { to_child[0], to_child[1], from_child[0], from_child[1] })
        if (fd < 0) {
            close_all();
            return std::unexpected(errno_text("fcntl"));
        }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 3);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 4);

    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE is set back to default in the child;
    // the empty mask also unblocks whatever the calling thread had blocked.
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 makes the child's group id its own pid, so kill(-pid) reaches the renderers and
    // helpers it starts.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, hence strerror(failed) below.
    int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (failed != 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return std::unexpected("cannot start " + program + ": " + std::strerror(failed));
    }
    return BrowserProcess { pid, to_child[1], from_child[0] };
}

// Polls every 20 ms: a limit of 1000 ms gives about 50 checks. ECHILD counts as ended, since the
// process is then already reaped or not our child.
bool wait_for_exit(int pid, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void kill_process_group(int pid)
{
    // A pid of 0 would make kill(-0) signal this program's own group.
    if (pid <= 0)
        return;
    ::kill(-pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this blocking wait ends once the leader dies; it is retried
    // only when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
}

}  // namespace quillmont::platform::cdp
