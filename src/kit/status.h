// The kit's status report: what is installed, when it was last checked, the connection the
// program made, the Python found and the computer's name, and whether a job is running. It reads
// the files without the job lock, so it answers while another job runs.
#pragma once

#include "kit/job_context.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::kit {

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

[[nodiscard]] std::expected<KitStatus, std::string> build_kit_status(KitJobContext const& context);
// The report as a command answers it: its JSON, or the text of why it could not be made.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> kit_status_answer(KitJobContext const& context);

}  // namespace quillmont::kit
