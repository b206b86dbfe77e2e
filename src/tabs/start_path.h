// For each tab view, the target its opening page is to open next: a portal path ("/crm") or an
// absolute web address. The opening page asks for it with `start_path`.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillmont {

struct StartPath {
    std::mutex mutex;
    std::map<std::string, std::string> targets;  // tab view label -> target
};


void remember_start_path(StartPath& start_path, std::string const& label, std::string const& target);
void forget_start_path(StartPath& start_path, std::string const& label);
std::optional<std::string> start_path_target(StartPath& start_path, std::string const& label);

}  // namespace quillmont
