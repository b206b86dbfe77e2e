// An App on the fake engine and the fake clock with the state the tabs use and window `main`.
#pragma once

#include "shared/settings.h"
#include "shared/web_view_policies.h"
#include "side/side.h"
#include "tabs/side_hookup.h"
#include "tabs/layout.h"
#include "tabs/link_routing.h"
#include "tabs/page_events.h"
#include "tabs/start_path.h"
#include "tabs/tabs.h"
#include "tests/unit/support/test_app.h"
#include "tests/unit/support/tab_strip_states.h"
#include "numbers/numbers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

namespace quillmont::testing_support {

class TabsAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_test = TestApp::create(m_clock);
        shared::save_settings(app(), shared::Settings {});
        manage_tab_strip_states(app(), tab_strip_links());
        ASSERT_TRUE(app().create_window({ .label = "main", .title = "Quillmont", .width = 1360, .height = 880 }).has_value());
        ASSERT_TRUE(app().build_child_view("main", { .label = "bar", .url = "bar.html", .bounds = { 0, 0, 1360, 42 } }).has_value());
    }
    void TearDown() override
    {
        pump();
        m_test.app.reset();
    }

    // The links of the modules above the strip: the program's, unless a test stands in for them.
    virtual TabStripLinks tab_strip_links() { return {}; }

    platform::App& app() { return *m_test.app; }
    platform::FakeEngine& engine() { return *m_test.engine; }
    void pump() { app().loop().run_until_idle(); }
    // Runs the UI loop until `done` holds, at most `limit` of real time (for work on other threads).
    bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pump();
        return done();
    }
    void advance(platform::Millis by)
    {
        m_clock->advance(by);
        pump();
    }
    // The calendar time the fake clock shows now, in the process's time zone.
    std::tm clock_local_time() const
    {
        auto const now = static_cast<std::time_t>(m_clock->unix_now());
        std::tm local {};
        ::localtime_r(&now, &local);
        return local;
    }

    // The state last pushed into a page, as the page receives it.
    platform::Json pushed(std::string const& label)
    {
        auto const view = engine().view(label);
        if (!view || view->evals.empty())
            return nullptr;
        auto const& script = view->evals.back();
        auto const open = script.find("render(");
        if (open == std::string::npos)
            return nullptr;
        return platform::Json::parse(script.substr(open + 7, script.size() - open - 8), nullptr, false);
    }
    // The tab labels in strip order, and the active one.
    std::vector<std::string> strip()
    {
        auto tabs = tabs::lock_tabs(app());
        std::vector<std::string> labels;
        for (auto const& tab : tabs->tabs)
            labels.push_back(tab.label);
        return labels;
    }
    std::uint32_t active()
    {
        auto tabs = tabs::lock_tabs(app());
        return tabs->active;
    }
    // The tab views the window shows now.
    std::vector<std::string> shown_tab_views()
    {
        std::vector<std::string> shown;
        auto const main = app().window_by_label("main");
        for (auto const& label : main ? main->views : std::vector<std::string> {})
            if (label.starts_with("tab-") && engine().view(label) && engine().view(label)->visible)
                shown.push_back(label);
        return shown;
    }

    std::shared_ptr<platform::FakeClock> m_clock = std::make_shared<platform::FakeClock>();
    TestApp m_test;
};

}  // namespace quillmont::testing_support
