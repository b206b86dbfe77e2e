// The name this computer goes by, as the desktop shows it.
#pragma once

#include <optional>
#include <string>

namespace quillmont::platform {

// The environment's COMPUTERNAME when set, else the system's host name; none when neither is known.
std::optional<std::string> computer_name();

}  // namespace quillmont::platform
