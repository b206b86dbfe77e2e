// libFuzzer target for the zip reader: the input is the archive. The plan is checked against
// its own rules, and an archive that plans is unpacked into a scratch folder (small limits keep
// each run short), which must then hold no more than the plan promised.
#include "platform/files/zip_read.h"

#include "fault.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

using namespace quillmont::platform;

constexpr ZipLimits kLimits { .max_name_bytes = 400, .max_files = 64, .max_total_bytes = 1 << 20 };

using quillmont::fuzz::fault;

// One folder per process, removed when libFuzzer ends the run.
struct Scratch {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("qm-fuzz-zip-" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(path); }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::filesystem::path const& scratch()
{
    static Scratch const folder;
    return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const archive(reinterpret_cast<char const*>(data), size);
    auto const plan = zip_plan(archive, kLimits);
    if (!plan) {
        (void)zip_failure_text(plan.error());
        return 0;
    }
    if (plan->files.empty() || plan->files.size() > kLimits.max_files || plan->declared_total > kLimits.max_total_bytes)
        fault("a plan outside its limits");
    for (auto const& file : plan->files) {
        if (file.components.empty())
            fault("a planned file without a name");
        for (auto const& component : file.components) {
            if (component.empty() || component == "." || component == ".." || component.find('/') != std::string::npos)
                fault("an unsafe component was planned");
        }
    }

    auto const target = scratch() / "t";
    auto const unpacked = zip_read(archive, target, kLimits);
    if (unpacked) {
        if (unpacked->files != plan->files.size() || unpacked->bytes > plan->declared_total)
            fault("unpacked more than planned");
        std::uintmax_t on_disk = 0;
        for (auto const& entry : std::filesystem::recursive_directory_iterator(target)) {
            if (entry.is_symlink())
                fault("a link was written");
            if (entry.is_regular_file())
                on_disk += entry.file_size();
        }
        if (on_disk > unpacked->bytes)
            fault("more bytes on disk than written");
    }
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
    return 0;
}
