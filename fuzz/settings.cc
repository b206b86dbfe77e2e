// Arbitrary bytes as a settings file: reading never crashes, and whatever loads saves to a text
// that loads back to the same record.
#include "shared/settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const loaded = quillmont::shared::parse_settings(text);
    if (!loaded)
        return 0;
    auto const saved = quillmont::shared::settings_text(*loaded);
    auto const reloaded = quillmont::shared::parse_settings(saved);
    if (!reloaded || *reloaded != *loaded) {
        std::fprintf(stderr, "settings did not survive a save:\n%s\n", saved.c_str());
        std::abort();
    }
    return 0;
}
