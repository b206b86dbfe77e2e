#include "platform/process/process.h"

#include "platform/app/threads.h"
#include "platform/errno_text.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace quillmont::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a wait without a descriptor to sleep on looks at the child again.
constexpr Millis kPollStep { 20 };

// The child's standard streams and extra descriptors, as this process's descriptors.
struct Wiring {
    int out { -1 };  // becomes the child's fd 1; -1: output_file or /dev/null
    int err { -1 };  // becomes the child's fd 2; -1: output_file or /dev/null
    std::optional<std::filesystem::path> output_file;
    std::vector<int> extra;  // extra[i] becomes the child's fd 3 + i
};

std::vector<std::string> environment_with(std::map<std::string, std::string> const& additions)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (!additions.contains(std::string(text.substr(0, text.find('=')))))
            entries.emplace_back(text);
    }
    for (auto const& [name, value] : additions)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string> const& texts)
{
    std::vector<char*> pointers;
    for (auto const& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the child and returns its pid. The one posix_spawn of the program.
std::expected<pid_t, std::string> spawn(std::vector<std::string> const& argv,
    std::map<std::string, std::string> const& environment_additions,
    std::optional<std::filesystem::path> const& working_folder, Wiring const& wiring)
{
    if (argv.empty() || argv.front().empty())
        return std::unexpected(std::string("no program to start"));
    std::string program = argv.front();
    if (program.find('/') == std::string::npos) {
        auto found = find_on_path(program);
        if (!found)
            return std::unexpected(errno_text("cannot start " + program, ENOENT));
        program = *found;
    }

    // dup2 onto fds 1..3+n is only right when no source already sits in that range: a source
    // equal to its target would keep its close-on-exec flag, a lower one could be overwritten
    // before it is copied. So every source is copied above the range first.
    int const floor = std::max(10, 3 + static_cast<int>(wiring.extra.size()));
    std::vector<UniqueFd> copies;
    auto lifted = [&](int fd) -> std::expected<int, std::string> {
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
        if (copy < 0)
            return std::unexpected(errno_text("copying a descriptor for the child"));
        copies.emplace_back(copy);
        return copy;
    };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct ActionsGuard {
        posix_spawn_file_actions_t* actions;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(actions); }
    } actions_guard { &actions };

    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (auto [target, source] : std::array<std::pair<int, int>, 2> { { { 1, wiring.out }, { 2, wiring.err } } }) {
        if (source >= 0) {
            auto copy = lifted(source);
            if (!copy)
                return std::unexpected(copy.error());
            posix_spawn_file_actions_adddup2(&actions, *copy, target);
        } else if (wiring.output_file && target == 1) {
            posix_spawn_file_actions_addopen(&actions, 1, wiring.output_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else if (wiring.output_file) {
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        }
    }
    for (std::size_t i = 0; i < wiring.extra.size(); ++i) {
        auto copy = lifted(wiring.extra[i]);
        if (!copy)
            return std::unexpected(copy.error());
        posix_spawn_file_actions_adddup2(&actions, *copy, 3 + static_cast<int>(i));
    }
    // Last, so that a relative output_file is read from this process's folder.
    if (working_folder)
        posix_spawn_file_actions_addchdir_np(&actions, working_folder->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    struct AttributesGuard {
        posix_spawnattr_t* attributes;
        ~AttributesGuard() { posix_spawnattr_destroy(attributes); }
    } attributes_guard { &attributes };
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    auto args = pointers_to(argv);
    auto environment = environment_with(environment_additions);
    auto envp = pointers_to(environment);
    pid_t pid = -1;
    int const failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), envp.data());
    if (failed != 0)
        return std::unexpected(errno_text("cannot start " + argv.front(), failed));
    return pid;
}

enum class Leader { Running, Ended, Gone };

// Looks at the leader without reaping it: while it is a zombie its pid, and so its group id,
// cannot be reused, and a kill of the group cannot reach a stranger.
Leader look_at(pid_t pid)
{
    siginfo_t info {};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid ? Leader::Ended : Leader::Running;
        if (errno != EINTR)
            return Leader::Gone;  // reaped elsewhere (SIGCHLD ignored): nothing is ours to kill
    }
}

// Waits until the leader has ended (without reaping) or `deadline` passed.
Leader wait_until(pid_t pid, SteadyClock::time_point deadline)
{
    for (;;) {
        auto state = look_at(pid);
        if (state != Leader::Running || SteadyClock::now() >= deadline)
            return state;
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(kPollStep, deadline - SteadyClock::now()));
    }
}

int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

void keep_output(ProcessOutput& output, OutputLimit const& limit, std::string_view bytes)
{
    if (limit.keep == OutputLimit::Keep::Head) {
        auto const room = limit.max_bytes - std::min(limit.max_bytes, output.text.size());
        auto const taken = std::min(room, bytes.size());
        output.text.append(bytes.substr(0, taken));
        output.dropped += bytes.size() - taken;
        return;
    }
    output.text.append(bytes);
    if (output.text.size() <= limit.max_bytes)
        return;
    auto const left = limit.trim_to == 0 ? limit.max_bytes : std::min(limit.trim_to, limit.max_bytes);
    auto const cut = output.text.size() - left;
    output.text.erase(0, cut);
    output.dropped += cut;
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, std::string> make_pipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(errno_text("creating a pipe"));
    return Pipe { UniqueFd(ends[0]), UniqueFd(ends[1]) };
}

