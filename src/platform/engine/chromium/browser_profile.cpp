/*
 * Tells whether a browser profile folder is in use from its SingletonLock link, whose target is a
 * host name, a dash and a pid. On this computer, the pid is checked in /proc: it must still be
 * running, not a zombie, and still be the Chromium program, not a reused id. A lock from another
 * host cannot be checked, so wait_for_free_profile fails at once. Otherwise it logs who holds the
 * profile, naming the parent process, and polls every 50 ms until the holder is gone or the limit
 * passes.
 */
#include "platform/engine/chromium/browser_profile.h"

#include "platform/engine/chromium/chromium_engine.h"
#include "platform/files/read_whole.h"
#include "platform/log.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <sstream>
#include <thread>

namespace quillmont::platform::cdp {

namespace {

namespace fs = std::filesystem;

constexpr Millis kHeldPollStep { 50 };

struct Holder {
    std::string host;
    int pid { 0 };
    // False when the lock names another host; its pid is then never looked up here.
    bool here { true };  // on this computer
};

std::string host_name()
{
    // One byte is held back so a truncated name still ends with the zero set above.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// Empty when the process is gone or the entry cannot be read.
std::string proc_text(int pid, char const* entry)
{
    // Both an error and an empty answer from read_whole give the empty string.
    auto text = read_whole(fs::path("/proc") / std::to_string(pid) / entry);
    return text && *text ? std::move(**text) : std::string();
}

struct ProcessState {
    char state { '?' };  // 'Z': ended, not yet reaped by its parent
    int parent { 0 };
};

// From /proc/PID/stat, after the name, which may hold anything.
std::optional<ProcessState> state_of(int pid)
{
    auto const stat = proc_text(pid, "stat");
    // The name in parentheses may itself hold ")" or spaces, so the last ")" is used: for "123 (a)
    // b) S 1 ...", the rest " S 1 ..." gives state 'S' and parent 1.
    auto const close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    ProcessState state;
    if (!(rest >> state.state >> state.parent))
        return std::nullopt;
    return state;
}

std::string name_of(int pid)
{
    auto name = proc_text(pid, "comm");
    // comm ends with a newline, which would otherwise show in the message.
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name.empty() ? "unknown" : name;
}

// The browser that holds the profile, while it runs; none when the folder has no lock or its
// browser has ended (its process is gone, or the id now names another program).
std::optional<Holder> holder_of(fs::path const& folder)
{
    std::error_code error;
    auto const target = fs::read_symlink(folder / "SingletonLock", error).string();
    // The last dash splits the target, since host names may hold dashes: "my-box-4242" gives host
    // "my-box" and pid 4242.
    auto const dash = target.rfind('-');
    if (error || dash == std::string::npos)
        return std::nullopt;
    Holder holder { .host = target.substr(0, dash) };
    auto const digits = std::string_view(target).substr(dash + 1);
    auto const parsed = std::from_chars(digits.data(), digits.data() + digits.size(), holder.pid);
    // All the digits must parse and the pid must be positive, or the lock is taken as stale.
    if (parsed.ec != std::errc {} || parsed.ptr != digits.data() + digits.size() || holder.pid <= 0)
        return std::nullopt;
    if (holder.host != host_name()) {
        holder.here = false;
        return holder;
    }
    auto const state = state_of(holder.pid);
    // A process that is gone or a zombie cannot hold the profile.
    if (!state || state->state == 'Z')
        return std::nullopt;
    // A program that cannot be told (another user's) is taken for the browser.
    auto const program = fs::read_symlink(fs::path("/proc") / std::to_string(holder.pid) / "exe", error).string();
    // Permission denied keeps the holder. Any other error, or a program that is not Chromium,
    // means the id no longer names the browser.
    if (error ? error != std::errc::permission_denied : !program.starts_with(kChromiumProgram))
        return std::nullopt;
    return holder;
}

std::string describe(Holder const& holder)
{
    std::string text = "the browser process " + std::to_string(holder.pid);
    auto const state = state_of(holder.pid);
    if (!state)
        return text;
    // A parent of 1 means the browser was reparented after its starter ended.
    if (state->parent == 1)
        return text + " (left running by a program that has ended)";
    return text + " (started by process " + std::to_string(state->parent) + ", " + name_of(state->parent) + ")";
}

}  // namespace

std::expected<void, std::string> wait_for_free_profile(fs::path const& folder, Millis limit)
{
    auto holder = holder_of(folder);
    // No lock, or a stale one, frees the profile at once, without logging.
    if (!holder)
        return {};
    if (!holder->here)
        return std::unexpected("the browser profile " + folder.string() + " is held by a browser on the computer " + holder->host
            + " (process " + std::to_string(holder->pid) + "); if no browser there uses it, remove " + (folder / "SingletonLock").string());
    // The limit is shown in whole seconds by integer division: 1500 ms shows as "1 s".
    log("the browser profile " + folder.string() + " is still held by " + describe(*holder) + "; waiting for it to end (at most "
        + std::to_string(limit.count() / 1000) + " s)");
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (holder && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kHeldPollStep);
        // The link is read anew each step, so a lock removed or now stale ends the wait.
        holder = holder_of(folder);
    }
    if (!holder)
        return {};
    return std::unexpected("the browser profile " + folder.string() + " is held by " + describe(*holder) + ", which did not end within "
        + std::to_string(limit.count() / 1000) + " s");
}

}  // namespace quillmont::platform::cdp
