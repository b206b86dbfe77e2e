// The capture state: screenshot pieces, the recording in progress, pending hand-overs.
#pragma once

#include <mutex>

namespace quillmont::tools {

struct Tools {
    std::mutex mutex;
};

}  // namespace quillmont::tools
