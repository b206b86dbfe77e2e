#include "platform/net/tcp.h"

#include "platform/errno_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace quillmont::platform {

namespace {

timeval to_timeval(Millis limit)
{
    auto const ms = std::max<std::int64_t>(limit.count(), 1);  // 0 would mean no limit at all
    return timeval { static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000) };
}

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
    char buffer[INET6_ADDRSTRLEN] = {};
    if (family == Family::V4)
        ::inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer);
    else if (family == Family::V6)
        ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
    else
        return "unknown";
    return buffer;
}

bool TcpConnection::set_blocking(bool blocking)
{
    int const flags = ::fcntl(m_fd.get(), F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(m_fd.get(), F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

bool TcpConnection::set_send_timeout(Millis limit)
{
    auto const value = to_timeval(limit);
    return ::setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

bool TcpConnection::set_receive_timeout(Millis limit)
{
    auto const value = to_timeval(limit);
    return ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

std::expected<std::size_t, std::string> TcpConnection::read_some(char* into, std::size_t capacity)
{
    for (;;) {
        auto const got = ::recv(m_fd.get(), into, capacity, 0);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return std::unexpected(errno_message());
    }
}

std::expected<void, std::string> TcpConnection::send_all(std::string_view bytes)
{
    while (!bytes.empty()) {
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

std::optional<TcpConnection> TcpListener::accept_within(Millis limit)
{
    pollfd waiting { m_fd.get(), POLLIN, 0 };
    int const ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(limit.count(), 0)));
    if (ready <= 0)
        return std::nullopt;
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    int const fd = ::accept4(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        // A failure that lasts (no file descriptors left) would otherwise be retried at once, forever.
        std::this_thread::sleep_for(limit);
        return std::nullopt;
    }
    return TcpConnection(fd, peer_of(address));
}

void TcpListener::close() { m_fd.reset(); }

std::expected<std::string, HeadFailure> read_request_head(TcpConnection& connection, std::size_t limit, Millis time_limit)
{
    static constexpr std::string_view kBlankLine = "\r\n\r\n";
    static constexpr std::size_t kChunk = 1024;
    auto const deadline = std::chrono::steady_clock::now() + time_limit;
    std::string buffer;
    buffer.reserve(2048);
    for (;;) {
        auto const left = deadline - std::chrono::steady_clock::now();
        if (left <= decltype(left)::zero())
            return std::unexpected(HeadFailure::TimedOut);
        // Rounded up, so that a last fraction of a millisecond still gets its read.
        auto const left_ms = std::chrono::ceil<Millis>(left);
        if (!connection.set_receive_timeout(left_ms))
            return std::unexpected(HeadFailure::ReadFailed);
        // Never more than one byte past the limit: enough to tell a head that ends exactly there.
        auto const want = std::min(kChunk, limit + 1 - buffer.size());
        auto const before = buffer.size();
        buffer.resize(before + want);
        ssize_t got;
        do
            got = ::recv(connection.m_fd.get(), buffer.data() + before, want, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            buffer.resize(before);
            return std::unexpected(errno == EAGAIN || errno == EWOULDBLOCK ? HeadFailure::TimedOut : HeadFailure::ReadFailed);
        }
        if (got == 0)
            return std::unexpected(HeadFailure::PeerClosed);
        buffer.resize(before + static_cast<std::size_t>(got));
        auto const from = before >= 3 ? before - 3 : 0;
        if (auto const end = buffer.find(kBlankLine, from); end != std::string::npos) {
            buffer.resize(end + kBlankLine.size());
            return buffer;
        }
        if (buffer.size() > limit)
            return std::unexpected(HeadFailure::TooLong);
    }
}

}  // namespace quillmont::platform
