/*
 * Accepts loopback connections and gathers HTTP request heads from many of them without blocking
 * on any one. wait() first drops connections past their deadline. It then polls the remaining ones
 * plus the listener, up to the nearest deadline or the caller's limit, whichever comes first.
 * Ready connections are read through read_available, and take_new accepts and reads newcomers.
 * Each finished head is handed back together with its connection, so the caller owns the
 * connection from then on; unfinished ones stay in m_reading, oldest first.
 */
#include "platform/net/tcp.h"

#include "platform/errno_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace quillmont::platform {

namespace {

// A family other than v4 or v6 leaves Other, zero bytes and port 0, which text() shows as
// "unknown".
PeerAddress peer_of(sockaddr_storage const& address)
{
    PeerAddress peer;
    if (address.ss_family == AF_INET) {
        auto const& v4 = reinterpret_cast<sockaddr_in const&>(address);
        peer.family = PeerAddress::Family::V4;
        std::memcpy(peer.bytes.data(), &v4.sin_addr, 4);
        peer.port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto const& v6 = reinterpret_cast<sockaddr_in6 const&>(address);
        peer.family = PeerAddress::Family::V6;
        std::memcpy(peer.bytes.data(), &v6.sin6_addr, 16);
        peer.port = ntohs(v6.sin6_port);
    }
    return peer;
}

}  // namespace

bool PeerAddress::is_loopback() const
{
    if (family == Family::V4)
        return bytes[0] == 127;
    if (family == Family::V6) {
        for (std::size_t i = 0; i < 15; ++i)
            if (bytes[i] != 0)
                return false;
        return bytes[15] == 1;
    }
    return false;
}

std::string PeerAddress::text() const
{
    // Sized for the longer IPv6 text. Zeroed, so a failing inet_ntop yields an empty string.
    char buffer[INET6_ADDRSTRLEN] = {};
    if (family == Family::V4)
        ::inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer);
    else if (family == Family::V6)
        ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
    else
        return "unknown";
    return buffer;
}

std::expected<void, std::string> TcpConnection::send_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        // send may take only part of the text; the loop drops what went out and retries.
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE. On a
        // non-blocking socket a full buffer gives EAGAIN, which is returned as an error with the
        // rest unsent.
        auto const sent = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_message());
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

void TcpConnection::close() { m_fd.reset(); }

std::expected<TcpListener, std::string> TcpListener::bind_loopback()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(errno_message());
    TcpListener listener(fd);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = 0;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 128) != 0)
        return std::unexpected(errno_message());
    // Non-blocking, so accept4 in take_new returns EAGAIN on an empty queue instead of stalling
    // wait().
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(errno_message());
    return listener;
}

std::expected<std::uint16_t, std::string> TcpListener::local_port() const
{
    sockaddr_in where {};
    socklen_t length = sizeof where;
    if (::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&where), &length) != 0)
        return std::unexpected(errno_message());
    return ntohs(where.sin_port);
}

void TcpListener::close() { m_fd.reset(); }

HeadGatherer::HeadGatherer(HeadLimits limits, Admit admit)
    : m_limits(limits)
    , m_admit(std::move(admit))
{
}

HeadGatherer::Progress HeadGatherer::read_available(Reading& reading)
{
    static constexpr std::string_view kBlankLine = "\r\n\r\n";
    static constexpr std::size_t kChunk = 1024;
    auto& buffer = reading.received;
    for (;;) {
        // Never more than one byte past the limit: enough to tell a head that ends exactly there.
        auto const want = std::min(kChunk, m_limits.bytes + 1 - buffer.size());
        auto const before = buffer.size();
        buffer.resize(before + want);
        auto const got = ::recv(reading.connection.m_fd.get(), buffer.data() + before, want, MSG_DONTWAIT);
        // On an error or the peer's end, the zero-filled room grown for this read is removed
        // before deciding.
        if (got <= 0)
            buffer.resize(before);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Waiting : Progress::Dropped;
        if (got == 0)
            return Progress::Dropped;
        buffer.resize(before + static_cast<std::size_t>(got));
        // The search starts three bytes back so a CR LF CR LF split across reads is still found:
        // before 10 gives from 7.
        auto const from = before >= 3 ? before - 3 : 0;
        if (auto const end = buffer.find(kBlankLine, from); end != std::string::npos) {
            // Anything after the blank line, such as a body, is cut off here.
            buffer.resize(end + kBlankLine.size());
            return Progress::Complete;
        }
        if (buffer.size() > m_limits.bytes)
            return Progress::Dropped;
    }
}

