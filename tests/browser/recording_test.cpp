// The page recording on real headless Chromium: the browser's screencast gives the picture, the
// fake microphone gives the voice, the recorder records a web page until its first chunk and the host
// pulls a WebM file out of it, which Stop hands to the fixture portal; and a web site's own
// request to capture its tab is refused.
#include "build_settings.h"
#include "cdp/devtools.h"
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
#include <utility>

namespace quillmont::testing {
namespace {

using platform::App;

// The browser as the program starts it, with the fake microphone of the tests (and never the fake
// prompt, which would grant every page everything).
std::vector<std::string> recording_args()
{
    auto args = web_view_browser_arg_list();
    args.push_back(kRefuseTabCaptureArg);
    args.push_back("--use-fake-device-for-media-stream");
    return args;
}

class RecordingInBrowser : public ::testing::Test {
protected:
    void start()
    {
        m_browser = std::make_unique<BrowserApp>(recording_args());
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

    // The recorder has handed out its first chunk: its encoder is running. On a busy machine that
    // takes some seconds, and a recorder stopped before it has anything to give.
    bool wait_for_recorded_data()
    {
        return wait_until([&] {
            auto world = cdp::isolated_world(app(), "page", tools::kRecorderWorld);
            if (!world)
                return false;
            auto chunks = cdp::evaluate_script(app(), "page", *world, "globalThis.__qmRec ? globalThis.__qmRec.chunks.length : 0", false, 5);
            return chunks && chunks->is_number() && chunks->get<double>() > 0;
        });
    }

    // Takes the running recording out of the tools, as Stop does, and pulls its file.
    std::expected<tools::PulledRecording, std::string> stop_and_pull_now()
    {
        std::optional<tools::ActiveRecording> recording;
        {
            auto tools = tools::lock_tools(app());
            recording = std::exchange(tools->recording, std::nullopt);
        }
        if (!recording)
            return std::unexpected(std::string("no recording"));
        return std::async(std::launch::async, [&] { return tools::stop_and_pull(app(), *recording); }).get();
    }

    std::unique_ptr<BrowserApp> m_browser;
};

TEST_F(RecordingInBrowser, RecordsAPageWithTheFakeMicrophoneAndPullsAWebmFile)
{
    QM_REQUIRE_CHROMIUM();
    start();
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

    // The recorder hands out a chunk each second once its encoder runs.
    ASSERT_TRUE(wait_for_recorded_data());
    auto pulled = stop_and_pull_now();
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
    start();
    auto const script = portal_init_script("9.8.7", portal_origin(), internal_url("index.html"));
    ASSERT_TRUE(m_browser->open_view("tab-1", std::string("https://") + build::kPortalHost + "/crm/", { 0, 0, 800, 600 }, "main", { script })
                    .has_value());
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/crm/"));
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "!!window.__QM_DESKTOP__ && !!window.portal"));

    run_tool("record");
    ASSERT_TRUE(tools::lock_tools(app())->recording.has_value());
    ASSERT_TRUE(wait_for_recorded_data());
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

// Only the recording tool captures a tab: a web site's own request for its tab is refused by the
// browser as the program starts it, when the page asks on its own and after a real click on the
// page, and the tool still records that page.
TEST_F(RecordingInBrowser, AWebSiteCannotCaptureItsOwnTabWhileTheToolRecordsIt)
{
    QM_REQUIRE_CHROMIUM();
    start();
    // The page's own script, in its own world; a request that never settles counts as granted
    // nothing, but is named so that a hang is told from a refusal.
    auto const planted = m_browser->evaluate("page", R"JS((() => {
        window.__ask = () => Promise.race([
            navigator.mediaDevices.getDisplayMedia({ video: true, preferCurrentTab: true })
                .then((stream) => { stream.getTracks().forEach((track) => track.stop()); return "granted"; }, (error) => error.name),
            new Promise((resolve) => setTimeout(() => resolve("still waiting"), 5000)),
        ]);
        const button = document.createElement("button");
        button.style.cssText = "position: fixed; left: 0; top: 0; width: 200px; height: 200px; z-index: 2147483647";
        button.addEventListener("click", () => { window.__clicked = window.__ask(); });
        document.body.append(button);
        return true;
    })())JS");
    ASSERT_TRUE(planted.has_value()) << planted.error();

    struct Case {
        char const* name;
        bool click;
    };
    for (auto const& c : { Case { "on its own", false }, Case { "after a click", true } }) {
        SCOPED_TRACE(c.name);
        std::expected<Json, std::string> answer;
        if (c.click) {
            ASSERT_TRUE(m_browser->click("page", 100, 100).has_value());
            ASSERT_TRUE(m_browser->wait_for_script("page", "!!window.__clicked"));
            answer = m_browser->evaluate("page", "window.__clicked");
        } else {
            answer = m_browser->evaluate("page", "window.__ask()");
        }
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, "NotAllowedError");
    }

    run_tool("record");
    EXPECT_EQ(notices(), std::vector<std::string> {});
    ASSERT_TRUE(tools::lock_tools(app())->recording.has_value());
    ASSERT_TRUE(wait_for_recorded_data());
    auto pulled = stop_and_pull_now();
    ASSERT_TRUE(pulled.has_value()) << pulled.error();
    EXPECT_EQ(pulled->bytes.substr(0, 4), std::string("\x1a\x45\xdf\xa3", 4));
}

}  // namespace
}  // namespace quillmont::testing
