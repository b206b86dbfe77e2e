#include "platform/desktop/stop_signals.h"

#include "platform/app/fatal.h"
#include "platform/errno_text.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace quillmont::platform {

namespace {

constexpr std::array kStopSignals { SIGTERM, SIGINT, SIGHUP };

// The handler's only state: where it writes the signal's number. A handler may only make
// async-signal-safe calls, so it hands the signal to a thread through a pipe.
std::atomic<int> g_write_end { -1 };
std::array<struct sigaction, kStopSignals.size()> g_before {};
std::array<bool, kStopSignals.size()> g_caught {};

void on_stop_signal(int signal)
{
    int const saved = errno;
    unsigned char const number = static_cast<unsigned char>(signal);
    (void)!::write(g_write_end.load(), &number, 1);
    errno = saved;
}

std::string signal_name(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

}  // namespace

StopSignals::StopSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        fatal(errno_text("creating the signal pipe"));
    // A flood of signals never blocks a handler: what does not fit is not needed.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    int expected = -1;
    if (!g_write_end.compare_exchange_strong(expected, ends[1]))
        fatal("two StopSignals at once");
    m_read = ends[0];
    m_thread = std::thread([this] { hear(); });

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        g_caught[i] = false;
        if (::sigaction(kStopSignals[i], nullptr, &g_before[i]) != 0 || g_before[i].sa_handler == SIG_IGN)
            continue;
        g_caught[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        if (g_caught[i])
            ::sigaction(kStopSignals[i], &g_before[i], nullptr);
    // The pipe's end ends the thread, after whatever signals it still holds.
    ::close(g_write_end.exchange(-1));
    m_thread.join();
    ::close(m_read);
}

void StopSignals::on_signal(std::function<void(std::string const& signal)> quit)
{
    // The quit runs under the lock, so once this has cleared it none is still running: its
    // caller may then end what the quit used.
    std::lock_guard lock(m_mutex);
    m_quit = std::move(quit);
    if (m_quit && m_heard && !m_done) {
        m_done = true;
        m_quit(signal_name(*m_heard));
    }
}

void StopSignals::hear()
{
    for (;;) {
        unsigned char number = 0;
        auto const n = ::read(m_read, &number, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        deliver(number);
    }
}

void StopSignals::deliver(int signal)
{
    std::lock_guard lock(m_mutex);
    if (m_done || m_heard)
        return;
    if (!m_quit) {
        m_heard = signal;
        return;
    }
    m_done = true;
    m_quit(signal_name(signal));
}

}  // namespace quillmont::platform
