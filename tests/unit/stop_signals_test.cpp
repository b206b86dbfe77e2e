/*
 * Checks StopSignals with real signals raised at the process. While one is alive, SIGTERM, SIGINT
 * and SIGHUP reach the callback given to on_signal as their names, and only the first one counts.
 * The dispositions from before come back when it is destroyed. QuitsSeen gathers the names under a
 * mutex so the test thread can wait for a callback made on any thread. Tests that expect no
 * further call sleep 100 ms first and then read what was seen without waiting.
 */
#include "platform/desktop/stop_signals.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmont::platform {
namespace {

using namespace std::chrono_literals;

// The quits a StopSignals asked for, in order.
class QuitsSeen {
public:
    std::function<void(std::string const&)> record()
    {
        // The callback holds `this`, so each QuitsSeen is declared before its StopSignals and
        // outlives it.
        return [this](std::string const& signal) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(signal);
            m_changed.notify_all();
        };
    }
    // Waits (bounded) until `count` quits were asked for; answers what was seen by then.
    std::vector<std::string> wait_for(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The wait is bounded so a missing call fails the test with what was seen instead of
        // hanging; wait_for(0) returns at once.
        m_changed.wait_for(lock, 10s, [&] { return m_seen.size() >= count; });
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_seen;
};

// Passing a null new action only reads the current disposition, leaving it unchanged.
void (*handler_of(int signal))(int)
{
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

TEST(StopSignals, EachStopSignalQuitsOnceAndLaterOnesDoNothing)
{
    // Each signal gets a fresh StopSignals, so the restore is checked per signal.
    for (auto const& [signal, name] : std::vector<std::pair<int, std::string>> { { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" }, { SIGHUP, "SIGHUP" } }) {
        SCOPED_TRACE(name);
        QuitsSeen quits;
        {
            StopSignals signals;
            signals.on_signal(quits.record());
            ASSERT_EQ(::raise(signal), 0);  // at its default, this would end the test
            EXPECT_EQ(quits.wait_for(1), std::vector<std::string> { name });
            // After the first quit, a different stop signal and a repeat of the same one must both
            // be swallowed.
            ASSERT_EQ(::raise(SIGTERM), 0);
            ASSERT_EQ(::raise(signal), 0);
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(quits.wait_for(1).size(), 1u) << "a later signal cut the ending short";
        }
        // The test process starts with each of these at SIG_DFL, so SIG_DFL here means the earlier
        // disposition was put back.
        EXPECT_EQ(handler_of(signal), SIG_DFL) << "the disposition from before is back";
    }
}

TEST(StopSignals, ASignalBeforeTheQuitIsSetQuitsAsItIsSet)
{
    QuitsSeen quits;
    StopSignals signals;
    ASSERT_EQ(::raise(SIGHUP), 0);
    // The sleep lets the signal be taken before any callback exists; it must be kept and reported
    // once one is set.
    std::this_thread::sleep_for(100ms);
    signals.on_signal(quits.record());
    EXPECT_EQ(quits.wait_for(1), std::vector<std::string> { "SIGHUP" });
}

TEST(StopSignals, OnceTheQuitIsClearedSignalsDoNothing)
{
    QuitsSeen quits;
    StopSignals signals;
    signals.on_signal(quits.record());
    // An empty function clears the callback.
    signals.on_signal({});
    ASSERT_EQ(::raise(SIGTERM), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(quits.wait_for(0).empty());
}

TEST(StopSignals, ASignalIgnoredFromTheStartStaysIgnored)
{
    // As nohup starts a program: its terminal's hang-up is not for it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    // The earlier disposition is saved so it can be restored once the test ends.
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
    {
        QuitsSeen quits;
        StopSignals signals;
        signals.on_signal(quits.record());
        EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
        ASSERT_EQ(::raise(SIGHUP), 0);
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(quits.wait_for(0).empty());
        EXPECT_NE(handler_of(SIGTERM), SIG_DFL) << "the others are caught";
    }
    // Destroying StopSignals must leave the inherited SIG_IGN in place.
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    ::sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
}  // namespace quillmont::platform
