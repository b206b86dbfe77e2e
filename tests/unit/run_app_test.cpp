// The program's start: what it registers, in which order, and the context thread.
#include "main/run_app.h"
#include "platform/engine/fake/fake_engine.h"
#include "tabs/start_path.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(RunApp, ContextIsBuiltOnAThreadWithAnEightMebibyteStack)
{
    std::size_t stack = 0;
    auto context = build_context_on_thread(&stack);
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_EQ(context.identity.product_name, "Quillmont");
    EXPECT_EQ(context.assets.files().size(), 18u);
}

TEST(RunApp, RegistersThePluginsAndStateInOrder)
{
    auto app = build_app({ .engine = std::make_unique<platform::FakeEngine>() });
    std::vector<std::string> names;
    for (auto const& [name, settings] : app->plugins())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string> { "single-instance", "deep-link", "autostart", "opener", "updater", "clipboard", "dialogs" }));
    EXPECT_EQ(app->plugins()[2].second["args"], platform::Json::array({ "--hidden" }));
    // Every state value, once each, in this order: each module's through its manage function,
    // from the bottom of the include order up, the root's own last. The tray's autostart item
    // comes later, from the setup hook.
    EXPECT_EQ(app->state().registered(), (std::vector<std::string> { "quillmont::shared::WebViewPolicyState", "quillmont::kit::Kit",
                                             "quillmont::updates::Updates", "quillmont::tools::Tools",
                                             "quillmont::numbers::Numbers", "quillmont::side::Side", "quillmont::StartPath", "quillmont::tabs::Tabs",
                                             "quillmont::tabs::LinkRouting", "quillmont::tabs::TabPageEvents", "quillmont::tabs::MenuClosed",
                                             "quillmont::signin::Slot", "quillmont::alerts::RecentAlerts", "quillmont::DeepLinkQueue" }));
}

TEST(StartPath, RememberReplacesAndForgetIgnoresUnknownLabels)
{
    StartPath paths;
    EXPECT_EQ(start_path_target(paths, "tab-1"), std::nullopt);
    remember_start_path(paths, "tab-1", "/crm");
    remember_start_path(paths, "tab-1", "/inbox");
    EXPECT_EQ(start_path_target(paths, "tab-1"), "/inbox");
    EXPECT_EQ(start_path_target(paths, "tab-1"), "/inbox");  // reading keeps the entry
    forget_start_path(paths, "tab-9");
    forget_start_path(paths, "tab-1");
    EXPECT_EQ(start_path_target(paths, "tab-1"), std::nullopt);
}

}  // namespace
}  // namespace quillmont
