// Self-update's state and threads: the tray's update item, the downloaded update waiting for a
// restart, and the busy lock that keeps checks one at a time.
#pragma once

#include "platform/app/app.h"
#include "platform/desktop/tray.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmont::updates {

struct PendingUpdate {
    std::string package;
    std::string version;
    platform::Json record;
};

struct Updates {
    platform::MenuItemHandle item;  // the tray's "update" item
    std::mutex pending_mutex;
    std::optional<PendingUpdate> pending;
    std::mutex busy;  // held by a running check for its whole run
};

inline constexpr std::chrono::seconds kUpdatePeriod { 21'600 };

// Thread body: a check at once that installs what it finds, then one every six hours that keeps
// what it finds for the next start.
// Both hold a share of `Updates`, so they may outlive the App that started them.
void update_loop(std::shared_ptr<Updates> updates);
// Thread body for the tray's "Check for updates": a manual check that installs at once.
void update_now(std::shared_ptr<Updates> updates);
// One check. The updater's work is not built in this program yet: the check takes the busy lock
// and ends.
void check_updates(Updates& updates, bool install_now, bool manual);

}  // namespace quillmont::updates
