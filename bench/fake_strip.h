// The tab strip on the fake engine for the benches: an App that admits every call, started, with
// the tab strip's states registered as the test fixtures register them, and window `main`.
#pragma once

#include "platform/app/app.h"
#include "platform/engine/fake/fake_engine.h"
#include "tests/unit/support/tab_strip_states.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace quillmont::bench {

// `engine`, when given, is pointed at the App's fake engine.
inline std::unique_ptr<platform::App> fake_strip_app(platform::FakeEngine** engine = nullptr)
{
    platform::AppContext context;
    context.admit = [](std::string const&, platform::CallerView const&) { return std::optional<std::string>(); };
    auto fake = std::make_unique<platform::FakeEngine>();
    if (engine)
        *engine = fake.get();
    auto app = std::make_unique<platform::App>(std::move(context), std::move(fake), platform::EngineOptions { .internal_host = "quillmont.localhost" });
    (void)app->start();
    testing_support::manage_tab_strip_states(*app);
    return app;
}

// Window `main` at the program's first size, holding a blank page in each of `views`.
inline void add_main_window(platform::App& app, std::initializer_list<char const*> views)
{
    (void)app.create_window({ .label = "main", .width = 1360, .height = 880 });
    for (char const* label : views)
        (void)app.build_child_view("main", { .label = label, .url = "about:blank", .bounds = { 0, 0, 1, 1 } });
}

}  // namespace quillmont::bench
