#include "kit/jobs.h"

#include "kit/install.h"
#include "kit/python.h"
#include "platform/files/file_names.h"
#include "platform/desktop/computer_name.h"
#include "platform/files/known_folders.h"

namespace quillmont::kit {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

template<typename T>
ordered_json or_null(std::optional<T> const& value)
{
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

bool exists_no_follow(fs::path const& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::optional<FoundPython> python_for_status(Kit& kit, platform::Clock const& clock)
{
    std::lock_guard lock(kit.python_mutex);
    auto const now = clock.now();
    if (!kit.python_probed_at || now - *kit.python_probed_at >= kPythonProbeAge) {
        kit.python = find_python();
        kit.python_probed_at = now;
    }
    return kit.python;
}

void remember_python(Kit& kit, platform::Clock const& clock, FoundPython const& python)
{
    std::lock_guard lock(kit.python_mutex);
    kit.python = python;
    kit.python_probed_at = clock.now();
}

std::expected<ordered_json, std::string> status_answer(KitJobContext const& context)
{
    auto status = build_kit_status(context);
    if (!status)
        return std::unexpected(status.error());
    return kit_status_json(*status);
}

// A folder text as removal compares it: "\" for "/", no trailing separators, lower case.
std::string folder_key(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return platform::unicode_lower(out);
}

bool names_program_kit(std::string const& vry_home, fs::path const& kit)
{
    if (folder_key(vry_home) == folder_key(kit.string()))
        return true;
    std::error_code first, second;
    auto const a = fs::canonical(vry_home, first);
    auto const b = fs::canonical(kit, second);
    return !first && !second && a == b;
}

void delete_all(KitJobContext const& context, fs::path const& path, std::error_code& error)
{
    if (context.remove_all)
        context.remove_all(path, error);
    else
        fs::remove_all(path, error);
}

}  // namespace

ordered_json kit_status_json(KitStatus const& status)
{
    ordered_json out = ordered_json::object();
    out["installed"] = status.installed;
    out["commit"] = or_null(status.commit);
    out["commitDate"] = or_null(status.commit_date);
    out["installedAt"] = or_null(status.installed_at);
    out["docsRefreshedAt"] = or_null(status.docs_refreshed_at);
    out["checkedAt"] = or_null(status.checked_at);
    out["lastError"] = or_null(status.last_error);
    if (status.connected) {
        ordered_json connection = ordered_json::object();
        connection["workspace"] = status.connected->workspace;
        connection["companyId"] = status.connected->company_id;
        connection["keyId"] = status.connected->key_id;
        connection["connectedAt"] = status.connected->connected_at;
        out["connected"] = std::move(connection);
    } else {
        out["connected"] = nullptr;
    }
    out["pythonVersion"] = or_null(status.python_version);
    out["computerName"] = status.computer_name;
    out["busy"] = status.busy;
    return out;
}

std::string computer_name_from(std::optional<std::string_view> variable)
{
    std::string kept;
    for (char c : variable.value_or("")) {
        bool const fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '_'
                          || c == '-';
        if (fits && kept.size() < 60)
            kept += c;
    }
    auto const first = kept.find_first_not_of(' ');
    if (first == std::string::npos)
        return "this computer";
    return kept.substr(first, kept.find_last_not_of(' ') - first + 1);
}

std::string computer_name()
{
    auto const name = platform::computer_name();
    return computer_name_from(name ? std::optional<std::string_view>(*name) : std::nullopt);
}

std::optional<Connection> read_connection(std::optional<std::string> const& settings_text)
{
    if (!settings_text)
        return std::nullopt;
    auto const settings = claude_settings_read(*settings_text);
    if (!settings)
        return std::nullopt;
    auto const marker = marker_read(*settings);
    if (!marker || !api_key_matches(*settings, *marker))
        return std::nullopt;
    return Connection { marker->workspace, marker->company_id, marker->key_id, marker->connected_at };
}

std::expected<KitStatus, std::string> build_kit_status(KitJobContext const& context)
{
    auto const paths = kit_paths_for(context.identifier);
    if (!paths)
        return std::unexpected(paths.error());
    auto const state = kit_state_load(paths->state_file);
    KitStatus status;
    status.busy = context.kit->job_running.load();
    status.installed = kit_installed(paths->root);
    if (status.installed) {
        status.commit = state.commit;
        status.commit_date = state.commit_date;
        status.installed_at = state.installed_at;
        status.docs_refreshed_at = state.docs_refreshed_at;
    }
    status.checked_at = state.checked_at;
    status.last_error = state.last_error;
    auto const settings = read_if_present(claude_settings_path(paths->home));
    status.connected = settings ? read_connection(*settings) : std::nullopt;
    if (auto const python = python_for_status(*context.kit, *context.clock))
        status.python_version = python->version;
    status.computer_name = computer_name();
    return status;
}

namespace {

// The opening of every job that changes the kit: the job lock (busy while another job holds it),
// then the person's kit folders.
std::expected<KitPaths, std::string> begin_job(KitJobLock const& lock, KitJobContext const& context)
{
    if (!lock.held())
        return std::unexpected(std::string(kBusyText));
    return kit_paths_for(context.identifier);
}

}  // namespace

std::expected<ordered_json, std::string> install_kit(KitJobContext const& context)
{
    KitJobLock lock(*context.kit);
    auto const paths = begin_job(lock, context);
    if (!paths)
        return std::unexpected(paths.error());
    if (!context.release)
        return std::unexpected(context.release.error());
    auto const python = find_python();
    if (!python)
        return std::unexpected(std::string(kNoPythonText));
    remember_python(*context.kit, *context.clock, *python);
    auto state = kit_state_load(paths->state_file);
    auto const outcome = kit_install_or_update(python->executable, *paths, state, *context.release, true, *context.clock, context.kit->routing);
    if (outcome) {
        refresh_docs(python->executable, *paths, state, *context.clock);
        state.last_error.reset();
    } else {
        state.last_error = outcome.error();
    }
    kit_state_save(paths->state_file, state);
    lock.release();
    if (!outcome)
        return std::unexpected(outcome.error());
    return status_answer(context);
}

std::expected<ordered_json, std::string> install_python_job(KitJobContext const& context)
{
    KitJobLock lock(*context.kit);
    auto const paths = begin_job(lock, context);
    if (!paths)
        return std::unexpected(paths.error());
    auto const python = install_python(paths->log_file, platform::local_data_dir(), *context.clock);
    if (!python)
        return std::unexpected(python.error());
    remember_python(*context.kit, *context.clock, *python);
    lock.release();
    return status_answer(context);
}

std::expected<ordered_json, std::string> connect_kit(KitJobContext const& context, ConnectDetails const& details)
{
    if (!connect_details_valid(details))
        return std::unexpected(std::string(kConnectionRefusedText));
    KitJobLock lock(*context.kit);
    auto const paths = begin_job(lock, context);
    if (!paths)
        return std::unexpected(paths.error());
    auto const file = claude_settings_path(paths->home);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        return std::unexpected(error.message());
    auto const current = read_if_present(file);
    if (!current)
        return std::unexpected(current.error());
    auto const connected = connect_marker(*current, details, unix_now(*context.clock));
    if (!connected)
        return std::unexpected(connected.error());
    if (auto saved = save_atomic(file, connected->text); !saved)
        return std::unexpected(saved.error());
    kit_log_append(paths->log_file, "connected to workspace " + details.company_id + " with key " + details.key_id, *context.clock);
    return dropped_key_json(connected->dropped);
}

std::expected<ordered_json, std::string> remove_kit(KitJobContext const& context)
{
    KitJobLock lock(*context.kit);
    auto const paths = begin_job(lock, context);
    if (!paths)
        return std::unexpected(paths.error());
    auto const claude = paths->home / ".claude";
    auto const file = claude_settings_path(paths->home);
    fs::path const kit = paths->root / "kit";

    auto const current = read_if_present(file);
    if (!current)
        return std::unexpected(current.error());
    std::optional<ClaudeSettings> settings;
    if (*current) {
        auto read = claude_settings_read(**current);
        if (!read)
            return std::unexpected(read.error());
        settings = std::move(*read);
    }
    auto const marker = settings ? marker_read(*settings) : std::nullopt;
    bool owns = false;
    if (settings)
        if (auto const vry_home = settings->find("vry_home"); vry_home != settings->end() && vry_home->is_string())
            owns = names_program_kit(vry_home->get<std::string>(), kit);

    // The files go first and the settings file last: what could not be deleted stays listed in
    // it, so pressing Remove again finds it, and the connection stays recorded until nothing is
    // left, so a later removal still reports the key to retire.
    std::vector<std::string> left;
    std::vector<std::string> skills_left, commands_left;
    if (owns) {
        for (auto const& name : kit_name_list(*settings, "installed_skills")) {
            std::error_code error;
            auto const folder = claude / "skills" / name;
            if (fs::is_directory(fs::symlink_status(folder, error)))
                delete_all(context, folder, error);
            if (error && exists_no_follow(folder)) {
                left.push_back("skill " + name);
                skills_left.push_back(name);
            }
        }
        for (auto const& name : kit_name_list(*settings, "installed_commands")) {
            std::error_code error;
            auto const command = claude / "commands" / (name + ".md");
            if (fs::is_regular_file(fs::symlink_status(command, error)))
                delete_all(context, command, error);
            if (error && exists_no_follow(command)) {
                left.push_back("command " + name);
                commands_left.push_back(name);
            }
        }
        std::error_code ignored;
        fs::remove(claude / "vry-run.py", ignored);
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(claude / "vry-docs", error))) {
            delete_all(context, claude / "vry-docs", error);
            if (error)
                left.push_back("vry-docs");
        }
    }
    for (char const* name : { "kit", "kit.new", "kit.old", "kit.failed" }) {
        auto const folder = paths->root / name;
        if (!exists_no_follow(folder))
            continue;
        std::error_code error;
        delete_all(context, folder, error);
        if (error)
            left.push_back(folder.string());
    }
    std::error_code ignored;
    fs::remove(paths->state_file, ignored);

