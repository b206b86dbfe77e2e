// An App on the fake engine with a test context: admits every command except "refused". It runs
// on `clock` when one is given (a FakeClock the test moves), else on the system clock.
#pragma once

#include "platform/app/app.h"
#include "platform/engine/fake/fake_engine.h"

#include <memory>

namespace quillmont::testing_support {

struct TestApp {
    std::unique_ptr<platform::App> app;
    platform::FakeEngine* engine { nullptr };

    static TestApp create(std::shared_ptr<platform::Clock const> clock = nullptr)
    {
        platform::AppContext context;
        context.admit = [](std::string const& command, platform::CallerView const&) -> std::optional<std::string> {
            if (command == "refused")
                return platform::command_not_allowed_text(command);
            return std::nullopt;
        };
        auto engine = std::make_unique<platform::FakeEngine>();
        auto* raw = engine.get();
        TestApp test;
        test.app = std::make_unique<platform::App>(std::move(context), std::move(engine),
            platform::EngineOptions { .internal_host = "quillmont.localhost" }, std::move(clock));
        test.engine = raw;
        (void)test.app->start();
        test.app->loop().run_until_idle();
        return test;
    }
};

}  // namespace quillmont::testing_support
