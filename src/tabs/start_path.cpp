#include "tabs/start_path.h"

namespace quillmont {

void remember_start_path(StartPath& start_path, std::string const& label, std::string const& target)
{
    std::lock_guard lock(start_path.mutex);
    start_path.targets[label] = target;
}

void forget_start_path(StartPath& start_path, std::string const& label)
{
    std::lock_guard lock(start_path.mutex);
    start_path.targets.erase(label);
}

std::optional<std::string> start_path_target(StartPath& start_path, std::string const& label)
{
    std::lock_guard lock(start_path.mutex);
    auto it = start_path.targets.find(label);
    if (it == start_path.targets.end())
        return std::nullopt;
    return it->second;
}

}  // namespace quillmont
