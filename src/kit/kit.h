// The kit's managed state: the busy lock that keeps kit jobs from overlapping, the flag the
// status report reads instead of that lock, the status report's Python cache, and the stop of
// the background check.
#pragma once

#include "kit/python.h"
#include "platform/app/app.h"
#include "platform/app/clock.h"
#include "platform/app/threads.h"
#include "platform/net/https_get.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace quillmont::kit {

inline constexpr char kBusyText[] = "Quillmont is already working on the kit. Try again in a minute.";

struct Kit {
    // Taken with try-lock by a kit job for its whole run, so a second job is refused at once
    // instead of waiting. Only KitJobLock takes it.
    std::mutex busy;
    // True while a job holds `busy`. The status report reads this and never the lock, so a
    // status read can never make a job that starts in the same instant fail as busy.
    std::atomic<bool> job_running { false };
    // Where the kit's downloads really go; empty in the program, a local server in tests.
    platform::HttpsRouting routing;
    // Ends the background check at its next wait.
    platform::StopSignal stop;

    // The status report probes Python at most once per kPythonProbeAge.
    std::mutex python_mutex;
    std::optional<platform::SteadyTime> python_probed_at;
    std::optional<FoundPython> python;
};

// Registers the kit's managed state.
Kit& manage_kit(platform::App& app);

inline constexpr std::chrono::seconds kPythonProbeAge { 60 };

// The busy lock of one job, released (and the flag cleared) on every way out of the job.
class KitJobLock {
public:
    explicit KitJobLock(Kit& kit)
        : m_kit(kit)
        , m_lock(kit.busy, std::try_to_lock)
    {
        if (m_lock.owns_lock())
            m_kit.job_running = true;
    }
    ~KitJobLock() { release(); }
    KitJobLock(KitJobLock const&) = delete;
    KitJobLock& operator=(KitJobLock const&) = delete;

    bool held() const { return m_lock.owns_lock(); }
    // Before the job builds its answer, so the status it sends already shows the kit free.
    void release()
    {
        if (!m_lock.owns_lock())
            return;
        m_kit.job_running = false;
        m_lock.unlock();
    }

private:
    Kit& m_kit;
    std::unique_lock<std::mutex> m_lock;
};

}  // namespace quillmont::kit
