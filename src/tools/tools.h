// The capture state: screenshot pieces, the recording in progress, pending hand-overs.
#pragma once

#include <mutex>
#include <optional>

namespace quillmont::tools {

struct Tools {
    std::mutex mutex;
    // When the running page recording began, in milliseconds since the Unix epoch; none while
    // nothing records.
    std::optional<double> recording_started;
};

}  // namespace quillmont::tools
