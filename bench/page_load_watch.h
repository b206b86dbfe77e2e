// Shared by the start-up and tab benches: when a view's page has loaded, as the program itself
// learns it, plus the bits around starting and stopping real Chromium between iterations.
//
// The signal is the DevTools `Page.loadEventFired` of the view's page session, time-stamped on the
// engine's reader thread the moment it arrives: the same event the engine turns into the host's
// load_finished, taken before any posting to the UI thread, so no polling interval is counted.
// A load only counts after the main frame committed an address containing the awaited part
// (`Page.frameNavigated` without a parent), so an earlier document in the same view is not mistaken
// for it.
#pragma once

#include "platform/engine/chromium/chromium_engine.h"
#include "platform/engine/engine.h"
#include "platform/start_trace.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace quillmont::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// `--trace-start` on a bench's command line: the program's start-up trace goes to stderr, its
// zero moved to the start of each measured step. Taken out of `args` before the benchmark library
// reads them.
inline void take_trace_switch(std::vector<char*>& args)
{
    for (auto it = args.begin(); it != args.end(); ++it)
        if (*it && std::string_view(*it) == "--trace-start") {
            platform::enable_start_trace();
            args.erase(it);
            return;
        }
}

// The load events of one view's main frame, each with the address committed before it.
// Subscribing needs no running browser, so a watch can be set before the view (or the engine)
// exists and sees the very first load.
class PageLoadWatch {
public:
    PageLoadWatch(platform::WebViewEngine& engine, std::string label) : m_engine(engine), m_state(std::make_shared<State>())
    {
        auto state = m_state;
        m_navigated = engine.subscribe_devtools_event(label, "Page.frameNavigated", [state](platform::Json const& params) {
            auto const& frame = params.value("frame", platform::Json::object());
            if (frame.contains("parentId"))
                return;
            std::lock_guard lock(state->mutex);
            state->committed = frame.value("url", std::string());
        });
        m_loaded = engine.subscribe_devtools_event(label, "Page.loadEventFired", [state](platform::Json const&) {
            auto const now = Clock::now();
            {
                std::lock_guard lock(state->mutex);
                state->loads.push_back({ state->committed, now });
            }
            state->changed.notify_all();
        });
    }
    ~PageLoadWatch()
    {
        m_engine.unsubscribe_devtools_event(m_navigated);
        m_engine.unsubscribe_devtools_event(m_loaded);
    }
    PageLoadWatch(PageLoadWatch const&) = delete;
    PageLoadWatch& operator=(PageLoadWatch const&) = delete;

    // The time of the `nth` (1-based) load of an address containing `url_part`, waiting until
    // `deadline` at most.
    std::optional<Clock::time_point> wait(std::string const& url_part, int nth, Clock::time_point deadline)
    {
        std::unique_lock lock(m_state->mutex);
        std::optional<Clock::time_point> found;
        m_state->changed.wait_until(lock, deadline, [&] {
            int seen = 0;
            for (auto const& load : m_state->loads)
                if (load.url.find(url_part) != std::string::npos && ++seen == nth) {
                    found = load.at;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    struct Load {
        std::string url;
        Clock::time_point at;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string committed;
        std::vector<Load> loads;
    };
    platform::WebViewEngine& m_engine;
    std::shared_ptr<State> m_state;
    std::uint64_t m_navigated { 0 };
    std::uint64_t m_loaded { 0 };
};

inline bool chromium_present() { return ::access(platform::kChromiumProgram, X_OK) == 0; }

// Whether any process of the group `group` is still alive. Zombies do not count: helpers the
// browser left are re-parented and only reaped when their new parent gets to it.
inline bool process_group_alive(int group)
{
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto const name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // "pid (comm) state ppid pgrp ...": the command may hold spaces and parentheses.
        auto const close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        long process_group = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &state, &parent, &process_group) != 3)
            continue;
        if (process_group == group && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

// Waits until the browser's whole process group has ended, at most `limit`.
inline bool wait_browser_gone(int group, std::chrono::milliseconds limit = 10s)
{
    auto const deadline = Clock::now() + limit;
    while (process_group_alive(group)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

inline std::filesystem::path fresh_folder(std::string const& stem)
{
    auto const base = std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + "-");
    for (int i = 0;; ++i) {
        auto candidate = base.string() + std::to_string(i);
        if (std::filesystem::create_directory(candidate))
            return candidate;
    }
}

// The engine alone, for the browser's own figures: every page decision allowed, nothing served,
// no permission granted, and load events left to a PageLoadWatch.
class BareEngineHost : public platform::EngineHost {
public:
    void command_call(platform::EngineCall) override { }
    std::optional<std::string> call_refusal(platform::EngineCall const&) override { return std::nullopt; }
    void navigation_starting(platform::NavigationRequest, std::function<void(platform::NavigationDecision)> decide) override
    {
        decide(platform::NavigationDecision::Allow);
    }
    void new_window_requested(platform::NewWindowRequest, std::function<void(platform::NewWindowDecision)> decide) override
    {
        decide(platform::NewWindowDecision::Refuse);
    }
    void url_changed(std::string const&, std::string const&) override { }
    void load_finished(std::string const&, bool) override { }
    void title_changed(std::string const&, std::string const&) override { }
    void view_crashed(std::string const&) override { }
    void engine_gone(std::string const&) override { }
    platform::ServedResponse serve_internal(std::string const&) override { return { .status = 404 }; }
    platform::PermissionPolicy permissions_for(std::string const&, std::string const&) override { return {}; }
};

}  // namespace quillmont::bench
