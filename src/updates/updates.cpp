#include "updates/updates.h"

#include "build_settings.h"
#include "platform/app/clock.h"
#include "platform/ascii.h"
#include "platform/crypto/base64.h"
#include "platform/files/known_folders.h"
#include "platform/files/read_whole.h"
#include "platform/files/save_whole.h"
#include "platform/log.h"
#include "shared/address_rules.h"
#include "shared/identity.h"

namespace quillmont::updates {

namespace {

std::optional<std::string> read_marker(std::optional<std::filesystem::path> const& path)
{
    if (!path)
        return std::nullopt;
    auto text = platform::read_whole(*path);
    if (!text || !*text)
        return std::nullopt;
    return std::move(**text);
}

// Without a line end: the file names the version last started to install.
bool write_marker(std::optional<std::filesystem::path> const& path, std::string const& version)
{
    if (!path)
        return false;
    return platform::write_file_whole(*path, version).has_value();
}

// The body may carry what the manifest or the package said (a version, a signed comment): it is
// clipped as every text from outside is.
void notify(Updates& updates, std::string const& title, std::string const& body)
{
    if (updates.hooks.toast)
        updates.hooks.toast(title, shared::clip_text(body, kNoticeTextChars));
}

void set_item_text(Updates& updates, std::string const& text)
{
    if (updates.item)
        updates.item->set_text(text);
}

// An update replaces the whole install folder, so one that is not the program's own stays as it
// is; only the person's own check hears why, as for any failed check.
bool refused_folder(Updates& updates, std::string const& version, bool manual)
{
    if (!updates.hooks.install_folder_check)
        return false;
    auto const own = updates.hooks.install_folder_check();
    if (own)
        return false;
    platform::log("the update to " + version + " was not installed: " + own.error());
    set_item_text(updates, kCheckItemText);
    if (manual)
        notify(updates, kNotOwnFolderTitle, kNotOwnFolderBody);
    return true;
}

std::optional<std::filesystem::path> failed_path(std::optional<std::filesystem::path> const& marker)
{
    if (!marker)
        return std::nullopt;
    return marker->parent_path() / kFailedFileName;
}

// How much of what happened to a failed version its note keeps.
constexpr std::size_t kFailedWhatChars = 1000;

// A version whose install failed here, or whose package was refused, fails again (the package
// and the folder are the same), so the automatic checks leave it; the person's own check still
// tries it. The note holds the version on its first line and what happened to it on the second,
// so that a later start can say why it leaves that version: the answer is that text (empty from
// a note that said nothing of it), or none when `version` did not fail.
std::optional<std::string> failed_before(std::optional<std::filesystem::path> const& marker, std::string const& version)
{
    auto const failed = read_marker(failed_path(marker));
    if (!failed)
        return std::nullopt;
    std::string_view const text = *failed;
    auto const end = text.find('\n');
    if (platform::trim_ascii_white(text.substr(0, end)) != version)
        return std::nullopt;
    return end == std::string_view::npos ? std::string() : shared::clip_text(platform::trim_ascii_white(text.substr(end + 1)), kFailedWhatChars);
}

// `what`: what happened, as a later start's log line says it ("its package was refused: ...").
void note_failed(std::optional<std::filesystem::path> const& marker, std::string const& version, std::string const& what)
{
    auto const path = failed_path(marker);
    if (!path || !platform::write_file_whole(*path, version + "\n" + shared::clip_text(what, kFailedWhatChars) + "\n"))
        platform::log("the failed update was not noted; the next start offers " + version + " again");
}

// An install from begin_install to end_install, so that the program's end can wait for it.
class InstallUnderWay {
public:
    explicit InstallUnderWay(Updates& updates) : m_updates(updates), m_began(updates.begin_install()) { }
    ~InstallUnderWay()
    {
        if (m_began)
            m_updates.end_install();
    }
    InstallUnderWay(InstallUnderWay const&) = delete;
    InstallUnderWay& operator=(InstallUnderWay const&) = delete;
    explicit operator bool() const { return m_began; }

private:
    Updates& m_updates;
    bool m_began;
};

// The marker as it stood before an install wrote it, to be put back when the program's end
// stops that install: an install that changed nothing was not tried, and the next start installs
// the version at once instead of offering a restart into it.
struct MarkerBefore {
    std::optional<std::filesystem::path> path;
    std::optional<std::string> text;  // none: there was no marker
};

void put_back(MarkerBefore const& before)
{
    if (!before.path)
        return;
    if (before.text) {
        write_marker(before.path, *before.text);
    } else {
        std::error_code ignored;
        std::filesystem::remove(*before.path, ignored);
    }
}

void install_and_restart(Updates& updates, PendingUpdate const& update, std::optional<std::filesystem::path> const& marker,
    std::optional<MarkerBefore> const& marker_before)
{
    auto const stopped = [&updates] { return updates.stopped(); };
    auto const installed = updates.hooks.install ? updates.hooks.install(update, stopped)
                                                 : std::expected<void, std::string>(std::unexpected(std::string("no installer")));
    if (!installed && updates.stopped()) {
        // The program is ending: whatever stopped the install, it changed nothing.
        if (marker_before)
            put_back(*marker_before);
        platform::log("the update to " + update.version + " was not installed, the program ending first; the next start installs it");
        return;
    }
    if (!installed) {
        platform::log("the update to " + update.version + " was not installed: " + installed.error());
        note_failed(marker, update.version, "its install failed: " + installed.error());
        // Nothing is pending any more: the item must not offer a restart that has nothing behind it.
        set_item_text(updates, kCheckItemText);
        return;
    }
    auto const restarted = updates.hooks.restart ? updates.hooks.restart()
                                                 : std::expected<void, std::string>(std::unexpected(std::string("no restart")));
    if (!restarted)
        platform::log("the update to " + update.version + " is installed and runs from the next start: " + restarted.error());
}

void keep_pending(Updates& updates, PendingUpdate update)
{
    set_item_text(updates, "Restart to update to " + shared::clip_text(update.version, kItemVersionChars));
    {
        std::lock_guard lock(updates.pending_mutex);
        updates.pending = std::move(update);
    }
    notify(updates, "A Quillmont update is ready",
        "It installs the next time Quillmont starts. To update now, right-click the Quillmont icon near the clock and choose Restart to update.");
}

}  // namespace

void RestartRequest::attach(std::function<void()> end_app)
{
    std::lock_guard lock(m_mutex);
    m_end_app = std::move(end_app);
}

void RestartRequest::detach()
{
    std::lock_guard lock(m_mutex);
    m_end_app = nullptr;
}

bool RestartRequest::request(Target target)
{
    // Under the lock, so that detach() cannot return, and the App go, while it is being ended.
    // Ending the App only marks its loop to quit and calls nothing back.
    std::lock_guard lock(m_mutex);
    if (!m_end_app)
        return false;
    m_target = std::move(target);
    m_end_app();
    return true;
}

std::optional<RestartRequest::Target> RestartRequest::target() const
{
    std::lock_guard lock(m_mutex);
    return m_target;
}

void Updates::stop() { m_stop.stop(); }

bool Updates::begin_install()
{
    std::lock_guard lock(m_install_mutex);
    if (m_stop.stopped())
        return false;
    m_installing = true;
    return true;
}

void Updates::end_install()
{
    std::lock_guard lock(m_install_mutex);
    m_installing = false;
    m_install_ended.notify_all();
}

bool Updates::wait_for_install(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_install_mutex);
    return m_install_ended.wait_for(lock, limit, [this] { return !m_installing; });
}

