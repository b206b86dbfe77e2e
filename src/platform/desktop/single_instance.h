// One running instance per user and data folder. The first start claims the instance: it holds
// an exclusive lock on its runtime folder (runtime_dir: checked to be the user's alone, 0700) for
// as long as it runs, and listens on the Unix-domain socket instance.sock inside it; when it ends
// it removes both. A later start finds the lock taken, connects, sends its argument vector and
// working folder, waits for the acknowledgement and ends. The lock, not the socket file, says
// whether an instance runs: a socket file left by an instance that died is stale and is replaced.
// An instance that has begun to end takes no more starts: it tells each that it is ending, and
// that start waits for the lock and runs by itself.
//
// The listener admits only peers of the same user (SO_PEERCRED, unix(7)); the folder's mode
// already keeps other users out, the check keeps it so if the folder is ever shared.
#pragma once

#include "platform/app/app.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmont::platform {

struct SecondStart {
    std::vector<std::string> args;  // the program path first, as the process got them
    std::string cwd;
};

// The largest message a second start may send; a longer one is refused.
inline constexpr std::size_t kSecondStartMessageLimit = 64 * 1024;

// The first instance's listener. Its thread reads second starts side by side, each under a
// deadline for its whole message, so that a silent or slow peer never holds up a real second
// start, and hands each whole message to `on_second_start` on that thread, which answers whether
// it was taken. Destroying it stops the thread, removes the socket and releases the lock.
class InstanceListener {
public:
    using Deliver = std::function<bool(SecondStart)>;
    InstanceListener(int lock_fd, int listen_fd, std::filesystem::path socket_path, unsigned peer_uid, Deliver deliver);
    ~InstanceListener();
    InstanceListener(InstanceListener const&) = delete;
    InstanceListener& operator=(InstanceListener const&) = delete;

    // Any thread: from now on each second start, and each one `on_second_start` did not take, is
    // told that this instance is ending, so that nothing it brings goes to a program that quits.
    void stop_taking() { m_ending = true; }

private:
    void run();

    int m_lock_fd;
    int m_listen_fd;
    int m_stop_pipe[2] { -1, -1 };
    std::filesystem::path m_socket_path;
    unsigned m_peer_uid;
    Deliver m_deliver;
    std::atomic<bool> m_ending { false };
    std::thread m_thread;
};

enum class InstanceRole { First, HandedOver };

struct InstanceClaim {
    InstanceRole role { InstanceRole::First };
    std::unique_ptr<InstanceListener> listener;  // First only
};

struct ClaimOptions {
    // The user whose connections the listener admits; none means this process's own user.
    std::optional<unsigned> peer_uid;
    // How long a second start waits for the first to listen, and then for its acknowledgement.
    Millis connect_limit { 5'000 };
    // How long a start that an ending instance turned away waits for it to end. The end of a
    // program is bounded (a recording saved on the way out, then its browser closed).
    Millis ending_limit { 60'000 };
};

// Claims the instance in `folder` (made when missing; refused unless it is the user's alone, see
// open_private_folder) or hands `self` over to the instance that holds it; when that instance is
// ending, waits for it to end and claims the instance then. Fails when the folder is refused, when
// the hand-over was refused or not acknowledged, when the ending instance does not end in time,
// or when the socket cannot be made.
[[nodiscard]] std::expected<InstanceClaim, std::string> claim_single_instance(std::filesystem::path const& folder,
    SecondStart const& self, InstanceListener::Deliver on_second_start, ClaimOptions options = {});

// Succeeds when the process at the other end of the connected Unix socket `socket_fd` runs as
// `expected_uid`.
[[nodiscard]] std::expected<void, std::string> check_peer_uid(int socket_fd, unsigned expected_uid);

// This process's argument vector (from /proc/self/cmdline) and working folder.
[[nodiscard]] std::expected<SecondStart, std::string> current_start();

// The message a second start sends, and its reading (which refuses anything but
// {"args": [text...], "cwd": text} within kSecondStartMessageLimit bytes).
std::string second_start_message(SecondStart const& start);
[[nodiscard]] std::expected<SecondStart, std::string> parse_second_start_message(std::string const& text);

// How many second starts may wait for the UI thread; one more is dropped, with a log line.
inline constexpr std::size_t kSecondStartsWaiting = 16;

// The single instance plugin's hand-over to the UI thread: each second start goes to
// `on_second_start` there, one per turn of the loop, in the order they came, so that whatever
// else the loop has to do (a page's call among them) waits for one start at most, however many
// arrive at once. At most kSecondStartsWaiting wait; a start beyond that is taken and dropped,
// with a log line once for each run of such starts. False once the loop has quit.
InstanceListener::Deliver one_start_per_turn(App& app, std::function<void(App&, SecondStart const&)> on_second_start);

// The single instance plugin, for App::add_plugin. On the first start it keeps the listener for
// the life of the App and posts each second start to `on_second_start` on the UI thread. On a
// later start it hands this process's arguments over and ends the App's start with code 0
// (App::exit) before anything else of it starts: run() then returns 0 at once.
std::function<std::expected<void, std::string>(App&)> single_instance_plugin(
    std::function<void(App&, SecondStart const&)> on_second_start);

// Any thread, once the program has begun to end: later starts wait for its end and then run by
// themselves. Nothing without the plugin's listener.
void stop_taking_second_starts(App& app);

}  // namespace quillmont::platform
