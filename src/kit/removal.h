// Removing the kit: Claude Code's kit files when the kit is the program's, the kit folders,
// kit.json, and the program's members of vry.json. What cannot be deleted stays listed, so
// pressing Remove again takes it up where this run stopped.
#pragma once

#include "kit/job_context.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quillmont::kit {

inline constexpr char kLeftOversText[] =
    "Most of the kit was removed, but some files are in use. Close Claude Code and press Remove again.";

// The dropped connection (DroppedKey), or the person's text.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> remove_kit(KitJobContext const& context);

}  // namespace quillmont::kit
