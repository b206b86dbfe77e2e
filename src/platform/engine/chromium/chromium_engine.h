// The engine behind every web view: one headless Chromium driven over the DevTools pipe.
//
// Threads. One reader thread per browser receives every answer and event and does all of the
// engine's bookkeeping; it calls the EngineHost there and never waits on the UI or the browser.
// Operations send and return; only start(), stop(), devtools_call() and capture_png() wait.
// A devtools event handler runs on the reader thread and must not call devtools_call().
#pragma once

#include "platform/engine/engine.h"

#include <memory>
#include <optional>

namespace quillmont::platform {

// The browser program the engine starts.
inline constexpr char kChromiumProgram[] = "/usr/lib/chromium/chromium";

std::unique_ptr<WebViewEngine> make_chromium_engine();

// Tests: the browser's process id (also its process group), while it runs.
std::optional<int> browser_process_id_for_testing(WebViewEngine& engine);

}  // namespace quillmont::platform
