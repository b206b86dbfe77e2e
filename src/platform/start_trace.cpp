/*
 * Keeps a process-wide switch and a zero time in two atomics, so any thread can mark a phase
 * without a lock. The zero is a steady_clock tick count taken while statics are made, and
 * restart_start_trace moves it. Each mark measures from the zero and logs only while the switch is
 * on.
 */
#include "platform/start_trace.h"

#include "platform/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace quillmont::platform {

namespace {

using TraceClock = std::chrono::steady_clock;

std::atomic<bool> g_enabled { false };
// Set while the process's statics are made, before main: the nearest to its start this code sees.
std::atomic<TraceClock::rep> g_zero { TraceClock::now().time_since_epoch().count() };

}  // namespace

void enable_start_trace() { g_enabled.store(true, std::memory_order_relaxed); }

bool start_trace_enabled() { return g_enabled.load(std::memory_order_relaxed); }

double start_trace_ms()
{
    auto const zero = TraceClock::time_point(TraceClock::duration(g_zero.load(std::memory_order_relaxed)));
    return std::chrono::duration<double, std::milli>(TraceClock::now() - zero).count();
}

void restart_start_trace() { g_zero.store(TraceClock::now().time_since_epoch().count(), std::memory_order_relaxed); }

void trace_start_phase(std::string_view phase)
{
    if (!start_trace_enabled())
        return;
    char stamp[32];
    // One decimal place: 12.34 ms prints as "start +12.3 ms ", followed by the phase.
    std::snprintf(stamp, sizeof stamp, "start +%.1f ms ", start_trace_ms());
    log(std::string(stamp).append(phase));
}

}  // namespace quillmont::platform
