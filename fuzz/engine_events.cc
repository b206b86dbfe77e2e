// What the browser and the pages in it send, fed to the Chromium engine's own event handlers as
// the browser would send it: a played browser (tests/unit/support/fake_browser.h) with one view
// "v" (target T1, session S1) writes each line of the input as one DevTools message. "@BINDING@"
// in a line stands for the command bridge's binding, whose name the engine chooses at start. Every
// call the host is handed is then answered. Nothing crashes, and the engine still answers after.
//
// Starting an engine costs far more than one input, so one engine serves the whole run. Each input
// gets a view of its own, and sees the played browser's targets numbered from T1 and S1 as a fresh
// engine would: the names it writes are moved past those of the inputs before it. It leaves nothing
// for the next: its view and pop-ups are closed, and every target and session it or its view named
// is reported gone, as the browser reports a closed page.
#include "fuzz/fault.h"
#include "tests/unit/support/fake_browser.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;
using quillmont::fuzz::fault;
using quillmont::testing::FakeBrowser;
using quillmont::testing::Json;
using quillmont::testing::RecordingHost;

void replace_all(std::string& text, std::string_view from, std::string const& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// "T<n>" and "S<n>", quoted, become "T<n + base>" and "S<n + base>".
std::string moved_names(std::string const& line, int base)
{
    std::string moved;
    moved.reserve(line.size());
    std::size_t at = 0;
    while (at < line.size()) {
        auto const digits = at + 2;
        if (line[at] == '"' && at + 1 < line.size() && (line[at + 1] == 'T' || line[at + 1] == 'S')) {
            auto end = digits;
            while (end < line.size() && end - digits < 6 && line[end] >= '0' && line[end] <= '9')
                ++end;
            if (end > digits && end < line.size() && line[end] == '"') {
                moved += line.substr(at, 2) + std::to_string(std::stoi(line.substr(digits, end - digits)) + base);
                at = end;
                continue;
            }
        }
        moved += line[at++];
    }
    return moved;
}

struct Played {
    FakeBrowser browser;
    RecordingHost host;
    std::string binding;
};

// Made at the first input and kept until the process ends.
Played& played()
{
    static Played* const played = [] {
        auto* made = new Played;
        quillmont::platform::EngineOptions options;
        options.internal_host = "quillmont.localhost";
        if (!made->browser.engine || !made->browser.engine->start(made->host, options))
            fault("the played engine did not start");
        return made;
    }();
    return *played;
}

// The targets and sessions a message names, wherever the browser would put them.
void note_names(std::string const& line, std::set<std::string>& targets, std::set<std::string>& sessions)
{
    auto const message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object())
        return;
    auto const note = [](Json const& object, char const* key, std::set<std::string>& into) {
        if (object.is_object())
            if (auto it = object.find(key); it != object.end() && it->is_string())
                into.insert(it->get<std::string>());
    };
    note(message, "sessionId", sessions);
    auto const params = message.find("params");
    if (params == message.end())
        return;
    note(*params, "sessionId", sessions);
    note(*params, "targetId", targets);
    if (auto info = params->find("targetInfo"); info != params->end())
        note(*info, "targetId", targets);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto& [browser, host, binding] = played();
    static int inputs = 0;
    auto const view = "v" + std::to_string(++inputs);
    auto const base = browser.targets_made();
    if (!browser.engine->create_view({ .label = view }) || !browser.round_trip(view))
        fault("the view did not open");
    if (binding.empty())
        binding = browser.binding();
    std::set<std::string> targets;
    std::set<std::string> sessions;
    std::string_view input(reinterpret_cast<char const*>(data), size);
    while (!input.empty()) {
        auto const end = input.find('\n');
        std::string line(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        replace_all(line, "@BINDING@", binding);
        line = moved_names(line, base);
        // A NUL would end the message early: the browser never writes one inside.
        if (line.find('\0') != std::string::npos)
            continue;
        note_names(line, targets, sessions);
        browser.write(line);
    }
    // Whatever the input did to the view, the engine still reads and answers its pipe.
    if (!browser.round_trip(view, 20s))
        fault("the engine stopped answering");
    for (auto const& call : host.taken_calls())
        browser.engine->answer_call(call.view, call.call_id, Json { { "answered", call.name } });
    (void)browser.round_trip(view, 20s);

    browser.engine->close_view(view);
    for (int n = base + 1; n <= browser.targets_made(); ++n) {
        targets.insert("T" + std::to_string(n));
        sessions.insert("S" + std::to_string(n));
    }
    for (auto const& session : sessions)
        browser.event("Target.detachedFromTarget", { { "sessionId", session } });
    for (auto const& target : targets)
        browser.event("Target.targetDestroyed", { { "targetId", target } });
    browser.forget_commands();
    std::lock_guard lock(host.mutex);
    host.calls.clear();
    return 0;
}
