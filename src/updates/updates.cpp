#include "updates/updates.h"

#include <thread>

namespace quillmont::updates {

void check_updates(Updates& updates, bool, bool)
{
    std::unique_lock busy(updates.busy, std::try_to_lock);
    if (!busy.owns_lock())
        return;
}

void update_loop(std::shared_ptr<Updates> updates)
{
    check_updates(*updates, /*install_now=*/true, /*manual=*/false);
    for (;;) {
        std::this_thread::sleep_for(kUpdatePeriod);
        check_updates(*updates, /*install_now=*/false, /*manual=*/false);
    }
}

void update_now(std::shared_ptr<Updates> updates) { check_updates(*updates, /*install_now=*/true, /*manual=*/true); }

}  // namespace quillmont::updates
