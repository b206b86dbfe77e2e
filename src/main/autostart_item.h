// The tray's "Start with Windows" check item, kept to set its check mark after a toggle.
#pragma once

#include "platform/desktop/tray.h"

namespace quillmont {

struct AutostartItem {
    platform::MenuItemHandle item;
};

}  // namespace quillmont
