/*
 * Runs on a thread forever: a first pause, then one pass per period, where each pass only tries
 * the kit's busy lock and lets it go.
 */
#include "kit/background.h"

#include "kit/kit.h"

#include <mutex>
#include <thread>

namespace quillmont::kit {

void kit_background_pass(Kit& kit)
{
    std::unique_lock busy(kit.busy, std::try_to_lock);
    if (!busy.owns_lock())
        return;
}

void kit_background_check(std::shared_ptr<Kit> kit, std::chrono::seconds period)
{
    std::this_thread::sleep_for(kBackgroundFirstDelay);
    for (;;) {
        kit_background_pass(*kit);
        std::this_thread::sleep_for(period);
    }
}

}  // namespace quillmont::kit
