// Threads of the program besides the UI thread: a worker pool for command tasks, plain threads
// for blocking jobs, and the one-shot channel a job fills for the command that waits on it.
#pragma once

#include "platform/app/clock.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmont::platform {

// Starts a detached thread for one job. A thread that cannot start ends the process.
void spawn_thread(std::string name, std::function<void()> job);

// Runs `job` on a new thread with the given stack size and waits for it to end.
void run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job);

// The stack size of the calling thread, as the system reports it.
std::size_t current_thread_stack_size();

// The run time's worker threads: command tasks run here, several at once.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads = 0);
    ~WorkerPool();
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;

    void spawn(std::function<void()> task);
    // Tests: waits until every task spawned so far has finished.
    void wait_idle();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    std::size_t m_running { 0 };
    bool m_stopping { false };
    std::vector<std::thread> m_threads;
};

// A channel of capacity one: one thread sends once, another waits for the value.
template<typename T>
class BoundedChannel {
public:
    // Blocks while a value is waiting to be taken. Any thread but the UI thread.
    void blocking_send(T value)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_value.has_value() || m_closed; });
        if (m_closed)
            return;
        m_value = std::move(value);
        m_changed.notify_all();
    }

    // Waits at most `limit` for a value; none when the time ran out or the channel was closed.
    std::optional<T> recv_for(Millis limit)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, limit, [&] { return m_value.has_value() || m_closed; }))
            return std::nullopt;
        return take(lock);
    }

    std::optional<T> recv()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_value.has_value() || m_closed; });
        return take(lock);
    }

    // A closed channel wakes its receiver with nothing; later sends are dropped.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

private:
    std::optional<T> take(std::unique_lock<std::mutex>&)
    {
        std::optional<T> out = std::move(m_value);
        m_value.reset();
        m_changed.notify_all();
        return out;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<T> m_value;
    bool m_closed { false };
};

}  // namespace quillmont::platform
