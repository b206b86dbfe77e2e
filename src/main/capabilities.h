// The capability files of capabilities/, compiled into the program at build time.
#pragma once

#include <span>
#include <string_view>

namespace quillmont {

struct CapabilityFile {
    std::string_view name;
    std::string_view text;
};

std::span<CapabilityFile const> capability_files();

}  // namespace quillmont
