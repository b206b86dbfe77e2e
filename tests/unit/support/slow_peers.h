// Connections held open by another program on the machine while a real peer is served: silent
// ones that send nothing, and ones that dribble a byte of `dribble` every second, as a hostile
// local program would to hold a listener. All of them close when the value goes.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmont::testing_support {

class SlowPeers {
public:
    // `connect` opens one connection to the listener and answers its descriptor (or -1).
    SlowPeers(std::function<int()> const& connect, std::size_t silent, std::size_t dribbling, std::string dribble)
        : m_dribble(std::move(dribble))
    {
        for (std::size_t i = 0; i < silent; ++i)
            m_silent.push_back(connect());
        for (std::size_t i = 0; i < dribbling; ++i)
            m_dribbling.push_back(connect());
        m_thread = std::thread([this] { run(); });
    }
    ~SlowPeers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_wake.notify_all();
        m_thread.join();
        for (int fd : m_silent)
            if (fd >= 0)
                ::close(fd);
        for (int fd : m_dribbling)
            if (fd >= 0)
                ::close(fd);
    }
    SlowPeers(SlowPeers const&) = delete;
    SlowPeers& operator=(SlowPeers const&) = delete;

    // Every connection was made.
    bool all_connected() const
    {
        for (auto const* fds : { &m_silent, &m_dribbling })
            for (int fd : *fds)
                if (fd < 0)
                    return false;
        return true;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (std::size_t at = 0; !m_stopped; at = (at + 1) % std::max<std::size_t>(m_dribble.size(), 1)) {
            for (int fd : m_dribbling)
                if (fd >= 0 && !m_dribble.empty())
                    (void)::send(fd, m_dribble.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            m_wake.wait_for(lock, std::chrono::seconds(1), [&] { return m_stopped; });
        }
    }

    std::string m_dribble;
    std::vector<int> m_silent;
    std::vector<int> m_dribbling;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped { false };
    std::thread m_thread;
};

struct Dribbled {
    bool closed { false };  // the other side closed the connection within the limit
    std::string heard;      // what it sent back before that
};

// Sends `bytes` on the connection `fd` a byte every 250 ms, never pausing as long as a read may
// take, until the other side closes or `limit` passes.
inline Dribbled dribble_until_closed(int fd, std::string_view bytes, std::chrono::milliseconds limit)
{
    Dribbled result;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t at = 0; !result.closed && std::chrono::steady_clock::now() < deadline; ++at) {
        if (at < bytes.size())
            (void)::send(fd, bytes.data() + at, 1, MSG_NOSIGNAL);
        pollfd waiting { fd, POLLIN, 0 };
        if (::poll(&waiting, 1, 250) > 0) {
            char buffer[512];
            auto const got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0)
                result.heard.append(buffer, static_cast<std::size_t>(got));
            else
                result.closed = true;
        }
    }
    return result;
}

}  // namespace quillmont::testing_support