// One output stream of a child that run_process reads: the pipe's end (closed once the stream
// has ended), what is kept of it, and the rule for what is kept.
struct Stream {
    UniqueFd* fd;
    ProcessOutput* output;
    OutputLimit const* limit;
};

bool any_open(std::array<Stream, 2> const& streams)
{
    return std::ranges::any_of(streams, [](Stream const& stream) { return stream.fd->get() >= 0; });
}

// Looks at a running leader; once the time limit has passed, kills its group and waits a little
// for the leader to end.
Leader watch_leader(pid_t pid, SteadyClock::time_point deadline, RunResult& result)
{
    auto leader = look_at(pid);
    if (leader == Leader::Running && SteadyClock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        leader = wait_until(pid, SteadyClock::now() + Millis(5'000));
    }
    return leader;
}

// Waits for output on the open streams at most kPollStep, and not much past `until`. False when
// the wait itself failed (errno tells why).
bool wait_for_output(std::array<Stream, 2> const& streams, SteadyClock::time_point until)
{
    std::vector<pollfd> watched;
    for (auto const& stream : streams)
        if (stream.fd->get() >= 0)
            watched.push_back({ stream.fd->get(), POLLIN, 0 });
    auto const wait = std::clamp(std::chrono::duration_cast<Millis>(until - SteadyClock::now()), Millis(0), kPollStep);
    int const ready = ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()) + 1);
    return ready >= 0 || errno == EINTR;
}

