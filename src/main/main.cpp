#include "main/run_app.h"
#include "main/switches.h"
#include "platform/engine/fake/fake_engine.h"

#include "build_settings.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    quillmont::StartOptions options;
    options.args.emplace_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], quillmont::switches::kVersion) == 0) {
            std::printf("Quillmont %s\n", quillmont::build::kVersion);
            return 0;
        }
        if (std::strcmp(argv[i], quillmont::switches::kFakeEngine) == 0) {
            options.engine = std::make_unique<quillmont::platform::FakeEngine>();
            continue;
        }
        if (std::strncmp(argv[i], quillmont::switches::kServePortal, std::strlen(quillmont::switches::kServePortal)) == 0) {
            auto const folder = std::filesystem::absolute(argv[i] + std::strlen(quillmont::switches::kServePortal));
            options.engine_options.served_folders[std::string("https://") + quillmont::build::kPortalHost] = folder.string();
            continue;
        }
        options.args.emplace_back(argv[i]);
    }
    quillmont::run_app(std::move(options));
}
