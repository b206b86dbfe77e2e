#include "platform/desktop/open_external.h"

#include "platform/process/process.h"

namespace quillmont::platform {

std::expected<void, std::string> open_external(std::string const& address)
{
    if (address.empty() || address.front() == '-')
        return std::unexpected(std::string("not an address"));  // the text may be a secret: it stays out
    // No time limit: the opener may become the person's browser and stay.
    return start_unattended({ "xdg-open", address });
}

}  // namespace quillmont::platform
