// libFuzzer target for Claude Code's settings file as the kit reads and writes it: a text that
// reads must write out to a text that reads again and writes out to the same bytes (a save never
// changes a member it does not own), and connecting on top of it keeps every other member.
#include "kit/connection.h"
#include "kit/files.h"

#include "fault.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace quillmont::kit;

using quillmont::fuzz::fault;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const input(reinterpret_cast<char const*>(data), size);
    auto const settings = claude_settings_read(input);
    if (!settings)
        return 0;
    auto const text = claude_settings_text(*settings);
    auto const again = claude_settings_read(text);
    if (!again)
        fault("a written settings file does not read back");
    if (claude_settings_text(*again) != text)
        fault("writing a settings file twice changes it");
    (void)marker_read(*settings);
    (void)kit_name_list(*settings, "installed_skills");

    ConnectDetails const details { .key = std::string(kLiveKeyPrefix) + std::string(64, 'a'),
        .key_id = "00000000-1111-2222-3333-444444444444", .company_id = "00000000-1111-2222-3333-444444444444",
        .workspace = "w" };
    auto const connected = connect_marker(input, details, 1);
    if (!connected)
        fault("connecting to a settings file that reads failed");
    auto after = claude_settings_read(connected->text);
    if (!after)
        fault("a connected settings file does not read back");
    after->erase("api_key");
    after->erase("quillmont_app");
    auto before = *settings;
    before.erase("api_key");
    before.erase("quillmont_app");
    if (*after != before)
        fault("connecting changed a member it does not own");
    return 0;
}
