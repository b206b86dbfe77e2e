// The engine behind every web view: one headless Chromium driven over the DevTools pipe.
#pragma once

#include "platform/engine/engine.h"

#include <memory>

namespace quillmont::platform {

std::unique_ptr<WebViewEngine> make_chromium_engine();

}  // namespace quillmont::platform