void HeadGatherer::take_new(TcpListener& listener, std::vector<ReceivedHead>& complete)
{
    // Bounded per round, so that a queue of waiting connections cannot keep the ones being read
    // from being looked at.
    for (std::size_t taken = 0; taken < m_limits.connections; ++taken) {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        // SOCK_NONBLOCK lets read_available try a new connection at once without blocking.
        int const fd = ::accept4(listener.m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // A failure that lasts (no file descriptors left) would otherwise be met again at once,
            // round after round.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(Millis(100));
            return;
        }
        Reading reading { TcpConnection(fd, peer_of(address)), {}, std::chrono::steady_clock::now() + m_limits.time };
        // A refused reading goes out of scope at continue, which takes the connection with it.
        if (m_admit && !m_admit(reading.connection.peer()))
            continue;
        auto const progress = read_available(reading);
        if (progress == Progress::Complete) {
            complete.push_back({ std::move(reading.connection), std::move(reading.received) });
            continue;
        }
        if (progress == Progress::Dropped)
            continue;
        // At the cap the front, i.e. the longest-waiting reading, makes room for the new one.
        if (m_reading.size() >= m_limits.connections)
            m_reading.pop_front();
        m_reading.push_back(std::move(reading));
    }
}

std::vector<ReceivedHead> HeadGatherer::wait(TcpListener& listener, Millis limit)
{
    std::vector<ReceivedHead> complete;
    auto const now = std::chrono::steady_clock::now();
    // Expired readings are removed before the poll, so no deadline is already past when the
    // timeout is computed.
    std::erase_if(m_reading, [&](Reading const& reading) { return reading.deadline <= now; });
    auto wait_until = now + limit;
    for (auto const& reading : m_reading)
        wait_until = std::min(wait_until, reading.deadline);

    std::vector<pollfd> waiting;
    waiting.reserve(m_reading.size() + 1);
    for (auto const& reading : m_reading)
        waiting.push_back({ reading.connection.m_fd.get(), POLLIN, 0 });
    waiting.push_back({ listener.m_fd.get(), POLLIN, 0 });
    // Rounded up so poll does not wake just before a deadline and spin: 2.3 ms becomes 3.
    auto const timeout = std::chrono::ceil<Millis>(wait_until - now).count();
    // A timeout, or a poll error including EINTR, returns nothing and leaves every reading as it
    // was.
    if (::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<std::int64_t>(timeout, 0))) <= 0)
        return complete;

    std::deque<Reading> still;
    // waiting[i] belongs to m_reading[i], since both were built in the same order with the
    // listener last. Dropped readings are left out of still and go when m_reading is replaced.
    for (std::size_t i = 0; i < m_reading.size(); ++i) {
        auto& reading = m_reading[i];
        if (!waiting[i].revents) {
            still.push_back(std::move(reading));
            continue;
        }
        auto const progress = read_available(reading);
        if (progress == Progress::Complete)
            complete.push_back({ std::move(reading.connection), std::move(reading.received) });
        else if (progress == Progress::Waiting)
            still.push_back(std::move(reading));
    }
    m_reading = std::move(still);
    // New connections are taken after the rebuild, so an eviction in take_new sees only live
    // readings.
    if (waiting.back().revents)
        take_new(listener, complete);
    return complete;
}

}  // namespace quillmont::platform
