// The capture tools' one record: the last screenshot, the page recording in progress, the
// one-time microphone grant, and the files that wait for the portal to take them. One mutex
// covers it all; holders keep it for a few field operations only, never across a DevTools call,
// a script, a dialog, a sleep or a window operation, and never while holding another of the
// program's locks. Its links to the tab strip are fixed when it is registered and read unlocked.
#pragma once

#include "platform/app/app.h"
#include "platform/app/clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillmont::tools {

struct ActiveRecording {
    std::string tab;    // label of the recording tab's view
    std::string title;  // the tab's page name when the recording was asked for
    std::int64_t context { 0 };  // the recorder's world in its own page; 0 until it runs
    double started { 0 };        // now_millis(app.clock()) when it started (when it was asked for, until then)
    std::uint64_t id { 0 };      // tells a recording from a later one in the same tab
    std::uint64_t screencast { 0 };  // the subscription to the tab's screencast frames; 0 when none
};

// What the portal last said of a recording handed to it.
struct RecordingReport {
    bool saved { false };
    std::string notice;  // as the title bar shows it
};

struct PendingCapture {
    std::string bytes;
    std::string mime;
    std::string name;
    platform::SteadyTime created;
    std::string kind;  // "image" or "video"
};

// What the tools need of the tab strip and the title bar, which sit above them: the start-up
// fills this in and hands it to manage_tools. Each function locks what it reads and holds nothing
// when it returns; an empty one answers nothing and does nothing.
struct ToolsLinks {
    // The label of the active tab's view when it has one.
    std::function<std::optional<std::string>(platform::App&)> active_view;
    // The active tab's page name; empty without tabs.
    std::function<std::string(platform::App&)> active_title;
    // The title bar's passing notice.
    std::function<void(platform::App&, std::string text)> notice;
    // Pushes the title bar's state (the running recording's clock among it) into its pages.
    std::function<void(platform::App&)> render_bar;
    // The labels of the tabs a file may be handed to, in the order they are tried: the active
    // tab, the last active portal tab, then every tab in strip order, each only when its view was
    // created and it is not a web-site tab. A label may come more than once.
    std::function<std::vector<std::string>(platform::App&)> hand_over_views;
    // Hides the Extensions drop-down (on the UI thread at once, else posted there).
    std::function<void(platform::App&)> hide_tools;
};

struct Tools {
    explicit Tools(ToolsLinks tools_links = {}) : links(std::move(tools_links)) { }

    // Fixed at registration; read without the lock.
    ToolsLinks const links;

    std::mutex mutex;
    // The last screenshot that succeeded: PNG pieces top to bottom, "visible", "region" or
    // "full", the page it was taken of, and whether a very long page was cut. Replaced together.
    std::vector<std::string> pieces;
    std::string mode;
    std::string page;
    bool cut { false };
    std::optional<ActiveRecording> recording;
    std::unordered_map<std::string, PendingCapture> pending;
    bool recording_busy { false };
    std::uint64_t last_recording_id { 0 };
    // The portal's reports on recordings, counted; a quit that saves a recording waits on
    // `reported` for the next.
    std::uint64_t recording_reports { 0 };
    RecordingReport last_recording_report;
    std::condition_variable reported;
};

// The locked record; unlocks when dropped. A record that was never registered ends the process.
class ToolsGuard {
public:
    explicit ToolsGuard(Tools& tools) : m_lock(tools.mutex), m_tools(tools) { }
    Tools* operator->() const { return &m_tools; }
    Tools& operator*() const { return m_tools; }
    // Lets the lock go until the portal reports on a recording and `done` holds, or `deadline`
    // passes; answers `done`.
    template<typename Done>
    bool wait_for_report(std::chrono::steady_clock::time_point deadline, Done done)
    {
        return m_tools.reported.wait_until(m_lock, deadline, done);
    }

private:
    std::unique_lock<std::mutex> m_lock;
    Tools& m_tools;
};

// Registers the tools' record with its links to the modules above.
Tools& manage_tools(platform::App& app, ToolsLinks links);

// Shows `text` as the title bar's passing notice; nothing before the title bar is linked.
void show_notice(platform::App& app, std::string text);

[[nodiscard]] ToolsGuard lock_tools(platform::App& app);

// The App's clock in whole milliseconds since 1970-01-01 UTC; 0 for a clock set before 1970.
double now_millis(platform::Clock const& clock);
// The same rule for a given number of milliseconds since the epoch (negative before it).
double millis_since_epoch(std::int64_t millis);

}  // namespace quillmont::tools
