// Ends the process on a broken internal rule: one line on stderr, then abort without unwinding.
#pragma once

#include <string_view>

namespace quillmont::platform {

[[noreturn]] void fatal(std::string_view message);

}  // namespace quillmont::platform
