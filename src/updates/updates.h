// Self-update's state and threads: the tray's update item, the downloaded update waiting for a
// restart, the busy lock that keeps checks one at a time, and what a check decides.
#pragma once

#include "platform/app/app.h"
#include "platform/app/clock.h"
#include "platform/app/threads.h"
#include "platform/desktop/tray.h"
#include "platform/desktop/updater.h"
#include "platform/net/https_get.h"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::updates {

struct PendingUpdate {
    std::string package;
    std::string version;
    platform::UpdateRecord record;
};

// What a check reaches the outside through. The program's come from program_update_hooks();
// tests give their own.
struct UpdateHooks {
    // The manifest: the record of a newer version, none when it offers none; the error is one
    // line for the person.
    std::function<std::expected<std::optional<platform::UpdateRecord>, std::string>()> find;
    // The package of that version, verified.
    std::function<std::expected<std::string, platform::PackageFailure>(platform::UpdateRecord const&)> download;
    // Verifies again and installs, asking `stopped` as it goes: once that answers true (the
    // program is ending) the install ends as a failure with nothing changed, or, when its files
    // were moving already, runs to its end.
    std::function<std::expected<void, std::string>(PendingUpdate const&, std::function<bool()> const& stopped)> install;
    // Asks for the restart into the version just installed.
    std::function<std::expected<void, std::string>()> restart;
    // Clears what installs of earlier runs left half done. Asked once, before the first check.
    std::function<void()> remove_leftovers;
    // The marker file's path, its folder created; none when there is no usable data folder.
    std::function<std::optional<std::filesystem::path>()> marker_path;
    // Whether an update may write into the install folder at all (it carries the install marker,
    // and what the marker lists lies inside it); the reason when not, for the log. Asked before
    // the package is fetched. None: every folder may be (tests of the decisions alone).
    std::function<std::expected<void, std::string>()> install_folder_check;
    // Shows an update notice (tag "update") with a title and a body; failures are the shower's.
    std::function<void(std::string const& title, std::string const& body)> toast;
};

// What self-update reaches of the program above it, filled in by the program's start.
struct UpdatesLinks {
    // Makes the update notices' shower, the `toast` of the checks' hooks, once the App runs. What
    // it makes holds its own share of what it uses, never the App: the update loop may outlive it.
    std::function<std::function<void(std::string const& title, std::string const& body)>(platform::App&)> toast;
};

struct Updates {
    // `clock`: the App's, shared so that the update loop may outlive the App.
    explicit Updates(std::shared_ptr<platform::Clock const> clock) : m_clock(std::move(clock)) { }

    UpdatesLinks links;
    platform::MenuItemHandle item;  // the tray's "update" item
    UpdateHooks hooks;               // set once by start_updates, before any check runs
    std::mutex pending_mutex;
    std::optional<PendingUpdate> pending;
    std::mutex busy;  // held by a running check for its whole run

    // Ends the update loop at its next wait, and an install under way at its next step; no
    // install begins after it.
    void stop();
    bool stopped() const { return m_stop.stopped(); }
    // Waits `period` on the App's clock; false when stop() came first.
    bool wait(std::chrono::seconds period);
    // True while the loop waits for its next check, its six hours counting.
    bool waiting() const { return m_stop.waiters() > 0; }

    // A check's install, from before the marker is written to the end of the install: false,
    // beginning nothing, once stop() came.
    bool begin_install();
    void end_install();
    // After stop(): waits up to `limit` for an install under way to end; false when it did not.
    bool wait_for_install(std::chrono::milliseconds limit);

private:
    std::shared_ptr<platform::Clock const> m_clock;
    platform::StopSignal m_stop;
    std::mutex m_install_mutex;
    std::condition_variable m_install_ended;
    bool m_installing { false };
};

