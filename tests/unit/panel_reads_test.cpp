// The side panel's page records through the program's own tabs and reader on the fake engine: a
// tab that moves to another page while its page is read never shows the panel that read's answer,
// neither the old page's record nor the stub of the read the move cut short, and the new page's
// record follows once its load ends.
#include "side/panel.h"
#include "side/side.h"
#include "tabs/tab_handlers.h"
#include "tabs/tab_views.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using platform::Json;

// The tabs' pages as the reader meets them: the reader's world comes at once; its script is held
// until the test lets it answer, or answered at once with the record of the page the view shows.
struct ReaderPages {
    std::mutex mutex;
    bool hold { true };
    std::vector<platform::DevtoolsDone> held;

    std::size_t held_count()
    {
        std::lock_guard lock(mutex);
        return held.size();
    }
    void answer_held(std::expected<std::string, platform::DevtoolsError> const& answer)
    {
        std::vector<platform::DevtoolsDone> answering;
        {
            std::lock_guard lock(mutex);
            answering.swap(held);
        }
        for (auto& done : answering)
            done(answer);
    }
};

std::string record_answer(std::string const& url)
{
    return Json { { "result", { { "type", "object" }, { "value", { { "url", url }, { "title", "Page at " + url } } } } } }.dump();
}

class PanelReads : public testing_support::TabsAppTest {
protected:
    // The program's links, with each read's end counted.
    testing_support::TabStripLinks tab_strip_links() override
    {
        testing_support::TabStripLinks links;
        links.side.read_page = [this, read = links.side.read_page](platform::App& app) {
            ++m_reads_begun;
            auto record = read(app);
            ++m_reads_done;
            return record;
        };
        return links;
    }

    void serve_pages()
    {
        engine().set_devtools_sender([this, pages = m_pages](std::string const& view, std::string const& method, Json const& params,
                                         platform::DevtoolsDone done) {
            if (method == "Page.getFrameTree") {
                done(Json { { "frameTree", { { "frame", { { "id", "main" } } } } } }.dump());
            } else if (method == "Page.createIsolatedWorld" && params.value("worldName", "") == "quillmont-reader") {
                done(Json { { "executionContextId", kReaderContext } }.dump());
            } else if (method == "Runtime.evaluate" && params.value("contextId", 0) == kReaderContext) {
                std::unique_lock lock(pages->mutex);
                if (pages->hold) {
                    pages->held.push_back(std::move(done));
                    return;
                }
                lock.unlock();
                done(record_answer(app().view_url(view).value_or("")));
            } else {
                // The tab's own set-up is of no concern here.
                done(std::unexpected(platform::DevtoolsError { platform::DevtoolsFailure::Refused, "Target closed" }));
            }
        });
    }

    // The "page" messages the panel was sent from the `from`th message on.
    std::vector<Json> pages_sent(std::size_t from)
    {
        std::vector<Json> pages;
        auto const view = engine().view("side");
        std::string const head = side::posting_script(Json::object()).substr(0, side::posting_script(Json::object()).size() - 3);
        auto const evals = view ? view->evals : std::vector<std::string> {};
        for (std::size_t i = from; i < evals.size(); ++i) {
            auto const& script = evals[i];
            if (!script.starts_with(head))
                continue;
            auto message = Json::parse(script.substr(head.size(), script.size() - head.size() - 1));
            if (message.value("type", "") == "page")
                pages.push_back(message["page"]);
        }
        return pages;
    }
    std::size_t panel_messages()
    {
        auto const view = engine().view("side");
        return view ? view->evals.size() : 0;
    }
    // A panel that has just loaded: nothing sent to it yet.
    void set_ready(bool ready)
    {
        auto& side = side::lock_side(app());
        std::lock_guard lock(side.mutex);
        side.ready = ready;
        side.last_page.clear();
    }

    static constexpr int kReaderContext = 4242;
    std::shared_ptr<ReaderPages> m_pages = std::make_shared<ReaderPages>();
    std::atomic<int> m_reads_begun { 0 };
    std::atomic<int> m_reads_done { 0 };
};

TEST_F(PanelReads, ATabThatMovesDuringARead)
{
    serve_pages();
    side::set_side_shown(app(), true);
    pump();

    struct Move {
        char const* name;
        // The tab's policy lets a load of the new page through (a link, a typed address).
        bool load_started;
        // The new document commits: the view's address follows it.
        bool committed;
    };
    // A move back or forward in history can commit with no load that the policy saw.
    Move const moves[] = {
        { "a load not yet committed", true, false },
        { "a commit the policy never saw", false, true },
        { "a load and its commit", true, true },
    };
    struct Answer {
        char const* name;
        std::expected<std::string, platform::DevtoolsError> answer;
    };
    Answer const answers[] = {
        { "the old page's record", record_answer("https://acme.example/team") },
        { "the read cut short", std::unexpected(platform::DevtoolsError { platform::DevtoolsFailure::Refused, "Cannot find context with specified id" }) },
    };
    for (auto const& move : moves) {
        for (auto const& answer : answers) {
            SCOPED_TRACE(std::string(move.name) + ", " + answer.name);
            {
                std::lock_guard lock(m_pages->mutex);
                m_pages->hold = true;
            }
            // A new tab on the old page, the panel made ready for it afterwards: no read of
            // another tab is under way.
            ASSERT_TRUE(pump_until([&] { return m_reads_begun.load() == m_reads_done.load(); }, 10s));
            set_ready(false);
            auto const id = tabs::open_tab(app(), "https://acme.example/team", true);
            ASSERT_TRUE(id.has_value());
            auto const label = tabs::tab_label(*id);
            // The tab's set-up asks the UI thread about the view: keep the loop turning until it
            // is done, so that it starts no read of its own later.
            auto setup = std::async(std::launch::async, [&] { app().view_setups().wait_idle(); });
            while (setup.wait_for(5ms) != std::future_status::ready)
                pump();
            pump();
            set_ready(true);
            auto const before = panel_messages();
            int const reads = m_reads_done.load();

            side::refresh_panel_page(app(), 0ms);
            ASSERT_TRUE(pump_until([&] { return m_pages->held_count() == 1; }, 10s)) << "the read began";
            if (move.load_started) {
                auto const decision = engine().raise_navigation({ .view = label, .url = "https://other.example/" });
                pump();
                ASSERT_TRUE(*decision);
                EXPECT_EQ(**decision, platform::NavigationDecision::Allow);
            }
            if (move.committed) {
                engine().raise_url_changed(label, "https://other.example/");
                pump();
            }
            m_pages->answer_held(answer.answer);
            ASSERT_TRUE(pump_until([&] { return m_reads_done.load() > reads; }, 10s)) << "the read ended";
            pump();
            EXPECT_EQ(pages_sent(before), std::vector<Json> {}) << "the panel was sent the answer of a page the tab left";

            // The new page's load ends: its own record follows.
            {
                std::lock_guard lock(m_pages->mutex);
                m_pages->hold = false;
            }
            if (!move.committed)
                engine().raise_url_changed(label, "https://other.example/");
            engine().raise_load_finished(label, true);
            pump();
            advance(tabs::kSettleAfterLoad);
            auto const new_page_sent = [&] {
                auto const sent = pages_sent(before);
                return !sent.empty() && sent.back().value("url", "") == "https://other.example/";
            };
            ASSERT_TRUE(pump_until(new_page_sent, 10s)) << "the new page's record came";
            EXPECT_EQ(pages_sent(before).size(), 1u);
            EXPECT_EQ(pages_sent(before).back().value("access", ""), "read");
        }
    }
}

}  // namespace
}  // namespace quillmont
