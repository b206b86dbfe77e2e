// What a kit job needs of the program, copied out of the App before the job's thread starts, so
// that the job may outlive the App that started it.
#pragma once

#include "kit/files.h"
#include "kit/kit.h"
#include "platform/app/clock.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace quillmont::kit {

struct KitJobContext {
    std::shared_ptr<Kit> kit;
    // The App's clock, shared so that a job may outlive the App: ages, stamps and the check's waits.
    std::shared_ptr<platform::Clock const> clock;
    std::string identifier;                           // the application's, for the kit's folders
    std::expected<std::string, std::string> release;  // the release key text, or why there is none
    // Deletes a folder or file with everything in it; the program's is std::filesystem::remove_all.
    std::function<void(std::filesystem::path const&, std::error_code&)> remove_all;
};

// The opening of every job that changes the kit: the job lock (kBusyText while another job
// holds it), then the person's kit folders.
[[nodiscard]] std::expected<KitPaths, std::string> begin_kit_job(KitJobLock const& lock, KitJobContext const& context);

}  // namespace quillmont::kit
