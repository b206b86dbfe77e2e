// The opening page (index.html) that a restored tab view shows first: it loads the tab's address
// once that address's site answers a probe.
#pragma once

#include "shared/address_rules.h"

#include <string>
#include <string_view>

namespace quillmont::tabs {

using quillmont::shared::kOpeningPagePath;

// The general policy with any http and https origin added to connect-src. The probe must reach
// the site of a restored web-site tab, whichever it is; only this page gets the wider rule, and
// its only script is the program's own, which reads nothing back (the probe is a no-cors GET).
std::string opening_page_policy(std::string_view general_policy);

}  // namespace quillmont::tabs
