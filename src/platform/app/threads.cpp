/*
 * Runs program work off the UI thread and guards every thread's job with run_caught, which logs an
 * exception instead of letting it end the process. spawn_thread starts detached threads.
 * BackgroundJobs files its threads under one mutex, moving each from running to finished as it
 * ends, and joins them on the next spawn or in join_all. StopSignal lets a loop thread sleep on a
 * clock until a stop, and WorkerPool feeds a fixed set of threads from one queue.
 * run_on_thread_with_stack runs a job on a thread with a chosen stack size and blocks until it
 * ends.
 */
#include "platform/app/threads.h"

#include "platform/app/fatal.h"
#include "platform/log.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

namespace quillmont::platform {

void run_caught(std::string_view name, std::function<void()> const& job) noexcept
{
    try {
        job();
    } catch (std::exception const& failure) {
        log(std::string(name) + " stopped part way: " + failure.what());
    } catch (...) {
        log(std::string(name) + " stopped part way on an exception of no known type");
    }
}

void spawn_thread(std::string name, std::function<void()> job)
{
    try {
        // The name and job are moved into the thread, so nothing here outlives the call; the
        // thread is detached and never joined.
        std::thread([name = std::move(name), job = std::move(job)] {
            // Linux keeps at most 15 characters of a thread name.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            run_caught(name, job);
        }).detach();
    } catch (std::system_error const& error) {
        fatal("cannot start thread: " + std::string(error.what()));
    }
}

void StopSignal::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_wake.notify_all();
}

bool StopSignal::stopped() const
{
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

bool StopSignal::wait(Clock const& time, Millis period)
{
    std::unique_lock lock(m_mutex);
    if (m_stopped)
        return false;
    // The deadline is fixed once, so early wakes or the 10 ms slices on a manual clock never
    // stretch the period.
    auto const deadline = time.now() + period;
    // Counted only after the deadline is read; Leave takes the count back on every return below.
    ++m_waiters;
    struct Leave {
        std::size_t& waiters;
        ~Leave() { --waiters; }
    } const leave { m_waiters };
    while (!m_stopped) {
        auto const now = time.now();
        if (now >= deadline)
            return true;
        // A clock that tests move by hand is looked at again soon; the system clock is waited on.
        auto const slice = time.is_manual() ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(Millis(10))
                                            : deadline - now;
        m_wake.wait_for(lock, slice);
    }
    return false;
}

std::size_t StopSignal::waiters() const
{
    std::lock_guard lock(m_mutex);
    return m_waiters;
}

void BackgroundJobs::spawn(std::string name, std::function<void()> job)
{
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        // Threads that filed themselves as finished are joined below, outside the lock, because
        // each one still takes m_mutex as its last step before it ends.
        finished.swap(m_finished);
        auto const id = m_next++;
        try {
            // The thread files itself under the lock, so it cannot finish before it is filed.
            m_running.emplace(id, std::thread([this, id, name = std::move(name), job = std::move(job)]() mutable {
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                run_caught(name, job);
                // Releases the job's captures before the lock is taken, so a destructor that calls
                // back into this object does not block on m_mutex.
                job = nullptr;
                std::lock_guard lock(m_mutex);
                // Missing when join_all() has already moved this thread out of m_running;
                // join_all() then joins it.
                if (auto it = m_running.find(id); it != m_running.end()) {
                    m_finished.push_back(std::move(it->second));
                    m_running.erase(it);
                }
            }));
        } catch (std::system_error const& error) {
            fatal("cannot start thread: " + std::string(error.what()));
        }
    }
    for (auto& thread : finished)
        thread.join();
}

void BackgroundJobs::join_all()
{
    std::vector<std::thread> threads;
    std::map<std::uint64_t, std::function<void()>> wakes;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        wakes.swap(m_wakes);
        threads.swap(m_finished);
        for (auto& [id, thread] : m_running)
            threads.push_back(std::move(thread));
        m_running.clear();
    }
    // Wakes run outside the lock and before any join, so a job stuck waiting on work the App does
    // not own returns and its thread can be joined.
    for (auto& [id, wake] : wakes)
        wake();
    for (auto& thread : threads)
        thread.join();
}

std::uint64_t BackgroundJobs::wake_at_close(std::function<void()> wake)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            auto const id = m_next++;
            m_wakes.emplace(id, std::move(wake));
            return id;
        }
    }
    // Once join_all() has begun, the wake runs at once on the caller's thread and the answer is 0.
    wake();
    return 0;
}

void BackgroundJobs::forget_wake(std::uint64_t id)
{
    std::function<void()> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_wakes.find(id); it != m_wakes.end()) {
            // Moved out so the wake and its captures are destroyed after the lock is released.
            dropped = std::move(it->second);
            m_wakes.erase(it);
        }
    }
}

void run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (int rc = pthread_attr_setstacksize(&attributes, stack_bytes); rc != 0)
        fatal("cannot set the stack size of a thread: " + std::string(std::strerror(rc)));
    // Owned here until after the join, so the pointer handed to the thread stays valid for the
    // whole run.
    auto body = std::make_unique<std::function<void()>>(std::move(job));
    pthread_t thread;
    auto trampoline = [](void* raw) -> void* {
        (*static_cast<std::function<void()>*>(raw))();
        return nullptr;
    };
    if (int rc = pthread_create(&thread, &attributes, trampoline, body.get()); rc != 0)
        fatal("cannot start the context thread: " + std::string(std::strerror(rc)));
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

std::size_t current_thread_stack_size()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

WorkerPool::WorkerPool(unsigned threads)
{
    if (threads == 0)
        threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void WorkerPool::spawn(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::wait_idle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_tasks.empty() && m_running == 0; });
}

void WorkerPool::work()
{
    pthread_setname_np(pthread_self(), "qm-worker");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
        // A worker leaves only once the queue is empty, so the destructor lets every queued task
        // run before its joins return.
        if (m_tasks.empty())
            return;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        ++m_running;
        lock.unlock();
        run_caught("a command task", task);
        task = nullptr;
        lock.lock();
        --m_running;
        if (m_tasks.empty() && m_running == 0)
            m_idle.notify_all();
    }
}

}  // namespace quillmont::platform
