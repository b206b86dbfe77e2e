/*
 * Refuses a kit job with kBusyText unless its lock is held, else gives the identifier's kit
 * folders.
 */
#include "kit/job_context.h"

namespace quillmont::kit {

std::expected<KitPaths, std::string> begin_kit_job(KitJobLock const& lock, KitJobContext const& context)
{
    if (!lock.held())
        return std::unexpected(std::string(kBusyText));
    return kit_paths_for(context.identifier);
}

}  // namespace quillmont::kit
