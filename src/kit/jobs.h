// The kit's jobs: the status report, install, Python, connecting an API key, removal, and the
// background check's cycle. Each job runs on a plain thread of its own and reaches the program
// only through KitJobContext, so it may outlive the App that started it.
#pragma once

#include "kit/connection.h"
#include "kit/files.h"
#include "kit/kit.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmont::kit {

inline constexpr char kLeftOversText[] =
    "Most of the kit was removed, but some files are in use. Close Claude Code and press Remove again.";

// What a job needs of the program, copied out of the App before the job's thread starts.
struct KitJobContext {
    std::shared_ptr<Kit> kit;
    // The App's clock, shared so that a job may outlive the App: ages, stamps and the check's waits.
    std::shared_ptr<platform::Clock const> clock;
    std::string identifier;                           // the application's, for the kit's folders
    std::expected<std::string, std::string> release;  // the release key text, or why there is none
    // Deletes a folder or file with everything in it; the program's is std::filesystem::remove_all.
    std::function<void(std::filesystem::path const&, std::error_code&)> remove_all;
};

struct Connection {
    std::string workspace;
    std::string company_id;
    std::string key_id;
    std::uint64_t connected_at = 0;
};

struct KitStatus {
    bool installed = false;
    std::optional<std::string> commit;
    std::optional<std::string> commit_date;
    std::optional<std::uint64_t> installed_at;
    std::optional<std::uint64_t> docs_refreshed_at;
    std::optional<std::uint64_t> checked_at;
    std::optional<std::string> last_error;
    std::optional<Connection> connected;
    std::optional<std::string> python_version;
    std::string computer_name;
    bool busy = false;
};

// Compact JSON, members in the order of the struct.
nlohmann::ordered_json kit_status_json(KitStatus const& status);

// The computer's name cleaned for display: ASCII letters, digits, blank, ".", "_"
// and "-", at most 60 of them, blanks trimmed; "this computer" when nothing is left.
std::string computer_name_from(std::optional<std::string_view> variable);
std::string computer_name();

// The connection the program made, when vry.json still holds its key.
std::optional<Connection> read_connection(std::optional<std::string> const& settings_text);

// The jobs. Each answers its JSON or the person's text.
[[nodiscard]] std::expected<KitStatus, std::string> build_kit_status(KitJobContext const& context);
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> install_kit(KitJobContext const& context);
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> install_python_job(KitJobContext const& context);
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> connect_kit(KitJobContext const& context, ConnectDetails const& details);
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> remove_kit(KitJobContext const& context);

// One cycle of the background check; reports only through the kit's log and kit.json.
void kit_background_pass(KitJobContext const& context);
// Thread body: the first cycle (`pass`) after kBackgroundFirstDelay, then one every `period`
// counted from a cycle's end, until the kit's stop. A cycle that throws is logged and the check
// goes on: the next cycle starts afresh.
void kit_background_check(KitJobContext context, std::chrono::seconds period,
    std::function<void(KitJobContext const&)> const& pass = kit_background_pass);

inline constexpr std::chrono::seconds kBackgroundFirstDelay { 120 };
inline constexpr std::chrono::seconds kBackgroundPeriod { 21'600 };

}  // namespace quillmont::kit
