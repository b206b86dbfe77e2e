/*
 * Keeps, under StartPath's mutex, the target of each tab view's opening page and any deep link
 * still waiting for that view. remember_start_link writes the same path into both maps.
 * give_start_path, used when the opening page asks, drops the waiting link but keeps the target.
 * take_waiting_link removes the link as it returns it, so a link reaches the view once: either
 * through the opening page or through the next portal page.
 */
#include "tabs/start_path.h"

namespace quillmont {

void remember_start_path(StartPath& start_path, std::string const& label, std::string const& target)
{
    std::lock_guard lock(start_path.mutex);
    start_path.targets[label] = target;
    start_path.waiting_links.erase(label);
}

void remember_start_link(StartPath& start_path, std::string const& label, std::string const& path)
{
    std::lock_guard lock(start_path.mutex);
    start_path.targets[label] = path;
    start_path.waiting_links[label] = path;
}

void forget_start_path(StartPath& start_path, std::string const& label)
{
    std::lock_guard lock(start_path.mutex);
    start_path.targets.erase(label);
    start_path.waiting_links.erase(label);
}

std::optional<std::string> start_path_target(StartPath& start_path, std::string const& label)
{
    std::lock_guard lock(start_path.mutex);
    auto it = start_path.targets.find(label);
    if (it == start_path.targets.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> give_start_path(StartPath& start_path, std::string const& label)
{
    std::lock_guard lock(start_path.mutex);
    // Giving the target to the opening page settles the waiting link, so the next portal page will
    // not click it a second time.
    start_path.waiting_links.erase(label);
    auto it = start_path.targets.find(label);
    if (it == start_path.targets.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> take_waiting_link(StartPath& start_path, std::string const& label)
{
    std::lock_guard lock(start_path.mutex);
    // extract reads and removes in one step under the lock, so two callers can never both get the
    // same link.
    auto node = start_path.waiting_links.extract(label);
    if (!node)
        return std::nullopt;
    return std::move(node.mapped());
}

}  // namespace quillmont