bool Updates::wait(std::chrono::seconds period) { return m_stop.wait(*m_clock, period); }

// The first check after start installs a newer version at once, unless the marker names that
// same version (it was tried and the program still runs the old one): then, as for every check
// of the loop, the update waits for the person. The tray item installs what waits, or checks and
// installs at once.
void check_updates(Updates& updates, bool install_now, bool manual)
{
    std::unique_lock busy(updates.busy, std::try_to_lock);
    if (!busy.owns_lock())
        return;

    std::optional<PendingUpdate> pending;
    {
        std::lock_guard lock(updates.pending_mutex);
        pending.swap(updates.pending);
    }
    // Asked only once the folder is known to be one an update may write into: it makes the data
    // folder.
    auto const marker_path = [&updates] { return updates.hooks.marker_path ? updates.hooks.marker_path() : std::nullopt; };
    if (pending) {
        if (install_now) {
            InstallUnderWay const under_way(updates);
            if (under_way && !refused_folder(updates, pending->version, manual))
                install_and_restart(updates, *pending, marker_path(), std::nullopt);
        } else {
            std::lock_guard lock(updates.pending_mutex);
            updates.pending = std::move(pending);
        }
        return;
    }

    auto found = updates.hooks.find ? updates.hooks.find()
                                    : std::expected<std::optional<platform::UpdateRecord>, std::string>(std::nullopt);
    if (!found) {
        // A failed check is not an up-to-date program: only the person's own check hears of it.
        if (manual)
            notify(updates, "Could not check for updates", found.error());
        return;
    }
    if (!*found) {
        if (manual)
            notify(updates, "Quillmont is up to date", "You have the latest version.");
        return;
    }
    platform::UpdateRecord record = std::move(**found);
    // Before the package is fetched, anything offered or the marker written: an update that can
    // never be installed here is not ready, and a refused folder was not an install that was tried.
    if (refused_folder(updates, record.version, manual))
        return;
    auto const marker = marker_path();
    if (auto const failed = manual ? std::nullopt : failed_before(marker, record.version)) {
        platform::log("the update to " + record.version + " is not offered: "
                      + (failed->empty() ? std::string("it failed at an earlier check") : "at an earlier check " + *failed));
        return;
    }
    auto package = updates.hooks.download
                       ? updates.hooks.download(record)
                       : std::expected<std::string, platform::PackageFailure>(std::unexpected(platform::PackageFailure { "no download" }));
    if (!package) {
        platform::log("the update to " + record.version + " was not downloaded: " + package.error().text);
        // The same package would be fetched, and refused, at every start.
        if (package.error().refused)
            note_failed(marker, record.version, "its package was refused: " + package.error().text);
        if (manual)
            notify(updates, "Could not check for updates", package.error().text);
        return;
    }
    PendingUpdate update { std::move(*package), record.version, std::move(record) };
    if (!install_now) {
        keep_pending(updates, std::move(update));
        return;
    }
    InstallUnderWay const under_way(updates);
    if (!under_way)
        return;  // the program is ending: the next start finds the update again
    MarkerBefore const before { marker, read_marker(marker) };
    if (!manual) {
        if (before.text && platform::trim_ascii_white(*before.text) == update.version) {
            keep_pending(updates, std::move(update));
            return;
        }
        // A marker that cannot be written could not stop the next start from trying again, and
        // again after that: wait for the person instead.
        if (!write_marker(marker, update.version)) {
            keep_pending(updates, std::move(update));
            return;
        }
    } else {
        if (!write_marker(marker, update.version))
            platform::log("the update marker was not written; installing " + update.version + " anyway");
    }
    install_and_restart(updates, update, marker, before);
}

