// Shared by the benches that time the running program rather than its start: the real program on
// real Chromium (build_app, the fixture portal served for the portal origin), in a fresh home of
// its own, its loop on a thread of its own, and its end with the browser's whole process group
// and the home gone, so that the next bench starts on a quiet machine.
#pragma once

#include "page_load_watch.h"

#include "main/run_app.h"
#include "platform/engine/chromium/chromium_engine.h"

#include "build_settings.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace quillmont::bench {

class RunningProgram {
public:
    RunningProgram() = default;
    RunningProgram(RunningProgram const&) = delete;
    RunningProgram& operator=(RunningProgram const&) = delete;
    ~RunningProgram() { stop(); }

    // Builds the program in a fresh home named after `home_stem`, with the desktop's scheme
    // registration, the instance claim and the updater off; nothing runs yet, so a bench can put
    // its watches on the engine first. The reason when it cannot be built.
    std::optional<std::string> build(std::string const& home_stem)
    {
        if (!chromium_present())
            return "Chromium is not installed at /usr/lib/chromium/chromium (apt-get install chromium)";
        m_home = fresh_folder(home_stem);
        ::setenv("QM_HOME", m_home.c_str(), 1);
        m_app = build_app(StartOptions {
            .args = { "quillmont" },
            .engine = platform::make_chromium_engine(),
            .engine_options = { .served_folders = { { std::string("https://") + build::kPortalHost, std::string(QM_FIXTURES) + "/portal" } } },
            .desktop_integration = false,
        });
        return std::nullopt;
    }

    // Starts the built program and runs its loop on a thread; the reason when it did not start.
    std::optional<std::string> start()
    {
        if (auto started = m_app->start(); !started)
            return "the program did not start: " + started.error();
        m_loop = std::thread([this] { (void)m_app->run(); });
        return std::nullopt;
    }

    platform::App& app() { return *m_app; }

    // Ends the program, waits for its browser to be gone and removes its home. Run it before
    // static destruction, while the App's threads can still join.
    void stop()
    {
        if (!m_app)
            return;
        auto const pid = platform::browser_process_id_for_testing(m_app->engine());
        m_app->exit(0);
        if (m_loop.joinable())
            m_loop.join();
        m_app.reset();
        if (pid)
            (void)wait_browser_gone(*pid);
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

private:
    std::filesystem::path m_home;
    std::unique_ptr<platform::App> m_app;
    std::thread m_loop;
};

}  // namespace quillmont::bench
