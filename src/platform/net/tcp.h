// Loopback TCP for the program's own small listeners: a listening socket on 127.0.0.1 with a port
// the system picks, connections accepted without blocking, and the head of one HTTP request read
// under a byte limit and a time limit.
#pragma once

#include "platform/app/clock.h"
#include "platform/unique_fd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::platform {

// The address a connection came from.
struct PeerAddress {
    enum class Family { V4, V6, Other } family { Family::Other };
    std::array<std::uint8_t, 16> bytes {};  // four bytes for V4
    std::uint16_t port { 0 };

    // IPv4 with first byte 127, or IPv6 exactly ::1. A v4-mapped address is not loopback.
    bool is_loopback() const;
    std::string text() const;
};

enum class HeadFailure {
    TooLong,     // more than the limit arrived without the blank line
    TimedOut,    // the time limit passed
    PeerClosed,  // the peer closed before the blank line
    ReadFailed,
};

class TcpConnection;
// Reads one request head, through its blank line (CR LF CR LF), from a blocking connection: in
// chunks of at most 1024 bytes, each read bounded by the time left. Bytes after the blank line are
// left out of the answer.
[[nodiscard]] std::expected<std::string, HeadFailure> read_request_head(TcpConnection& connection, std::size_t limit, Millis time_limit);

class TcpConnection {
public:
    TcpConnection() = default;
    TcpConnection(int fd, PeerAddress peer) : m_fd(fd), m_peer(peer) { }

    bool is_open() const { return m_fd.is_open(); }
    PeerAddress const& peer() const { return m_peer; }

    [[nodiscard]] bool set_blocking(bool blocking);
    [[nodiscard]] bool set_send_timeout(Millis limit);
    [[nodiscard]] bool set_receive_timeout(Millis limit);
    // Up to `capacity` bytes into `into`; 0 when the peer has closed its side.
    [[nodiscard]] std::expected<std::size_t, std::string> read_some(char* into, std::size_t capacity);
    // The whole text, or the first send error (the rest is not sent).
    [[nodiscard]] std::expected<void, std::string> send_all(std::string_view bytes);
    void close();

private:
    friend std::expected<std::string, HeadFailure> read_request_head(TcpConnection&, std::size_t, Millis);
    UniqueFd m_fd;
    PeerAddress m_peer;
};

class TcpListener {
public:
    TcpListener() = default;

    // A non-blocking listener on 127.0.0.1, port 0 (the system picks it), backlog 128. The error
    // is the system's text.
    [[nodiscard]] static std::expected<TcpListener, std::string> bind_loopback();

    [[nodiscard]] std::expected<std::uint16_t, std::string> local_port() const;
    // Waits at most `limit` for a connection and takes it; none when none came or taking it
    // failed in any way.
    std::optional<TcpConnection> accept_within(Millis limit);
    void close();

private:
    explicit TcpListener(int fd) : m_fd(fd) { }
    UniqueFd m_fd;
};

}  // namespace quillmont::platform