inline constexpr std::chrono::seconds kUpdatePeriod { 21'600 };
// How long the program's end waits for an install under way. A stopped install ends within one
// block of its unpack, or within its renames once its files move: this is room on a loaded
// machine, never a wait for a download.
inline constexpr std::chrono::milliseconds kInstallEndWait { 10'000 };
// What a notice or the tray item shows of a text from the manifest or the package.
inline constexpr std::size_t kNoticeTextChars = 200;
inline constexpr std::size_t kItemVersionChars = 40;
inline constexpr char kMarkerFileName[] = "update-tried.txt";
// Beside the marker: the version whose install failed, which the automatic checks no longer offer,
// and what happened to it.
inline constexpr char kFailedFileName[] = "update-failed.txt";
inline constexpr char kCheckItemText[] = "Check for updates";
// The person's own check when the program's folder is not one an update may replace.
inline constexpr char kNotOwnFolderTitle[] = "Quillmont was not updated";
inline constexpr char kNotOwnFolderBody[] = "Its folder does not say which files are Quillmont's, so an update cannot tell what to replace. Nothing was changed.";

// Thread body: a check at once that installs what it finds, then one every six hours that keeps
// what it finds for the next start, until Updates::stop().
// Both hold a share of `Updates`, so they may outlive the App that started them.
void update_loop(std::shared_ptr<Updates> updates);
// Thread body for the tray's "Check for updates": a manual check that installs at once.
void update_now(std::shared_ptr<Updates> updates);
// One check: see the .cpp for what it decides.
void check_updates(Updates& updates, bool install_now, bool manual);

// "update-tried.txt" in the application's data folder, the folder created first.
std::optional<std::filesystem::path> update_marker_path(std::filesystem::path const& data_folder);

// The restart into a newly installed version. The update's thread asks for it; the program's
// start runs it once the App has ended (its browser closed and its profile free, its threads
// joined), since a browser still running would keep its profile from the new version.
class RestartRequest {
public:
    struct Target {
        std::filesystem::path executable;
        std::vector<std::string> args;  // the program's path first
    };

    // The program's start, while its App runs: how to end the App. `end_app` must be callable
    // from any thread until detach() returns.
    void attach(std::function<void()> end_app);
    // The program's start, before its App goes: later requests are refused.
    void detach();
    // Any thread: keeps the target and ends the App. False, keeping nothing, once detached.
    bool request(Target target);
    // The target asked for, if any.
    std::optional<Target> target() const;

private:
    mutable std::mutex m_mutex;
    std::function<void()> m_end_app;
    std::optional<Target> m_target;
};

// Everything the program's updater is fixed with.
struct UpdaterSettings {
    platform::UpdateSource source;
    std::filesystem::path install_folder;  // the folder of the running executable
    std::string executable_name;
    std::vector<std::string> args;         // the process's arguments, the program's path first
    std::filesystem::path data_folder;
    // Asks for the new executable to be started with the same arguments once the App has ended,
    // and ends the App; the reason when it cannot.
    std::function<std::expected<void, std::string>(std::filesystem::path const& executable, std::vector<std::string> const& args)>
        restart;
};

// Every hook but `toast`, which belongs to the program's notices.
UpdateHooks program_update_hooks(UpdaterSettings settings);

// What the updater trusts and reaches in place of the build's release key, the build's version
// and the network; the endpoint stays the build's. Only the self-update test's program gives one.
struct UpdateTrust {
    std::string release_public_key;  // as QM_RELEASE_PUBLIC_KEY holds it: base64 of the key file
    std::string running_version;
    platform::HttpsRouting routing;
};

// The updater plugin's start: the updater as this build fixes it, from the plugin's settings
// (exactly one endpoint and the release key in base64), the release key and version of `trust`
// when given, the running executable's folder as the install folder, and `restart_args` (the
// App's arguments when empty) for the restart into a new version, which goes through `restart`.
[[nodiscard]] std::expected<void, std::string> start_updater(platform::App& app, platform::Json const& settings,
    std::optional<UpdateTrust> const& trust, std::vector<std::string> const& restart_args,
    std::shared_ptr<RestartRequest> const& restart);

// Registers self-update's state with its links. Before the App starts.
Updates& manage_updates(platform::App& app, UpdatesLinks links);

// The setup hook, once the tray holds its "Check for updates" item: keeps the item, takes the
// hooks of the updater the plugin started (none without it, and a check then finds nothing) and
// the notices' shower of the links, and starts the update loop on a thread of its own, which ends
// with the App.
void start_updates(platform::App& app, platform::MenuItemHandle item);

}  // namespace quillmont::updates
