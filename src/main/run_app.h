// The program's start: plugins, managed state, the shell's handlers, the context built on its
// own thread, then the event loop.
#pragma once

#include "main/inspection.h"
#include "platform/app/app.h"

#include <memory>
#include <string>
#include <vector>

namespace quillmont {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct StartOptions {
    std::vector<std::string> args;  // in command-line order, the program's path first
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
// Answers the process's exit code.
[[nodiscard]] int run_app(StartOptions options);

}  // namespace quillmont
