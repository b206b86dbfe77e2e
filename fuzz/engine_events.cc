// What the browser and the pages in it send, fed to the Chromium engine's own event handlers as
// the browser would send it: a played browser (tests/unit/support/fake_browser.h) with one view
// "v" (target T1, session S1) writes each line of the input as one DevTools message. "@BINDING@"
// in a line stands for the command bridge's binding, whose name the engine chooses at start. Every
// call the host is handed is then answered. Nothing crashes, and the engine still answers after.
#include "tests/unit/support/fake_browser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;
using quillmont::testing::FakeBrowser;
using quillmont::testing::Json;
using quillmont::testing::RecordingHost;

void replace_all(std::string& text, std::string_view from, std::string const& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FakeBrowser browser;
    RecordingHost host;
    quillmont::platform::EngineOptions options;
    options.internal_host = "quillmont.localhost";
    if (!browser.engine || !browser.engine->start(host, options) || !browser.engine->create_view({ .label = "v" }) || !browser.round_trip("v"))
        std::abort();
    auto const binding = browser.binding();
    std::string_view input(reinterpret_cast<char const*>(data), size);
    while (!input.empty()) {
        auto const end = input.find('\n');
        std::string line(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        replace_all(line, "@BINDING@", binding);
        // A NUL would end the message early: the browser never writes one inside.
        if (line.find('\0') == std::string::npos)
            browser.write(line);
    }
    // Whatever the input did to the view, the engine still reads and answers its pipe.
    if (!browser.round_trip("v", 20s)) {
        std::fprintf(stderr, "the engine stopped answering\n");
        std::abort();
    }
    for (auto const& call : host.taken_calls())
        browser.engine->answer_call(call.view, call.call_id, Json { { "answered", call.name } });
    (void)browser.round_trip("v", 20s);
    return 0;
}
