// The kit's background check: first two minutes after start, then every `period`.
#pragma once

#include <chrono>
#include <memory>

namespace quillmont::kit {

inline constexpr std::chrono::seconds kBackgroundFirstDelay { 120 };
inline constexpr std::chrono::seconds kBackgroundPeriod { 21'600 };

struct Kit;

// Thread body; runs for the life of the process. Holds a share of `Kit`, so it may outlive the
// App that started it.
void kit_background_check(std::shared_ptr<Kit> kit, std::chrono::seconds period);
// One look at the kit. Installing and updating the kit is not built in this program yet: the
// look takes the kit's busy lock and ends.
void kit_background_pass(Kit& kit);

}  // namespace quillmont::kit
