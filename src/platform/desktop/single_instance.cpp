#include "platform/desktop/single_instance.h"

#include "platform/app/fatal.h"
#include "platform/errno_text.h"
#include "platform/files/known_folders.h"
#include "platform/files/read_whole.h"
#include "platform/files/save_whole.h"
#include "platform/json/strict_json.h"
#include "platform/log.h"
#include "platform/unique_fd.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillmont::platform {

namespace {

constexpr char kAcknowledgement[] = "ok\n";
// The answer of an instance that has begun to end: the start waits for its end instead.
constexpr char kEnding[] = "ending\n";
// A second start waits this long for each read or write of its own hand-over.
constexpr int kPeerTimeoutSeconds = 5;
// The first instance gives each peer this long for its whole message, from its connection to the
// end of its side, and reads this many side by side; one more pushes out the one that has waited
// longest. Any program of the user can connect, so a silent or slow one must never keep a real
// second start waiting.
constexpr std::chrono::seconds kPeerMessageLimit { 5 };
constexpr std::size_t kPeersSideBySide = 16;

using Fd = UniqueFd;

std::expected<sockaddr_un, std::string> socket_address(std::filesystem::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const text = path.string();
    if (text.size() >= sizeof(address.sun_path))
        return std::unexpected("the socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

void set_peer_timeouts(int fd)
{
    timeval limit { kPeerTimeoutSeconds, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until the peer ends its side. None on an error, a timeout or more than `limit` bytes.
std::optional<std::string> read_to_end(int fd, std::size_t limit)
{
    std::string out;
    char buffer[4096];
    while (true) {
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return out;
        if (out.size() + static_cast<std::size_t>(n) > limit)
            return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// A connected peer whose message is being read.
struct Peer {
    Fd fd;
    std::string received;
    std::chrono::steady_clock::time_point deadline;
};

enum class Progress { Waiting, Complete, Dropped };

// Reads what has arrived without waiting; the message is complete when the peer has ended its side.
Progress read_available(Peer& peer)
{
    char buffer[4096];
    for (;;) {
        auto const n = ::recv(peer.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Waiting : Progress::Dropped;
        if (n == 0)
            return Progress::Complete;
        if (peer.received.size() + static_cast<std::size_t>(n) > kSecondStartMessageLimit)
            return Progress::Dropped;
        peer.received.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads on; true while the peer's message is still coming. A whole message is handed on and
// acknowledged, or, by an instance that is ending, turned away with the word that it is; either
// way the peer is then done with.
bool keep_reading(Peer& peer, InstanceListener::Deliver const& deliver, bool ending)
{
    switch (read_available(peer)) {
    case Progress::Waiting:
        return true;
    case Progress::Dropped:
        log("a second start sent no usable message");
        return false;
    case Progress::Complete:
        break;
    }
    auto start = parse_second_start_message(peer.received);
    if (!start) {
        log("a second start sent no usable message: " + start.error());
        return false;
    }
    // Handed on before the acknowledgement: once the second start has ended, its arguments are
    // already on their way. Three bytes into a fresh connection go out at once; a peer that
    // somehow would not take them is not waited for.
    bool const taken = !ending && deliver(std::move(*start));
    std::string_view const answer = taken ? kAcknowledgement : kEnding;
    (void)::send(peer.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);  // best effort: the peer is done with either way
    return false;
}

// Removes a socket file that no instance serves. Anything else at that path is left alone.
std::expected<void, std::string> remove_stale_socket(std::filesystem::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::expected<void, std::string> {} : std::unexpected(errno_text("looking at " + path.string()));
    if (!S_ISSOCK(info.st_mode))
        return std::unexpected("something other than a socket is at " + path.string());
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(errno_text("removing the stale socket " + path.string()));
    return {};
}

std::expected<InstanceClaim, std::string> listen_first(int lock_fd, std::filesystem::path const& socket_path,
    unsigned peer_uid, InstanceListener::Deliver deliver)
{
    Fd lock(lock_fd);
    auto address = socket_address(socket_path);
    if (!address)
        return std::unexpected(address.error());
    if (auto removed = remove_stale_socket(socket_path); !removed)
        return std::unexpected(removed.error());
    // Non-blocking: the listener's thread takes every waiting connection in a round and must not
    // stop at the last one.
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0)
        return std::unexpected(errno_text("creating the instance socket"));
    if (::bind(listener.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof *address) != 0)
        return std::unexpected(errno_text("binding " + socket_path.string()));
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.get(), 8) != 0)
        return std::unexpected(errno_text("listening on " + socket_path.string()));
    InstanceClaim claim;
    claim.role = InstanceRole::First;
    claim.listener = std::make_unique<InstanceListener>(lock.release(), listener.release(), socket_path, peer_uid, std::move(deliver));
    return claim;
}

enum class HandOver { Taken, Ending };

std::expected<HandOver, std::string> hand_over(std::filesystem::path const& socket_path, SecondStart const& self, Millis limit)
{
    auto address = socket_address(socket_path);
    if (!address)
        return std::unexpected(address.error());
    // The first instance may hold the lock but not listen yet: it is starting too.
    auto const deadline = std::chrono::steady_clock::now() + limit;
    Fd connection;
    while (true) {
        connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connection.get() < 0)
            return std::unexpected(errno_text("creating a socket"));
        if (::connect(connection.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof *address) == 0)
            break;
        if ((errno != ECONNREFUSED && errno != ENOENT && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(errno_text("reaching the running instance at " + socket_path.string()));
        connection.reset();
        std::this_thread::sleep_for(Millis(50));
    }
    set_peer_timeouts(connection.get());
    if (!write_all(connection.get(), second_start_message(self)) || ::shutdown(connection.get(), SHUT_WR) != 0)
        return std::unexpected(errno_text("sending the arguments to the running instance"));
    auto answer = read_to_end(connection.get(), 64);
    if (answer && *answer == kEnding)
        return HandOver::Ending;
    if (!answer || *answer != kAcknowledgement)
        return std::unexpected(std::string("the running instance did not take the arguments"));
    return HandOver::Taken;
}

// Waits until the ending instance lets go of its lock (when its App is gone, browser and all),
// at most `limit`.
std::expected<void, std::string> wait_for_lock(int lock_fd, Millis limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return std::unexpected(errno_text("locking the instance"));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected("the running instance is ending and did not end within "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
        std::this_thread::sleep_for(Millis(50));
    }
    return {};
}

// The second starts that wait for the UI thread, and whether a turn to read the first is posted.
struct StartTurns {
    std::mutex mutex;
    std::deque<SecondStart> waiting;
    bool turn_posted { false };
    bool flood_logged { false };
};

using OnSecondStart = std::function<void(App&, SecondStart const&)>;

// UI thread: reads the first start that waits and, when more wait, posts the next turn behind
// what was posted meanwhile.
void take_turn(App& app, std::shared_ptr<StartTurns> const& turns, OnSecondStart const& on_second_start)
{
    SecondStart start;
    {
        std::lock_guard lock(turns->mutex);
        if (turns->waiting.empty()) {
            turns->turn_posted = false;
            return;
        }
        start = std::move(turns->waiting.front());
        turns->waiting.pop_front();
    }
    if (on_second_start)
        on_second_start(app, start);
    std::lock_guard lock(turns->mutex);
    if (turns->waiting.empty()) {
        turns->turn_posted = false;
        turns->flood_logged = false;
        return;
    }
    if (!app.post_view_message([&app, turns, on_second_start] { take_turn(app, turns, on_second_start); })) {
        turns->waiting.clear();
        turns->turn_posted = false;
    }
}

// Keeps the first instance's listener as long as the App lives.
struct SingleInstanceState {
    std::unique_ptr<InstanceListener> listener;
};

}  // namespace

InstanceListener::InstanceListener(int lock_fd, int listen_fd, std::filesystem::path socket_path, unsigned peer_uid, Deliver deliver)
    : m_lock_fd(lock_fd)
    , m_listen_fd(listen_fd)
    , m_socket_path(std::move(socket_path))
    , m_peer_uid(peer_uid)
    , m_deliver(std::move(deliver))
{
    if (::pipe2(m_stop_pipe, O_CLOEXEC) != 0)
        fatal(errno_text("creating the listener's stop pipe"));
    m_thread = std::thread([this] { run(); });
}

InstanceListener::~InstanceListener()
{
    char const stop = 1;
    [[maybe_unused]] auto written = ::write(m_stop_pipe[1], &stop, 1);
    m_thread.join();
    ::close(m_stop_pipe[0]);
    ::close(m_stop_pipe[1]);
    // The socket and its folder are removed while the lock is still held: no new instance can
    // have bound the socket, and a start that opened the folder meanwhile sees it gone once it
    // has the lock, and makes a fresh one.
    ::unlink(m_socket_path.c_str());
    ::rmdir(m_socket_path.parent_path().c_str());
    ::close(m_listen_fd);
    ::close(m_lock_fd);
}

void InstanceListener::run()
{
    std::deque<Peer> peers;  // oldest first
    while (true) {
        auto const now = std::chrono::steady_clock::now();
        auto const expired = std::erase_if(peers, [&](Peer const& peer) { return peer.deadline <= now; });
        if (expired)
            log("a second start sent no whole message in time");
        int timeout = -1;
        if (!peers.empty()) {
            auto const first = std::min_element(peers.begin(), peers.end(), [](Peer const& a, Peer const& b) { return a.deadline < b.deadline; });
            timeout = static_cast<int>(std::chrono::ceil<Millis>(first->deadline - now).count());
        }
        std::vector<pollfd> fds;
        fds.reserve(peers.size() + 2);
        for (auto const& peer : peers)
            fds.push_back({ peer.fd.get(), POLLIN, 0 });
        fds.push_back({ m_listen_fd, POLLIN, 0 });
        fds.push_back({ m_stop_pipe[0], POLLIN, 0 });
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            log(errno_text("the instance listener stopped"));
            return;
        }
        if (fds.back().revents)
            return;

        std::deque<Peer> still;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            auto& peer = peers[i];
            if (fds[i].revents && !keep_reading(peer, m_deliver, m_ending))
                continue;
            still.push_back(std::move(peer));
        }
        peers = std::move(still);

        if (!(fds[fds.size() - 2].revents & POLLIN))
            continue;
        // Bounded per round, so that a queue of new connections cannot keep the ones being read
        // from being looked at.
        for (std::size_t taken = 0; taken < kPeersSideBySide; ++taken) {
            Peer peer { Fd(::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)), {}, std::chrono::steady_clock::now() + kPeerMessageLimit };
            if (peer.fd.get() < 0)
                break;
            if (auto admitted = check_peer_uid(peer.fd.get(), m_peer_uid); !admitted) {
                log("a second start was refused: " + admitted.error());
                continue;
            }
            if (!keep_reading(peer, m_deliver, m_ending))
                continue;
            if (peers.size() >= kPeersSideBySide) {
                log("a second start was dropped: too many connections at once");
                peers.pop_front();
            }
            peers.push_back(std::move(peer));
        }
    }
}

std::expected<InstanceClaim, std::string> claim_single_instance(std::filesystem::path const& folder,
    SecondStart const& self, InstanceListener::Deliver on_second_start, ClaimOptions options)
{
    auto const socket_path = folder / "instance.sock";
    // The lock is on the folder itself, which also keeps a cleaner of old files in /tmp away from
    // it while an instance runs. An instance that ends removes the folder; one that did so between
    // this start's open and its lock has left it a folder no one else finds, so it opens afresh.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto lock = open_private_folder(folder);
        if (!lock)
            return std::unexpected(lock.error());
        if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                return std::unexpected(errno_text("locking " + folder.string()));
            auto handed = hand_over(socket_path, self, options.connect_limit);
            if (!handed)
                return std::unexpected(handed.error());
            if (*handed == HandOver::Taken)
                return InstanceClaim { InstanceRole::HandedOver, nullptr };
            // The running instance has begun to end: this start becomes the first once it has.
            log("the running instance is ending: waiting for it to end");
            if (auto locked = wait_for_lock(lock->get(), options.ending_limit); !locked)
                return std::unexpected(locked.error());
        }
        struct stat locked {}, named {};
        if (::fstat(lock->get(), &locked) == 0 && ::lstat(folder.c_str(), &named) == 0 && locked.st_dev == named.st_dev
            && locked.st_ino == named.st_ino)
            return listen_first(lock->release(), socket_path, options.peer_uid.value_or(::getuid()), std::move(on_second_start));
    }
    return std::unexpected("the folder " + folder.string() + " was removed each time this start locked it");
}

std::expected<void, std::string> check_peer_uid(int socket_fd, unsigned expected_uid)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::unexpected(errno_text("reading the peer's credentials"));
    if (credentials.uid != expected_uid)
        return std::unexpected("the peer runs as user " + std::to_string(credentials.uid) + ", not " + std::to_string(expected_uid));
    return {};
}

std::expected<SecondStart, std::string> current_start()
{
    auto text = read_whole("/proc/self/cmdline");
    if (!text || !*text)
        return std::unexpected("cannot read /proc/self/cmdline" + (text ? std::string() : ": " + text.error().text()));
    SecondStart start;
    std::string const all = std::move(**text);
    std::size_t at = 0;
    while (at < all.size()) {
        auto end = all.find('\0', at);
        if (end == std::string::npos)
            end = all.size();
        start.args.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (error)
        return std::unexpected("reading the working folder: " + error.message());
    start.cwd = cwd.string();
    return start;
}

std::string second_start_message(SecondStart const& start)
{
    nlohmann::json message = { { "args", start.args }, { "cwd", start.cwd } };
    // Arguments need not be UTF-8; bytes that are not become U+FFFD rather than failing the start.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<SecondStart, std::string> parse_second_start_message(std::string const& text)
{
    if (text.size() > kSecondStartMessageLimit)
        return std::unexpected(std::string("the message is too long"));
    auto read = parse_outside_json(text, kSecondStartMessageLimit);
    if (!read || !read->is_object())
        return std::unexpected(std::string("the message is not a JSON object"));
    auto const& message = *read;
    auto args = message.find("args");
    auto cwd = message.find("cwd");
    if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string() || message.size() != 2)
        return std::unexpected(std::string("the message is not {\"args\": [...], \"cwd\": \"...\"}"));
    SecondStart start;
    for (auto const& arg : *args) {
        if (!arg.is_string())
            return std::unexpected(std::string("an argument is not text"));
        start.args.push_back(arg.get<std::string>());
    }
    start.cwd = cwd->get<std::string>();
    return start;
}

InstanceListener::Deliver one_start_per_turn(App& app, OnSecondStart on_second_start)
{
    return [&app, turns = std::make_shared<StartTurns>(), on_second_start = std::move(on_second_start)](SecondStart start) {
        std::lock_guard lock(turns->mutex);
        if (turns->waiting.size() >= kSecondStartsWaiting) {
            if (!std::exchange(turns->flood_logged, true))
                log("second starts came faster than they could be read; later ones were dropped");
            return true;
        }
        turns->waiting.push_back(std::move(start));
        if (turns->turn_posted)
            return true;
        if (!app.post_view_message([&app, turns, on_second_start] { take_turn(app, turns, on_second_start); })) {
            turns->waiting.pop_back();
            return false;
        }
        turns->turn_posted = true;
        return true;
    };
}

std::function<std::expected<void, std::string>(App&)> single_instance_plugin(
    std::function<void(App&, SecondStart const&)> on_second_start)
{
    return [on_second_start = std::move(on_second_start)](App& app) -> std::expected<void, std::string> {
        auto self = current_start();
        if (!self)
            return std::unexpected(self.error());
        auto folder = runtime_dir(app.context().identity.identifier);
        // A loop that has quit takes nothing: the start is told the program is ending.
        auto claim = claim_single_instance(folder, *self, one_start_per_turn(app, on_second_start));
        if (!claim)
            return std::unexpected(claim.error());
        // The process ends the ordinary way, through run_app's return, so that what it opened
        // (the log) is closed and flushed.
        if (claim->role == InstanceRole::HandedOver) {
            app.exit(0);
            return {};
        }
        app.manage_state<SingleInstanceState>(SingleInstanceState { std::move(claim->listener) });
        return {};
    };
}

void stop_taking_second_starts(App& app)
{
    if (app.state().has<SingleInstanceState>())
        app.state_of<SingleInstanceState>().listener->stop_taking();
}

}  // namespace quillmont::platform
