// The kit's background check: while the program runs, it looks for a newer release of an
// installed kit now and then, installs it, and refreshes the kit's documentation. It reports only
// through the kit's log and kit.json.
#pragma once

#include "kit/job_context.h"

#include <chrono>
#include <functional>

namespace quillmont::kit {

inline constexpr std::chrono::seconds kBackgroundFirstDelay { 120 };
inline constexpr std::chrono::seconds kBackgroundPeriod { 21'600 };

// One cycle; skipped without a word while another kit job runs or when no kit is installed.
void kit_background_pass(KitJobContext const& context);
// Thread body: the first cycle (`pass`) after kBackgroundFirstDelay, then one every `period`
// counted from a cycle's end, until the kit's stop. A cycle that throws is logged and the check
// goes on: the next cycle starts afresh.
void kit_background_check(KitJobContext context, std::chrono::seconds period,
    std::function<void(KitJobContext const&)> const& pass = kit_background_pass);

}  // namespace quillmont::kit
