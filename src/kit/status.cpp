/*
 * Builds the kit's status report and turns it into the JSON a command answers with.
 * build_kit_status gathers the kit.json state, whether the kit folder is installed, the connection
 * in vry.json (only while its key still matches the marker), a cached Python probe and the cleaned
 * computer name. kit_status_json then maps each field to a camelCase member, writing absent values
 * as null. The Python probe result lives on the shared Kit object under its mutex and is redone
 * only once it is kPythonProbeAge old.
 */
#include "kit/status.h"

#include "kit/connection.h"
#include "kit/python.h"
#include "platform/ascii.h"
#include "platform/desktop/computer_name.h"

namespace quillmont::kit {

using nlohmann::ordered_json;

namespace {

// An empty optional becomes JSON null, so every member appears in the answer whatever the state.
template<typename T>
ordered_json or_null(std::optional<T> const& value)
{
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

std::optional<FoundPython> python_for_status(Kit& kit, platform::Clock const& clock)
{
    std::lock_guard lock(kit.python_mutex);
    auto const now = clock.now();
    // The first call, or one made when the last probe is at least kPythonProbeAge old, probes
    // again; otherwise the cached result is returned, a cached "none found" included. Holding the
    // mutex keeps two status calls from probing at once or reading while the other writes.
    if (!kit.python_probed_at || now - *kit.python_probed_at >= kPythonProbeAge) {
        kit.python = find_python();
        kit.python_probed_at = now;
    }
    return kit.python;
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
        bool const fits = platform::is_ascii_alphanumeric(c) || c == ' ' || c == '.' || c == '_' || c == '-';
        // Characters outside the set are dropped, not replaced, and the limit counts only kept
        // characters, so a long name is cut after its 60th fitting one. For example, "  My PC!  "
        // keeps "  My PC  " and is trimmed to "My PC".
        if (fits && kept.size() < 60)
            kept += c;
    }
    auto const first = kept.find_first_not_of(' ');
    // No variable, an empty one, or one with only blanks or unsupported characters gives the
    // fallback text.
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
    // A marker whose key no longer matches the api_key in vry.json is not reported as a
    // connection.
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
    // Read from the atomic flag without the job lock, so a job may start or end right after.
    status.busy = context.kit->job_running.load();
    status.installed = kit_installed(paths->root);
    // Commit and timestamps are shown only while the kit is installed; checked_at and last_error
    // are reported either way, so a failed install still shows its error.
    if (status.installed) {
        status.commit = state.commit;
        status.commit_date = state.commit_date;
        status.installed_at = state.installed_at;
        status.docs_refreshed_at = state.docs_refreshed_at;
    }
    status.checked_at = state.checked_at;
    status.last_error = state.last_error;
    auto const settings = read_if_present(claude_settings_path(paths->home));
    // A vry.json that cannot be read leaves connected empty, the same as a missing file, instead
    // of failing the whole report.
    status.connected = settings ? read_connection(*settings) : std::nullopt;
    if (auto const python = python_for_status(*context.kit, *context.clock))
        status.python_version = python->version;
    status.computer_name = computer_name();
    return status;
}

std::expected<ordered_json, std::string> kit_status_answer(KitJobContext const& context)
{
    auto status = build_kit_status(context);
    if (!status)
        return std::unexpected(status.error());
    return kit_status_json(*status);
}

}  // namespace quillmont::kit
