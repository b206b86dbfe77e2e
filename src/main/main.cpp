#include "main/run_app.h"
#include "main/switches.h"
#include "platform/engine/fake/fake_engine.h"
#include "platform/start_trace.h"

#include "build_settings.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// The text after `prefix` when `arg` starts with it.
char const* value_of(char const* arg, char const* prefix)
{
    auto const length = std::strlen(prefix);
    return std::strncmp(arg, prefix, length) == 0 ? arg + length : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    quillmont::StartOptions options;
    options.args.emplace_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], quillmont::switches::kVersion) == 0) {
            std::printf("Quillmont %s\n", quillmont::build::kVersion);
            return 0;
        }
        if (std::strcmp(argv[i], quillmont::switches::kTraceStart) == 0) {
            quillmont::platform::enable_start_trace();
            continue;
        }
        if (std::strcmp(argv[i], quillmont::switches::kFakeEngine) == 0) {
            options.engine = std::make_unique<quillmont::platform::FakeEngine>();
            continue;
        }
        if (auto const* value = value_of(argv[i], quillmont::switches::kServePortal)) {
            auto const folder = std::filesystem::absolute(value);
            options.engine_options.served_folders[std::string("https://") + quillmont::build::kPortalHost] = folder.string();
            continue;
        }
        if (auto const* value = value_of(argv[i], quillmont::switches::kDescribeTo)) {
            options.inspection.description = std::filesystem::absolute(value);
            continue;
        }
        if (auto const* value = value_of(argv[i], quillmont::switches::kPictureTo)) {
            options.inspection.picture = std::filesystem::absolute(value);
            continue;
        }
        options.args.emplace_back(argv[i]);
    }
    return quillmont::run_app(std::move(options));
}
