// The clickable-numbers state: the run's token and each tab view's registered script.
#pragma once

#include <mutex>

namespace quillmont::numbers {

struct Numbers {
    std::mutex mutex;
};

}  // namespace quillmont::numbers
