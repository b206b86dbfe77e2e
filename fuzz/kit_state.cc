// Arbitrary bytes as kit.json and as a kit log line. A state that loads saves to a text that
// loads back to the same state; a logged line is one line, and no key survives it.
#include "kit/files.h"

#include "fault.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace quillmont::kit;


void check_state(std::string_view text)
{
    auto const loaded = kit_state_parse(text);
    auto const saved = kit_state_text(loaded);
    if (!saved.starts_with('{') || !saved.ends_with('}'))
        quillmont::fuzz::fault("the state text is not one object", saved);
    if (kit_state_parse(saved) != loaded)
        quillmont::fuzz::fault("the state did not survive a save", saved);
}

void check_log(std::string_view text)
{
    auto const logged = kit_log_text(text);
    if (logged.find('\n') != std::string::npos || logged.find('\r') != std::string::npos)
        quillmont::fuzz::fault("the logged text breaks the line", logged);
    // After every prefix in the output comes the mark, so no key character of the input remains there.
    for (auto prefix : { kLiveKeyPrefix, kTestKeyPrefix }) {
        for (auto at = logged.find(prefix); at != std::string::npos; at = logged.find(prefix, at + 1)) {
            auto const after = std::string_view(logged).substr(at + prefix.size());
            if (!after.starts_with("[hidden]"))
                quillmont::fuzz::fault("a key is not hidden", logged);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    check_state(text);
    check_log(text);
    return 0;
}