    if (settings) {
        auto updated = *settings;
        if (left.empty()) {
            if (marker && api_key_matches(updated, *marker))
                updated.erase("api_key");
            updated.erase("quillmont_app");
            if (owns)
                for (char const* member : { "vry_home", "installed_skills", "installed_commands", "with_extras", "extra_skills" })
                    updated.erase(member);
        } else if (owns) {
            updated["installed_skills"] = skills_left;
            updated["installed_commands"] = commands_left;
        }
        if (updated.empty()) {
            std::error_code error;
            fs::remove(file, error);
            if (error)
                return std::unexpected(error.message());
        } else if (updated != *settings) {
            if (auto saved = save_atomic(file, claude_settings_text(updated)); !saved)
                return std::unexpected(saved.error());
        }
    }

    std::string joined;
    for (auto const& item : left)
        joined += (joined.empty() ? "" : ", ") + item;
    kit_log_append(paths->log_file, "kit removed" + (left.empty() ? std::string() : ", left: " + joined), *context.clock);
    lock.release();
    if (!left.empty())
        return std::unexpected(std::string(kLeftOversText));
    DroppedKey dropped;
    if (marker)
        dropped = DroppedKey { marker->key_id, marker->company_id };
    return dropped_key_json(dropped);
}

void kit_background_pass(KitJobContext const& context)
{
    KitJobLock lock(*context.kit);
    if (!lock.held())
        return;
    auto const paths = kit_paths_for(context.identifier);
    if (!paths || !kit_installed(paths->root))
        return;
    auto const log = [&](std::string const& line) { kit_log_append(paths->log_file, line, *context.clock); };
    auto const python = find_python();
    if (!python) {
        log("background check: Python not found");
        return;
    }
    if (!context.release) {
        log("background check: " + context.release.error());
        return;
    }
    auto state = kit_state_load(paths->state_file);
    auto const outcome = kit_install_or_update(python->executable, *paths, state, *context.release, false, *context.clock, context.kit->routing);
    if (outcome) {
        state.last_error.reset();
        if (*outcome)
            log("background check: kit updated");
    } else {
        log("background check: " + outcome.error());
        state.last_error = outcome.error();
    }
    refresh_docs(python->executable, *paths, state, *context.clock);
    kit_state_save(paths->state_file, state);
}

void kit_background_check(KitJobContext context, std::chrono::seconds period, std::function<void(KitJobContext const&)> const& pass)
{
    auto& stop = context.kit->stop;
    if (!stop.wait(*context.clock, kBackgroundFirstDelay))
        return;
    do {
        platform::run_caught("the kit's background check", [&] { pass(context); });
    } while (stop.wait(*context.clock, period));
}

}  // namespace quillmont::kit
