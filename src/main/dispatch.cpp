#include "main/dispatch.h"

namespace quillmont {

bool dispatch_command(platform::App&, platform::CommandCall)
{
    return false;
}

}  // namespace quillmont
