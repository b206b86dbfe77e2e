// A plain HTTP client on a socket, as a person's browser reaches one of the program's loopback
// listeners: one request written as given, the whole answer read until the listener closes.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::testing {

struct LoopbackExchange {
    bool connected { false };
    std::string answer;  // empty when the listener closed without a word
};

// A connection to 127.0.0.1:`port` (from `source`, an IPv4 address of this machine, when given):
// its descriptor, or -1.
inline int loopback_connect(std::uint16_t port, std::optional<std::string> const& source = std::nullopt)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (source) {
        sockaddr_in from {};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source->c_str(), &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// On the connection `fd` (-1 when none was made), which it closes: writes `request` and reads
// until the other side closes or `limit` passes.
inline LoopbackExchange loopback_exchange_on(int fd, std::string_view request, std::chrono::milliseconds limit = std::chrono::milliseconds(8000))
{
    LoopbackExchange exchange;
    if (fd < 0)
        return exchange;
    exchange.connected = true;
    for (std::size_t sent = 0; sent < request.size();) {
        auto const n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    auto const deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waiting { fd, POLLIN, 0 };
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            break;
        auto const got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        exchange.answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return exchange;
}

// Connects to 127.0.0.1:`port` (from `source`, when given), writes `request` and reads until the
// other side closes or `limit` passes.
inline LoopbackExchange loopback_exchange(std::uint16_t port, std::string_view request,
    std::chrono::milliseconds limit = std::chrono::milliseconds(8000), std::optional<std::string> source = std::nullopt)
{
    return loopback_exchange_on(loopback_connect(port, source), request, limit);
}

// True when nothing listens on 127.0.0.1:`port` any more.
inline bool loopback_port_closed(std::uint16_t port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool const refused = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0;
    ::close(fd);
    return refused;
}

// An IPv4 address of this machine outside 127.0.0.0/8, when it has one.
inline std::optional<std::string> non_loopback_ipv4()
{
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return std::nullopt;
    std::optional<std::string> found;
    for (auto* entry = all; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        auto const& address = reinterpret_cast<sockaddr_in const&>(*entry->ifa_addr);
        if ((ntohl(address.sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        found = text;
    }
    ::freeifaddrs(all);
    return found;
}

}  // namespace quillmont::testing
