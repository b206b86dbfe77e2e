// A failed file operation, kept apart so that a caller can word its own message around the
// system's.
#pragma once

#include <filesystem>
#include <string>

namespace quillmont::platform {

struct FileFailure {
    std::string step;  // "opening", "reading", "creating", "writing", "renaming over", ...
    std::filesystem::path file;
    std::string system_text;  // the system's own error text
    std::string text() const { return step + " " + file.string() + ": " + system_text; }
};

}  // namespace quillmont::platform
