// The system's requests to end the program: SIGTERM (a logout, a service manager, `kill`,
// `timeout`), SIGINT (Ctrl+C in a terminal) and SIGHUP (its terminal closed). At their defaults
// they end the process on the spot, so none of the program's own ending runs: its threads stop
// mid-work and its browser is left to notice alone. While a StopSignals lives, each of them asks
// the program to quit instead, on a thread of its own.
//
// A signal the process was started with ignored (nohup, a background job) stays ignored. One
// StopSignals at a time per process.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quillmont::platform {

class StopSignals {
public:
    // Catches the signals and starts the thread that hears them.
    StopSignals();
    // Gives the signals back their dispositions from before and ends the thread.
    ~StopSignals();
    StopSignals(StopSignals const&) = delete;
    StopSignals& operator=(StopSignals const&) = delete;

    // Any thread. What the first signal does: `quit` runs once, on the signals' thread, with the
    // signal's name ("SIGTERM"); when a signal came before, it runs at once on the caller's
    // thread. Later signals do nothing more, and nor does any once `quit` is cleared (the
    // program is ending already): the ending that runs is not cut short. `quit` must return
    // promptly and never call on_signal(); once a call that clears it returns, no quit runs.
    void on_signal(std::function<void(std::string const& signal)> quit);

private:
    void hear();
    void deliver(int signal);

    int m_read { -1 };
    std::thread m_thread;
    std::mutex m_mutex;
    std::function<void(std::string const&)> m_quit;
    std::optional<int> m_heard;  // the first signal, before anyone asked for it
    bool m_done { false };       // the first signal has been handed on
};

}  // namespace quillmont::platform