void update_loop(std::shared_ptr<Updates> updates)
{
    if (updates->hooks.remove_leftovers)
        updates->hooks.remove_leftovers();
    check_updates(*updates, /*install_now=*/true, /*manual=*/false);
    while (updates->wait(kUpdatePeriod))
        check_updates(*updates, /*install_now=*/false, /*manual=*/false);
}

void update_now(std::shared_ptr<Updates> updates) { check_updates(*updates, /*install_now=*/true, /*manual=*/true); }

std::optional<std::filesystem::path> update_marker_path(std::filesystem::path const& data_folder)
{
    if (data_folder.empty())
        return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(data_folder, error);
    if (error)
        return std::nullopt;
    return data_folder / kMarkerFileName;
}

UpdateHooks program_update_hooks(UpdaterSettings settings)
{
    auto shared = std::make_shared<UpdaterSettings const>(std::move(settings));
    UpdateHooks hooks;
    hooks.find = [shared] { return platform::find_update(shared->source); };
    hooks.download = [shared](platform::UpdateRecord const& record) { return platform::download_update_package(shared->source, record); };
    hooks.install = [shared](PendingUpdate const& update, std::function<bool()> const& stopped) -> std::expected<void, std::string> {
        if (auto verified = platform::update_verify(shared->source.public_key_file, update.record, update.package); !verified)
            return std::unexpected(verified.error());
        return platform::install_update_package(update.package, shared->install_folder, shared->executable_name,
            shared::version_line(update.version), stopped);
    };
    hooks.restart = [shared] { return shared->restart(shared->install_folder / shared->executable_name, shared->args); };
    hooks.remove_leftovers = [shared] { platform::remove_leftover_update_folders(shared->install_folder); };
    hooks.marker_path = [shared] { return update_marker_path(shared->data_folder); };
    hooks.install_folder_check = [shared] { return platform::check_own_install_folder(shared->install_folder); };
    return hooks;
}