// Reads everything the open streams hold now; a stream at its end, or failing, is closed.
void read_ready(std::array<Stream, 2>& streams, std::array<char, 65536>& buffer)
{
    for (auto& stream : streams) {
        if (stream.fd->get() < 0)
            continue;
        for (;;) {
            auto const n = ::read(stream.fd->get(), buffer.data(), buffer.size());
            if (n > 0) {
                keep_output(*stream.output, *stream.limit, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)
                stream.fd->reset();
            break;
        }
    }
}

// The leader's end: one still running is killed; one that ended is reaped and how it ended read.
void collect_exit(pid_t pid, Leader leader, RunResult& result)
{
    if (leader == Leader::Running) {
        ::kill(-pid, SIGKILL);
        leader = Leader::Ended;
    }
    if (leader == Leader::Ended) {
        int const status = reap(pid);
        if (WIFEXITED(status))
            result.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
}

// How long stop() waits for the rest of a killed group to end.
constexpr Millis kGroupEndLimit { 1'000 };

// After a SIGKILL to the group: every member ends, each in its own time, and the reaped leader's
// id stays reserved until the last has; waits until none is left or `limit` passes. A member
// that has ended but is not yet reaped by its new parent still counts, briefly.
void wait_for_group_end(pid_t group, Millis limit)
{
    auto const deadline = SteadyClock::now() + limit;
    while (::kill(-group, 0) == 0 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(Millis(5));
}

// The warden of ChildOptions::ends_with_this_process: reads its socket until a word (sent away)
// or the end (this process is gone), and kills the group at the end. Only calls that are safe in
// the child of a threaded process: it runs in a fork, not a new program.
[[noreturn]] void keep_watch(int fd, pid_t group)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // It must outlive the program it watches: the signals that end the program's process group
    // (Ctrl+C in a terminal, timeout, a closed terminal) end it in order, and then the watch ends.
    ::sigaction(SIGTERM, &ignore, nullptr);
    ::sigaction(SIGINT, &ignore, nullptr);
    ::sigaction(SIGHUP, &ignore, nullptr);
    // Nor may a signal to the program's whole group (a shell's `kill -9 %1`) take it along: in a
    // session of its own it is in no group but its own. The socket still tells it of the end.
    ::setsid();
    // It holds nothing of the program's: no pipe, socket or file stays open because of it.
    if (fd > 0)
        ::close_range(0, static_cast<unsigned>(fd) - 1, 0);
    ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
    char word = 0;
    ssize_t n = 0;
    do
        n = ::read(fd, &word, 1);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        ::kill(-group, SIGKILL);
    ::_exit(0);
}

// Starts the warden of `group` and answers this process's end of its socket, the only one: when
// this process ends, however it ends, the kernel closes it. Forked twice, so that the warden is
// no child of ours and needs no reaping.
std::expected<int, std::string> start_warden(pid_t group)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::unexpected(errno_text("creating the warden's socket"));
    pid_t const middle = ::fork();
    if (middle == 0) {
        pid_t const warden = ::fork();
        if (warden == 0)
            keep_watch(ends[0], group);
        ::_exit(warden > 0 ? 0 : 1);
    }
    auto const failed = errno;
    ::close(ends[0]);
    if (middle < 0 || reap(middle) != 0) {
        ::close(ends[1]);
        return std::unexpected(errno_text("starting the warden of a child", middle < 0 ? failed : EAGAIN));
    }
    return ends[1];
}

}  // namespace

std::optional<std::string> find_on_path(std::string const& program)
{
    char const* path = std::getenv("PATH");
    if (!path || program.empty() || program.find('/') != std::string::npos)
        return std::nullopt;
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        auto candidate = folder + "/" + program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::expected<RunResult, std::string> run_process(std::vector<std::string> const& argv, RunOptions const& options)
{
    auto out_pipe = make_pipe();
    if (!out_pipe)
        return std::unexpected(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe)
        return std::unexpected(err_pipe.error());

    auto const started = SteadyClock::now();
    auto spawned = spawn(argv, options.environment, options.working_folder, Wiring { .out = out_pipe->write.get(), .err = err_pipe->write.get() });
    out_pipe->write.reset();
    err_pipe->write.reset();
    if (!spawned)
        return std::unexpected(spawned.error());
    pid_t const pid = *spawned;

    RunResult result;
    std::array<Stream, 2> streams { { { &out_pipe->read, &result.out, &options.stdout_limit },
        { &err_pipe->read, &result.err, &options.stderr_limit } } };
    for (auto& stream : streams)
        ::fcntl(stream.fd->get(), F_SETFL, O_NONBLOCK);

    auto const deadline = started + options.time_limit;
    std::optional<SteadyClock::time_point> drain_deadline;
    auto leader = Leader::Running;
    std::array<char, 65536> buffer;
    for (;;) {
        if (leader == Leader::Running) {
            leader = watch_leader(pid, deadline, result);
            if (leader != Leader::Running)
                drain_deadline = SteadyClock::now() + options.drain_limit;
        }
        if (!any_open(streams) && leader != Leader::Running)
            break;
        if (drain_deadline && SteadyClock::now() >= *drain_deadline) {
            // Whoever still holds the pipes is no longer the program we ran.
            if (leader == Leader::Ended)
                ::kill(-pid, SIGKILL);
            break;
        }
        if (!wait_for_output(streams, drain_deadline ? *drain_deadline : deadline))
            return std::unexpected(errno_text("waiting for the output of " + argv.front()));
        read_ready(streams, buffer);
    }
    collect_exit(pid, leader, result);
    return result;
}

std::expected<void, std::string> start_unattended(std::vector<std::string> const& argv, UnattendedOptions const& options)
{
    auto spawned = spawn(argv, options.environment, options.working_folder, Wiring {});
    if (!spawned)
        return std::unexpected(spawned.error());
    // The reaper holds nothing but the pid, so it may outlive whoever started the child.
    spawn_thread("qm-reaper", [pid = *spawned, limit = options.time_limit] {
        if (limit) {
            if (wait_until(pid, SteadyClock::now() + *limit) == Leader::Running)
                ::kill(-pid, SIGKILL);
        }
        if (look_at(pid) != Leader::Gone)
            reap(pid);
    });
    return {};
}

std::expected<Child, std::string> start_child(std::vector<std::string> const& argv, ChildOptions const& options)
{
    auto spawned = spawn(argv, options.environment, options.working_folder, Wiring { .output_file = options.output_file, .extra = options.pipe_fds });
    if (!spawned)
        return std::unexpected(spawned.error());
    Child child(*spawned);
    if (options.ends_with_this_process) {
        // A child that could outlive this process is not left running: it is stopped on return.
        auto warden = start_warden(*spawned);
        if (!warden)
            return std::unexpected(warden.error());
        child.m_warden = *warden;
    }
    return child;
}

Child::~Child() { stop(Millis(0)); }

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_exited(std::exchange(other.m_exited, false))
    , m_warden(std::exchange(other.m_warden, -1))
{
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        stop(Millis(0));
        m_pid = std::exchange(other.m_pid, -1);
        m_exited = std::exchange(other.m_exited, false);
        m_warden = std::exchange(other.m_warden, -1);
    }
    return *this;
}

void Child::dismiss_warden()
{
    if (m_warden < 0)
        return;
    char const word = 'x';
    (void)::send(m_warden, &word, 1, MSG_NOSIGNAL);
    ::close(std::exchange(m_warden, -1));
}

bool Child::wait_for_exit(Millis limit)
{
    if (m_pid <= 0 || m_exited)
        return true;
    auto state = wait_until(m_pid, SteadyClock::now() + limit);
    if (state == Leader::Gone) {
        dismiss_warden();
        m_pid = -1;
    }
    m_exited = state == Leader::Ended;
    return state != Leader::Running;
}

void Child::stop(Millis grace)
{
    if (m_pid <= 0)
        return;
    if (!m_exited && grace > Millis(0)) {
        ::kill(-m_pid, SIGTERM);
        wait_for_exit(grace);
        if (m_pid <= 0)
            return;
    }
    // The leader is alive or an unreaped zombie, so the group id is still ours.
    ::kill(-m_pid, SIGKILL);
    dismiss_warden();
    reap(m_pid);
    wait_for_group_end(m_pid, kGroupEndLimit);
    m_pid = -1;
    m_exited = false;
}

}  // namespace quillmont::platform
