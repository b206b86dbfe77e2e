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
    // Tab view label -> the portal path of a deep link that came while the view showed its opening
    // page and that the page has not been given since: a page that asked before the link came may
    // already be on its way to its older target, so the link waits for the portal's page it goes to.
    std::map<std::string, std::string> waiting_links;
};

// The target of the view's opening page (a link waiting for the view no longer waits).
void remember_start_path(StartPath& start_path, std::string const& label, std::string const& target);
// A deep link's path as the target of the view's opening page, which also waits for the portal's
// page the view goes to next, until the opening page is given it.
void remember_start_link(StartPath& start_path, std::string const& label, std::string const& path);
void forget_start_path(StartPath& start_path, std::string const& label);
std::optional<std::string> start_path_target(StartPath& start_path, std::string const& label);
// The target as the opening page is given it: the link waiting for the view, if any, goes with it.
std::optional<std::string> give_start_path(StartPath& start_path, std::string const& label);
// The deep link waiting for the view, taken: none once the opening page was given it.
std::optional<std::string> take_waiting_link(StartPath& start_path, std::string const& label);

}  // namespace quillmont
