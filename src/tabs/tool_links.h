// What the capture tools reach of the tab strip: the tools sit below the tabs, so the strip hands
// them these at start (see tools::TabLinks).
#pragma once

#include "tools/tools.h"

namespace quillmont::tabs {

tools::TabLinks tool_links();

}  // namespace quillmont::tabs
