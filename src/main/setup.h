// The setup hook: builds what the person sees once the loop runs.
#pragma once

#include "platform/app/app.h"

namespace quillmont {

[[nodiscard]] std::expected<void, std::string> setup_app(platform::App& app);

}  // namespace quillmont
