// The engine behind every web view: one headless Chromium driven over the DevTools pipe.
//
// Threads. One reader thread per browser receives every answer and event and does all of the
// engine's bookkeeping; it calls the EngineHost there and never waits on the UI or the browser.
// Operations send and return; only start(), stop(), devtools_call() and capture_png() wait.
// A devtools event handler runs on the reader thread and must not call devtools_call().
#pragma once

#include "platform/engine/engine.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace quillmont::platform {

// The browser program the engine starts.
inline constexpr char kChromiumProgram[] = "/usr/lib/chromium/chromium";

std::unique_ptr<WebViewEngine> make_chromium_engine();

// Tests and fuzzing: the engine on a browser the caller plays over the DevTools pipe. start()
// starts no process and sends no handshake; the engine reads `read_fd` and writes `write_fd`, and
// closes both.
std::unique_ptr<WebViewEngine> make_chromium_engine_on_pipe_for_testing(int read_fd, int write_fd);

// Tests: the browser's process id (also its process group), while it runs.
std::optional<int> browser_process_id_for_testing(WebViewEngine& engine);
// Tests: how many command calls of a megabyte or more have reached the program over the pipe.
std::size_t large_calls_received_for_testing(WebViewEngine& engine);

}  // namespace quillmont::platform
