// Time as the program sees it. Ages and deadlines use the monotonic clock; only stored stamps use
// Unix seconds. Each App owns its clock; tests build the App on a FakeClock and move time by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace quillmont::platform {

using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyTime now() const = 0;
    virtual std::int64_t unix_now() const = 0;
    // Unix time in milliseconds, for stamps a page reads as a JavaScript time.
    virtual std::int64_t unix_millis_now() const = 0;
    // True when time only moves when a test moves it: the loop then never sleeps for a timer.
    virtual bool is_manual() const { return false; }
};

class SystemClock final : public Clock {
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    std::int64_t unix_now() const override;
    std::int64_t unix_millis_now() const override;
};

class FakeClock final : public Clock {
public:
    explicit FakeClock(std::int64_t unix_start = 1'800'000'000) : m_unix_start(unix_start) { }
    SteadyTime now() const override { return SteadyTime(Millis(m_elapsed_ms.load())); }
    std::int64_t unix_now() const override { return m_unix_start + m_elapsed_ms.load() / 1000; }
    std::int64_t unix_millis_now() const override { return m_unix_start * 1000 + m_elapsed_ms.load(); }
    bool is_manual() const override { return true; }
    void advance(Millis by) { m_elapsed_ms += by.count(); }

private:
    std::int64_t m_unix_start;
    // Starts well past zero so that "never" (a zero time point) is always long ago.
    std::atomic<std::int64_t> m_elapsed_ms { 1'000'000'000 };
};

// The calendar time of a Unix time in the person's time zone, for names a person reads.
std::tm local_time(std::int64_t unix_seconds);

}  // namespace quillmont::platform
