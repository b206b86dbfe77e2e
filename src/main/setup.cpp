#include "main/setup.h"

namespace quillmont {

std::expected<void, std::string> setup_app(platform::App&)
{
    return {};
}

}  // namespace quillmont
