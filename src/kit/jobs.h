// The kit jobs that install and connect: the kit itself, Python, and an API key for Claude Code.
// Each runs on a plain thread of its own with the kit's job lock and reaches the program only
// through KitJobContext. The status report, removal and the background check have files of
// their own.
#pragma once

#include "kit/connection.h"
#include "kit/job_context.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quillmont::kit {

// Each answers its JSON (the status report, or the dropped connection) or the person's text.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> install_kit(KitJobContext const& context);
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> install_python_job(KitJobContext const& context);
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> connect_kit(KitJobContext const& context, ConnectDetails const& details);

}  // namespace quillmont::kit