std::expected<void, std::string> start_updater(platform::App& app, platform::Json const& settings,
    std::optional<UpdateTrust> const& trust, std::vector<std::string> const& restart_args,
    std::shared_ptr<RestartRequest> const& restart)
{
    UpdaterSettings updater;
    auto const endpoints = settings.value("endpoints", platform::Json::array());
    if (!endpoints.is_array() || endpoints.size() != 1 || !endpoints[0].is_string())
        return std::unexpected(std::string("the updater needs exactly one endpoint"));
    auto key = platform::base64_decode(trust ? trust->release_public_key : settings.value("pubkey", std::string()));
    if (!key)
        return std::unexpected("the release key is not base64: " + key.error());
    std::string const version = trust ? trust->running_version : std::string(build::kVersion);
    updater.source = {
        .endpoint = endpoints[0].get<std::string>(),
        .public_key_file = std::move(*key),
        .running_version = version,
        .user_agent = "QuillmontWindows/" + version,
        .routing = trust ? trust->routing : platform::HttpsRouting {},
    };
    if (auto executable = platform::running_executable()) {
        updater.install_folder = executable->parent_path();
        updater.executable_name = executable->filename().string();
    }
    updater.args = restart_args.empty() ? app.command_line_args() : restart_args;
    updater.data_folder = platform::app_data_dir(shared::kIdentifier);
    updater.restart = [restart](std::filesystem::path const& executable,
                          std::vector<std::string> const& args) -> std::expected<void, std::string> {
        if (!restart || !restart->request({ executable, args }))
            return std::unexpected(std::string("the program is ending; the new version starts with the next start"));
        return {};
    };
    app.manage_state<UpdaterSettings>(std::move(updater));
    return {};
}

namespace {

// Ends the update loop with the App: the loop's thread holds its own share of the state (and of
// the clock it waits on) and would otherwise go on checking after the App has gone.
struct UpdateLoopStop {
    std::shared_ptr<Updates> updates;
    explicit UpdateLoopStop(std::shared_ptr<Updates> shared) : updates(std::move(shared)) { }
    UpdateLoopStop(UpdateLoopStop const&) = delete;
    UpdateLoopStop& operator=(UpdateLoopStop const&) = delete;
    // The App's state goes last as the program ends, its browser closed: an install that a quit
    // came upon has had that time to stop, and is waited for, so that the program never ends with
    // it halfway (a hidden folder of a half-unpacked package in the install folder for good).
    ~UpdateLoopStop()
    {
        if (!updates)
            return;
        updates->stop();
        if (!updates->wait_for_install(kInstallEndWait))
            platform::log("the program ends while an update is being installed; the next start clears what it leaves");
    }
};

}  // namespace

Updates& manage_updates(platform::App& app, UpdatesLinks links)
{
    auto& updates = app.manage_state<Updates>(app.shared_clock());
    updates.links = std::move(links);
    return updates;
}

void start_updates(platform::App& app, platform::MenuItemHandle item)
{
    auto& updates = app.state_of<Updates>();
    updates.item = std::move(item);
    if (app.state().has<UpdaterSettings>())
        updates.hooks = program_update_hooks(app.state_of<UpdaterSettings>());
    if (updates.links.toast)
        updates.hooks.toast = updates.links.toast(app);
    app.manage_state<UpdateLoopStop>(app.state().shared<Updates>());
    platform::spawn_thread("qm-update-loop", [shared = app.state().shared<Updates>()] { update_loop(shared); });
}

}  // namespace quillmont::updates
