// Deep links are clicked into a portal page no faster than the page runs them: a page that has not
// yet run a link's click gets no next one, so a flood of links from another program never piles
// scripts into the page ahead of the answers to its own calls.
#include "main/deep_links.h"
#include "tabs/tab_views.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quillmont {
namespace {

using testing_support::TabsAppTest;

class DeepLinkPace : public TabsAppTest {
protected:
    void SetUp() override
    {
        TabsAppTest::SetUp();
        app().manage_state<DeepLinkQueue>();
        ASSERT_TRUE(tabs::open_tab(app(), "/inbox", true).has_value());  // tab-1, active
        pump();
    }

    std::vector<std::string> evals(std::string const& label) { return engine().view(label)->evals; }
    bool links_done()
    {
        auto& queue = app().state_of<DeepLinkQueue>();
        std::lock_guard lock(queue.mutex);
        return !queue.worker_running;
    }
};

// The page stands for one whose thread is busy: the program's questions to it are answered only
// once the test lets it run.
class HeldPage {
public:
    explicit HeldPage(platform::FakeEngine& engine)
    {
        engine.set_devtools_responder([this](std::string const&, std::string const& method, platform::Json const&)
                                          -> std::expected<platform::Json, std::string> {
            if (method != "Runtime.evaluate")
                return platform::Json::object();
            std::unique_lock lock(m_mutex);
            ++m_asked;
            m_changed.wait(lock, [this] { return m_runs; });
            return platform::Json { { "result", { { "type", "number" }, { "value", 0 } } } };
        });
    }
    ~HeldPage() { run(); }
    int asked()
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    void run()
    {
        std::lock_guard lock(m_mutex);
        m_runs = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_asked { 0 };
    bool m_runs { false };
};

TEST_F(DeepLinkPace, APageGetsTheNextLinksClickOnlyOnceItRanTheLast)
{
    HeldPage page(engine());
    on_deep_link_urls(app(), R"(["quillmont://open?path=%2Fp%2F1", "quillmont://open?path=%2Fp%2F2", "quillmont://open?path=%2Fp%2F3"])");

    // The first link's click is in the page, and the links' thread asks whether the page has run it.
    EXPECT_TRUE(pump_until([&] { return page.asked() == 1; })) << "the links' thread never asked whether the page had run its click";
    EXPECT_EQ(evals("tab-1"), std::vector<std::string> { deep_link_click_script(std::nullopt, "/p/1") });

    page.run();
    EXPECT_TRUE(pump_until([&] { return links_done(); }));
    EXPECT_EQ(evals("tab-1"), (std::vector<std::string> { deep_link_click_script(std::nullopt, "/p/1"),
                                  deep_link_click_script(std::nullopt, "/p/2"), deep_link_click_script(std::nullopt, "/p/3") }));
    EXPECT_EQ(page.asked(), 3);
}

}  // namespace
}  // namespace quillmont
