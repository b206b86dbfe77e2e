/*
 * Starts a helper program directly with posix_spawn, with its standard streams on /dev/null and an
 * environment merged from this process and the given map. It returns once the child has started. A
 * separate thread then reaps the child, or kills it once the time limit passes.
 */
#include "platform/desktop/helper_process.h"

#include "platform/app/threads.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace quillmont::platform {

std::expected<void, std::string> spawn_helper(std::vector<std::string> const& argv,
    std::map<std::string, std::string> const& environment, Millis limit)
{
    if (argv.empty())
        return std::unexpected(std::string("no program to start"));

    // Inherited entries whose name appears in `environment` are dropped, then the map's entries
    // are appended, so each given name replaces the inherited value.
    std::vector<std::string> env_strings;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        if (!environment.contains(std::string(name)))
            env_strings.emplace_back(text);
    }
    for (auto const& [name, value] : environment)
        env_strings.push_back(name + "=" + value);

    // The pointers point into argv and env_strings, which outlive the spawn call. The const_cast
    // is only needed because posix_spawn takes char* arrays.
    std::vector<char*> args;
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& e : env_strings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp, so there is no PATH search: argv[0] must name the program by
    // path.
    int const result = ::posix_spawn(&pid, argv.front().c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number rather than setting errno, hence strerror(result).
    if (result != 0)
        return std::unexpected("starting " + argv.front() + ": " + std::strerror(result));

    // Captures pid and limit by value. It polls every 20 ms and stops once the child is reaped, or
    // when waitpid fails for a reason other than EINTR. Past the deadline it sends SIGKILL and
    // then waits blocking, so no zombie is left.
    spawn_thread("desktop-helper-reaper", [pid, limit] {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            int status = 0;
            pid_t const done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR))
                return;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return;
            }
            std::this_thread::sleep_for(Millis(20));
        }
    });
    return {};
}

}  // namespace quillmont::platform
