// Loopback TCP for the program's own small listeners: a listening socket on 127.0.0.1 with a port
// the system picks, and the heads of HTTP requests read from many connections side by side, each
// under a byte limit and a time limit, so that no peer holds up another.
#pragma once

#include "platform/app/clock.h"
#include "platform/unique_fd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

class TcpConnection {
public:
    TcpConnection() = default;
    TcpConnection(int fd, PeerAddress peer) : m_fd(fd), m_peer(peer) { }

    bool is_open() const { return m_fd.is_open(); }
    PeerAddress const& peer() const { return m_peer; }

    // The whole text, or the first send error (the rest is not sent).
    [[nodiscard]] std::expected<void, std::string> send_all(std::string_view bytes);
    void close();

private:
    friend class HeadGatherer;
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
    void close();

private:
    friend class HeadGatherer;
    explicit TcpListener(int fd) : m_fd(fd) { }
    UniqueFd m_fd;
};

struct HeadLimits {
    std::size_t bytes { 8192 };  // a head longer than this without its blank line is dropped
    Millis time { 5000 };        // from the connection's acceptance to the head's blank line
    std::size_t connections { 32 };
};

// One request head, through its blank line (CR LF CR LF); bytes after it are left out. The
// connection is non-blocking: an answer goes out only as far as the socket takes it at once.
struct ReceivedHead {
    TcpConnection connection;
    std::string head;
};

// Accepts connections from a listener and reads their request heads side by side, never waiting
// on any one peer: a silent or slow connection costs the others nothing. A connection that sends
// more than the byte limit without a blank line, passes its time limit, closes early or fails is
// closed without a word. At most `connections` are read at once; one more pushes out the one that
// has waited longest, so that a crowd of idle peers cannot keep a new one out. A new connection
// is read as soon as it is taken, so a peer that sent its request with the connection is
// answered before anything can push it out.
class HeadGatherer {
public:
    using Admit = std::function<bool(PeerAddress const&)>;
    // `admit` decides on each peer as it is accepted; a refused one is closed at once.
    HeadGatherer(HeadLimits limits, Admit admit);

    // Waits at most `limit` for something to happen on `listener` or the connections being read,
    // and answers the heads that became complete (often none).
    std::vector<ReceivedHead> wait(TcpListener& listener, Millis limit);
    // Connections being read now.
    std::size_t reading() const { return m_reading.size(); }

private:
    struct Reading {
        TcpConnection connection;
        std::string received;
        SteadyTime deadline;  // on the system's steady clock
    };
    enum class Progress { Waiting, Complete, Dropped };
    Progress read_available(Reading& reading);
    void take_new(TcpListener& listener, std::vector<ReceivedHead>& complete);

    HeadLimits m_limits;
    Admit m_admit;
    std::deque<Reading> m_reading;  // oldest first
};

}  // namespace quillmont::platform
