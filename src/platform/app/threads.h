// Threads of the program besides the UI thread: a worker pool for command tasks, plain threads
// for blocking jobs, and the one-shot channel a job fills for the command that waits on it.
#pragma once

#include "platform/app/clock.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmont::platform {

// The edge of a thread's work: runs `job`, and when it throws, logs "<name> stopped part way" with
// what it threw instead of letting the exception end the process. Whoever waits on the job finds
// its channel closed without a value and answers for it. Every thread the program starts for its
// work runs its job through this.
void run_caught(std::string_view name, std::function<void()> const& job) noexcept;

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
    std::size_t size() const { return m_threads.size(); }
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

// A stop that a long-lived loop thread waits on between its rounds: wait() sleeps on the clock it
// is given and ends early, answering false, once stop() was called. The clock is only read under
// the lock and before a stop, so once stop() has returned the waiting thread never touches the
// clock again.
class StopSignal {
public:
    // Any thread; later waits answer false at once.
    void stop();
    bool stopped() const;
    // True when `period` passed on `clock`, false when stop() came first.
    bool wait(Clock const& clock, Millis period);
    // How many threads wait now, each with its deadline taken: a test moves a manual clock only
    // once the waiter has read the time its period counts from.
    std::size_t waiters() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped { false };
    std::size_t m_waiters { 0 };
};

// Threads for blocking jobs of the program (routing a link, opening a tab from a key press). The
// App owns one set and joins it when it ends, after its loop has quit, so a job may use the App
// by reference; it must end soon once the loop has quit (post_and_wait then answers none at once).
// This is the one way to run work tied to the App's life (App::spawn_background): a job that
// waits for long polls app.loop().has_quit(). A thread that must outlive the App (the update
// and kit loops) holds shared ownership of its state instead and never the App.
class BackgroundJobs {
public:
    BackgroundJobs() = default;
    ~BackgroundJobs() { join_all(); }
    BackgroundJobs(BackgroundJobs const&) = delete;
    BackgroundJobs& operator=(BackgroundJobs const&) = delete;

    // Any thread. After join_all() the job is dropped unrun. A thread that cannot start ends the
    // process.
    void spawn(std::string name, std::function<void()> job);
    // Runs every wake filed with wake_at_close(), then waits for every job; later spawns are
    // dropped.
    void join_all();

    // Any thread: `wake` runs once when join_all() begins, or at once when it has begun. A thread
    // that waits on the App's behalf for work the App does not join (a kit job, which may outlive
    // it) files one, so the App's end lets it go instead of waiting for that work. Answers the id
    // for forget_wake().
    std::uint64_t wake_at_close(std::function<void()> wake);
    // Drops a wake that has not run. One that join_all() has begun may still be running.
    void forget_wake(std::uint64_t id);

private:
    std::mutex m_mutex;
    std::map<std::uint64_t, std::thread> m_running;
    std::vector<std::thread> m_finished;
    std::map<std::uint64_t, std::function<void()>> m_wakes;
    std::uint64_t m_next { 0 };
    bool m_closed { false };
};

// The meeting point of post_and_wait: the waiter and the job posted for it. The job may read what
// the waiter owns (its captures by reference), so it runs only while the waiter still waits, and a
// waiter whose job has begun stays until it ends; a waiter that gave up first makes the job a no-op.
template<typename R>
class WaitedJob {
public:
    // UI thread.
    void run(std::function<R()> const& job)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stage != Stage::Waiting)
                return;
            m_stage = Stage::Running;
        }
        std::optional<R> value = job();
        {
            std::lock_guard lock(m_mutex);
            m_value = std::move(value);
            m_stage = Stage::Done;
        }
        m_changed.notify_all();
    }

    // The posted task was dropped unrun (the loop ended): the waiter need not wait any longer.
    void drop()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stage == Stage::Waiting)
                m_stage = Stage::Gone;
        }
        m_changed.notify_all();
    }

    // The answer, or none when the job did not begin within `limit` or will never run.
    std::optional<R> wait_for(Millis limit)
    {
        std::unique_lock lock(m_mutex);
        auto const settled = [&] { return m_stage == Stage::Done || m_stage == Stage::Gone; };
        if (!m_changed.wait_for(lock, limit, settled) && m_stage == Stage::Waiting) {
            m_stage = Stage::Gone;
            return std::nullopt;
        }
        m_changed.wait(lock, settled);
        return std::move(m_value);
    }

private:
    enum class Stage { Waiting, Running, Done, Gone };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Stage m_stage { Stage::Waiting };
    std::optional<R> m_value;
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

    // True once close() was called: a receiver that got nothing tells "not yet" from "never".
    // A value sent before the close is still there to be taken.
    bool closed()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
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
