// The page recording on real headless Chromium: the browser accepts the tab capture, the fake
// microphone gives the voice, the recorder records a web page for about two seconds and the host
// pulls a WebM file out of it, which Stop hands to the fixture portal; and a declined share says
// nothing.
#include "build_settings.h"
#include "main/shared/address_rules.h"
#include "main/shared/portal_init_script.h"
#include "main/shared/web_view_policies.h"
#include "support/browser_app.h"
#include "support/tool_page.h"
#include "tools/handover.h"
#include "tools/recording.h"
#include "tools/screenshots.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace quillmont::testing {
namespace {

using platform::App;

// The browser as the program starts it, with the fake microphone of the tests (and never the fake
// prompt, which would grant every page everything).
std::vector<std::string> recording_args(char const* capture_answer)
{
    auto args = web_view_browser_arg_list();
    args.push_back(capture_answer);
    args.push_back("--use-fake-device-for-media-stream");
    return args;
}

class RecordingInBrowser : public ::testing::Test {
protected:
    void start(char const* capture_answer)
    {
        m_browser = std::make_unique<BrowserApp>(recording_args(capture_answer));
        manage_tool_page(app(), "Fixture site");
        // The portal takes the file through the hand-over's commands, run as the program runs them.
        serve_as_tasks(*m_browser, { { "capture_take", tools::capture_take_command }, { "capture_result", tools::capture_result_command } });
        ASSERT_TRUE(m_browser->start().has_value());
        ASSERT_TRUE(m_browser->open_view("page", site_url("index.html"), { 0, 0, 800, 600 }).has_value());
        ASSERT_TRUE(m_browser->wait_loaded("page", "index.html"));
    }

    App& app() { return m_browser->app(); }

    void run_tool(std::string const& tool)
    {
        std::async(std::launch::async, [&] { tools::run(app(), tool, ""); }).get();
    }

    std::vector<std::string> notices() { return tool_notices(app()); }

    std::unique_ptr<BrowserApp> m_browser;
};

TEST_F(RecordingInBrowser, RecordsAPageWithTheFakeMicrophoneAndPullsAWebmFile)
{
    QM_REQUIRE_CHROMIUM();
    start(kAcceptTabCaptureArg);
    run_tool("record");
    // With a voice: no notice at all.
    EXPECT_EQ(notices(), std::vector<std::string> {});
    auto recording = tools::lock_tools(app())->recording;
    ASSERT_TRUE(recording.has_value());
    EXPECT_EQ(recording->tab, "page");
    EXPECT_EQ(recording->title, "Fixture site");
    EXPECT_NE(recording->context, 0);
    EXPECT_FALSE(tools::lock_tools(app())->mic_grant.has_value());

    // The microphone grant is gone once the recorder has it: the page itself is refused.
    auto own = m_browser->evaluate("page",
        "navigator.mediaDevices.getUserMedia({ audio: true }).then((s) => { s.getTracks().forEach((t) => t.stop()); return 'granted'; }, (e) => e.name)");
    ASSERT_TRUE(own.has_value()) << own.error();
    EXPECT_EQ(*own, "NotAllowedError");
    // The page's own world sees nothing of the recorder.
    EXPECT_EQ(m_browser->evaluate("page", "typeof globalThis.__qmRec + typeof globalThis.__qmShare"), "undefinedundefined");

    // About two seconds of recording; the recorder hands out a chunk each second.
    std::this_thread::sleep_for(std::chrono::milliseconds(2'000));
    {
        auto tools = tools::lock_tools(app());
        tools->recording.reset();
    }
    auto pulled = std::async(std::launch::async, [&] { return tools::stop_and_pull(app(), *recording); }).get();
    ASSERT_TRUE(pulled.has_value()) << pulled.error();
    EXPECT_FALSE(pulled->cut);
    ASSERT_GT(pulled->bytes.size(), 1'000u);
    // An EBML header: every WebM file starts so.
    EXPECT_EQ(pulled->bytes.substr(0, 4), std::string("\x1a\x45\xdf\xa3", 4));

    // The page forgot the recorder, so a new recording may start there.
    run_tool("record");
    EXPECT_EQ(notices(), std::vector<std::string> {});
    EXPECT_TRUE(tools::lock_tools(app())->recording.has_value());
}

// Stop in the title bar: the recording is pulled and handed to the fixture portal's tab, which
// takes it through `capture_take` and reports through `capture_result`.
TEST_F(RecordingInBrowser, StopHandsTheRecordingToThePortal)
{
    QM_REQUIRE_CHROMIUM();
    start(kAcceptTabCaptureArg);
    auto const script = portal_init_script("9.8.7", portal_origin(), internal_url("index.html"));
    ASSERT_TRUE(m_browser->open_view("tab-1", std::string("https://") + build::kPortalHost + "/crm/", { 0, 0, 800, 600 }, "main", { script })
                    .has_value());
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/crm/"));
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "!!window.__QM_DESKTOP__ && !!window.portal"));

    run_tool("record");
    ASSERT_TRUE(tools::lock_tools(app())->recording.has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(2'000));
    run_tool("stop");
    EXPECT_FALSE(tools::lock_tools(app())->recording.has_value());

    std::vector<std::string> const said { tools::kSavingRecordingText, "Recording saved to Files. The link is copied, ready to paste." };
    ASSERT_TRUE(wait_until([&] { return notices() == said; })) << ::testing::PrintToString(notices());
    auto const log = m_browser->evaluate("tab-1",
        "(() => { const find = (k) => portal.log.find(e => e.kind === k); return [find('save-capture').detail, find('capture-stored').detail]; })()");
    ASSERT_TRUE(log.has_value()) << log.error();
    auto const& announced = (*log)[0];
    auto const& stored = (*log)[1];
    EXPECT_EQ(announced["kind"], "video");
    EXPECT_EQ(announced["mime"], "video/webm");
    EXPECT_TRUE(announced["name"].get<std::string>().starts_with("Quillmont recording Fixture site 20")) << announced.dump();
    EXPECT_TRUE(announced["name"].get<std::string>().ends_with(".webm")) << announced.dump();
    EXPECT_EQ(stored["id"], announced["id"]);
    EXPECT_GT(stored["size"].get<std::size_t>(), 1000u);
    EXPECT_EQ(stored["size"], announced["size"]);
    EXPECT_EQ(stored["head"], "1a45dfa3");
}

TEST_F(RecordingInBrowser, ADeclinedShareSaysNothing)
{
    QM_REQUIRE_CHROMIUM();
    start("--auto-reject-this-tab-capture");
    run_tool("record");
    EXPECT_EQ(notices(), std::vector<std::string> {});
    auto tools = tools::lock_tools(app());
    EXPECT_FALSE(tools->recording.has_value());
    EXPECT_FALSE(tools->recording_busy);
    EXPECT_FALSE(tools->mic_grant.has_value());
}

}  // namespace
}  // namespace quillmont::testing
