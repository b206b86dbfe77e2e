#include "platform/app/event_loop.h"

#include <algorithm>

namespace quillmont::platform {

bool EventLoop::post(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_exit_code)
            return false;
        m_ready.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

TimerId EventLoop::post_after(Millis delay, Task task)
{
    TimerId id;
    {
        std::lock_guard lock(m_mutex);
        id = m_next_timer++;
        m_timers.emplace(std::pair { m_clock.now() + delay, id }, std::move(task));
    }
    m_wake.notify_one();
    return id;
}

void EventLoop::cancel(TimerId id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_timers, [id](auto const& entry) { return entry.first.second == id; });
}

std::optional<Task> EventLoop::take_ready(std::unique_lock<std::mutex>&)
{
    // Due timers join the ready queue first so that a timer never starves behind a busy queue.
    auto const now = m_clock.now();
    while (!m_timers.empty() && m_timers.begin()->first.first <= now) {
        m_ready.push_back(std::move(m_timers.begin()->second));
        m_timers.erase(m_timers.begin());
    }
    if (m_ready.empty())
        return std::nullopt;
    Task task = std::move(m_ready.front());
    m_ready.pop_front();
    return task;
}

int EventLoop::run()
{
    std::unique_lock lock(m_mutex);
    m_ui_thread = std::this_thread::get_id();
    while (!m_exit_code) {
        if (auto task = take_ready(lock)) {
            lock.unlock();
            (*task)();
            // Dropped before the lock is taken again: a task's captures may post as they go.
            task.reset();
            lock.lock();
            continue;
        }
        if (m_timers.empty() || m_clock.is_manual())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, m_timers.begin()->first.first);
    }
    return *m_exit_code;
}

void EventLoop::run_until_idle()
{
    std::unique_lock lock(m_mutex);
    m_ui_thread = std::this_thread::get_id();
    while (!m_exit_code) {
        auto task = take_ready(lock);
        if (!task)
            return;
        lock.unlock();
        (*task)();
        task.reset();
        lock.lock();
    }
}

void EventLoop::quit(int code)
{
    // Work that will never run is let go at once, so that whoever waits on it hears so now.
    std::deque<Task> dropped;
    std::map<std::pair<SteadyTime, TimerId>, Task> dropped_timers;
    {
        std::lock_guard lock(m_mutex);
        if (!m_exit_code)
            m_exit_code = code;
        dropped.swap(m_ready);
        dropped_timers.swap(m_timers);
    }
    m_wake.notify_all();
}

bool EventLoop::has_quit() const
{
    std::lock_guard lock(m_mutex);
    return m_exit_code.has_value();
}

void EventLoop::discard_pending()
{
    std::deque<Task> ready;
    std::map<std::pair<SteadyTime, TimerId>, Task> timers;
    {
        std::lock_guard lock(m_mutex);
        if (!m_exit_code)
            return;
        ready.swap(m_ready);
        timers.swap(m_timers);
    }
    // Destroyed here, outside the lock: a task's captures may post or wake a waiter.
}

void EventLoop::wake() { m_wake.notify_all(); }

bool EventLoop::is_ui_thread() const
{
    std::lock_guard lock(m_mutex);
    return m_ui_thread == std::this_thread::get_id();
}

}  // namespace quillmont::platform
