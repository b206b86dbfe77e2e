// Small desktop helpers the stand-ins hand work to (notify-send, xdg-mime): started without a
// shell from an argument vector, never waited on by the caller. Internal to src/platform/desktop.
#pragma once

#include "platform/app/clock.h"
#include "platform/process/process.h"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::platform {

// Starts argv[0] (a full path) with its standard streams on /dev/null and the environment of
// this process with `environment` laid over it. A plain thread reaps the child; one that runs
// longer than `limit` is killed, so a stuck helper never lingers.
[[nodiscard]] std::expected<void, std::string> spawn_helper(std::vector<std::string> const& argv,
    std::map<std::string, std::string> const& environment, Millis limit);

}  // namespace quillmont::platform
