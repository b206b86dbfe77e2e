// The UI thread's event loop. One loop per program; the thread that calls run() (or
// run_until_idle() in tests) is the UI thread, and every window and view is touched only there.
// Work arrives from any thread through post() and post_after(); it runs in the order posted,
// timers when their deadline on the program's clock has passed.
#pragma once

#include "platform/app/clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quillmont::platform {

using Task = std::function<void()>;
using TimerId = std::uint64_t;

class EventLoop {
public:
    // The thread that builds the loop is the UI thread until run() says otherwise. `clock` must
    // outlive the loop.
    explicit EventLoop(Clock const& clock)
        : m_clock(clock)
        , m_ui_thread(std::this_thread::get_id())
    {
    }

    // Any thread. False once the loop has quit: the task is dropped.
    bool post(Task task);
    // Any thread. Runs the task once `delay` has passed on the program's clock.
    TimerId post_after(Millis delay, Task task);
    // Any thread. A timer that has not run yet never will.
    void cancel(TimerId id);

    // Runs until quit(); answers the exit code. Makes the calling thread the UI thread.
    int run();
    // Tests: runs every task that is ready, timers due now included, then returns.
    void run_until_idle();
    // Any thread.
    void quit(int code);
    bool has_quit() const;
    // After quit(): drops the tasks and timers that will never run, so that what they hold
    // (a waiter's side of post_and_wait) is released now rather than when the loop is destroyed.
    void discard_pending();
    // Wakes a waiting run() so it looks at the clock again (tests that move a fake clock).
    void wake();

    bool is_ui_thread() const;

private:
    std::optional<Task> take_ready(std::unique_lock<std::mutex>&);

    Clock const& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_ready;
    // Keyed by (deadline, id) so timers with the same deadline keep their posting order.
    std::map<std::pair<SteadyTime, TimerId>, Task> m_timers;
    TimerId m_next_timer { 1 };
    std::optional<int> m_exit_code;
    std::thread::id m_ui_thread;
};

}  // namespace quillmont::platform
