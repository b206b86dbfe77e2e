// Handing a finished file (a picture or a recording) to a signed-in portal page, which alone can
// store it in the portal's Files: the host keeps the bytes under a fresh id, announces them to
// the page, serves them once through `capture_take` and shows what `capture_result` reports.
#pragma once

#include "platform/app/app.h"

#include <expected>
#include <string>

namespace quillmont::tools {

// Announces the file to a portal page and keeps it for taking. Nothing, or an error text for the
// person. Blocks on the UI thread's answers: call it from a plain thread, never the UI thread.
[[nodiscard]] std::expected<void, std::string> send_capture_to_portal(platform::App& app, std::string bytes,
    std::string mime, std::string name, std::string kind);

}  // namespace quillmont::tools
