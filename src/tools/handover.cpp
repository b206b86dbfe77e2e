#include "tools/handover.h"

namespace quillmont::tools {

std::expected<void, std::string> send_capture_to_portal(platform::App&, std::string, std::string, std::string, std::string)
{
    return std::unexpected(std::string("Saving to Files is not available yet."));
}

}  // namespace quillmont::tools
