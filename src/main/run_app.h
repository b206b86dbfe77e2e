// The program's start: plugins, managed state, the shell's handlers, the context built on its
// own thread, then the event loop.
#pragma once

#include "main/inspection.h"
#include "platform/app/app.h"
#include "updates/updates.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmont {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

using updates::UpdateTrust;

struct StartOptions {
    std::vector<std::string> args;  // in command-line order, the program's path first
    // The whole command line, development switches included, that a restart into a new version
    // repeats; `args` when empty.
    std::vector<std::string> restart_args;
    // None in the program: the build's key, version and the network.
    std::optional<UpdateTrust> update_trust;
    // Where an update asks for the restart into the new version: run_app gives one and restarts
    // once the App has ended. None: an installed update starts with the next start.
    std::shared_ptr<updates::RestartRequest> restart;
    // The engine to run on; none picks Chromium.
    std::unique_ptr<platform::WebViewEngine> engine;
    platform::EngineOptions engine_options;
    // The clock the App runs on; none picks the system clock.
    std::shared_ptr<platform::Clock const> clock;
    // The single instance claim and the desktop's scheme registration. Off for tests that build
    // several programs in one process.
    bool desktop_integration { true };
    InspectionOptions inspection;
};

// Builds the context on a thread with an 8 MiB stack and waits for it. `observed_stack`, when
// given, receives the stack size that thread really had.
platform::AppContext build_context_on_thread(std::size_t* observed_stack = nullptr);

// Steps before the loop: the application with its plugins, state and handlers, built from the
// context. The setup hook runs once the loop runs.
std::unique_ptr<platform::App> build_app(StartOptions options);

// The whole run: starts, runs the loop, then ends the App's threads and the engine in order.
// When an update asked for a restart, the new version replaces this process only then. Answers
// the process's exit code.
[[nodiscard]] int run_app(StartOptions options);

// The program's entry: reads the command line (the development switches, --version) into
// `options` and runs the program. The program gives default options; the self-update test's
// program gives its own release trust.
[[nodiscard]] int program_main(int argc, char** argv, StartOptions options);

}  // namespace quillmont
