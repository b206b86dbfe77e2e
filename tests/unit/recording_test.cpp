// The page recording on the fake engine: a scripted recorder page answers the scripts, and the
// tests drive start, stop and the watchdog on the fake clock.
#include "platform/crypto/base64.h"
#include "platform/log.h"
#include "shared/address_rules.h"
#include "tabs/tab_views.h"
#include "main/module_links.h"
#include "tests/unit/support/bounded_call.h"
#include "tests/unit/support/scratch.h"
#include "tests/unit/support/tabs_app.h"
#include "tools/capture_commands.h"
#include "tools/recording.h"
#include "tools/screenshots.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace quillmont::tools {
namespace {

using platform::Json;
using namespace std::chrono_literals;

// What the title bar was told.
struct SeenBar {
    std::mutex mutex;
    std::vector<std::string> notices;
    int renders { 0 };
};

// The recorder's page: an answer per script, the finished file it streams, and a log of every
// script, read and permission call in order.
struct ScriptedPage {
    std::mutex mutex;
    std::map<RecorderScript, std::expected<Json, std::string>> answers {
        { RecorderScript::Share, Json("shared") },
        { RecorderScript::Start, Json("ok") },
        { RecorderScript::State, Json("recording") },
        { RecorderScript::Stop, Json(0) },
        { RecorderScript::Forget, Json(true) },
        { RecorderScript::Cancel, Json(true) },
    };
    std::expected<std::int64_t, std::string> world = 7;
    // How many times making the recorder's world fails before `world` is given.
    int world_failures { 0 };
    std::string file;
    std::size_t read_at { 0 };
    std::vector<std::string> log;
    // IO.close and Runtime.releaseObject, which go one way and may come in either order.
    std::vector<std::string> let_go;
    // The view each recorder script ran in.
    std::vector<std::string> script_views;
    // Holds the stop script until released.
    bool hold_stop { false };
    std::condition_variable released;

    void answer(RecorderScript script, std::expected<Json, std::string> value)
    {
        std::lock_guard lock(mutex);
        answers[script] = std::move(value);
    }
    void set_file(std::string bytes)
    {
        std::lock_guard lock(mutex);
        answers[RecorderScript::Stop] = Json(bytes.size());
        file = std::move(bytes);
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex);
        return log;
    }
    std::size_t count(std::string const& entry)
    {
        auto const entries = seen();
        return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
    }
    void release()
    {
        std::lock_guard lock(mutex);
        hold_stop = false;
        released.notify_all();
    }
};

std::vector<std::string> scripts_only(std::vector<std::string> log)
{
    std::erase_if(log, [](std::string const& entry) { return entry.starts_with("permission "); });
    return log;
}

char const* script_name(RecorderScript script)
{
    switch (script) {
    case RecorderScript::Share: return "share";
    case RecorderScript::Start: return "start";
    case RecorderScript::State: return "state";
    case RecorderScript::Stop: return "stop";
    case RecorderScript::Forget: return "forget";
    case RecorderScript::Cancel: return "cancel";
    }
    return "?";
}

class Recording : public testing_support::TabsAppTest {
protected:
    // The title bar stood in for by a record of what it was told; false: the real one.
    virtual bool stub_bar() const { return true; }

    void SetUp() override
    {
        TabsAppTest::SetUp();
        // The links as the program wires them, with the title bar replaced unless told otherwise.
        auto links = tools_links();
        if (stub_bar()) {
            links.notice = [](platform::App& app, std::string text) {
                auto& bar = app.state_of<SeenBar>();
                std::lock_guard lock(bar.mutex);
                bar.notices.push_back(std::move(text));
            };
            links.render_bar = [](platform::App& app) {
                auto& bar = app.state_of<SeenBar>();
                std::lock_guard lock(bar.mutex);
                ++bar.renders;
            };
        }
        manage_tools(app(), std::move(links));
        app().manage_state<SeenBar>();
        auto id = tabs::open_tab(app(), "/crm", true);
        ASSERT_TRUE(id.has_value());
        m_tab_id = *id;
        pump();
        auto view = tabs::active_tab_view(app());
        ASSERT_TRUE(view.has_value());
        m_tab = view->label;
        script(m_page);
    }

    void script(std::shared_ptr<ScriptedPage> page)
    {
        m_page = page;
        engine().set_devtools_responder([page](std::string const& view, std::string const& method, Json const& params)
                                            -> std::expected<Json, std::string> {
            auto note = [&](std::string entry) {
                std::lock_guard lock(page->mutex);
                page->log.push_back(std::move(entry));
            };
            if (method == "Page.getFrameTree")
                return Json { { "frameTree", { { "frame", { { "id", "frame-1" } } } } } };
            if (method == "Page.createIsolatedWorld") {
                // The tab's own set-up makes worlds of its own.
                if (params.value("worldName", "") != kRecorderWorld)
                    return Json { { "executionContextId", 99 } };
                std::lock_guard lock(page->mutex);
                if (page->world_failures > 0) {
                    --page->world_failures;
                    return std::unexpected(std::string("Page.getFrameTree took too long."));
                }
                if (!page->world)
                    return std::unexpected(page->world.error());
                return Json { { "executionContextId", *page->world } };
            }
            if (method == "Browser.setPermission") {
                note("permission " + params["permission"]["name"].get<std::string>() + " " + params["setting"].get<std::string>() + " "
                    + params["origin"].get<std::string>());
                return Json::object();
            }
            // The finished file, streamed: a handle on it, then reads from where the last ended.
            if (method == "IO.resolveBlob") {
                EXPECT_EQ(params["objectId"], "file-7");
                return Json { { "uuid", "uuid-7" } };
            }
            if (method == "IO.read") {
                EXPECT_EQ(params["handle"], "blob:uuid-7");
                std::lock_guard lock(page->mutex);
                auto const start = std::min(page->read_at, page->file.size());
                auto const end = std::min(start + params["size"].get<std::size_t>(), page->file.size());
                page->log.push_back("read " + std::to_string(start) + "-" + std::to_string(end));
                page->read_at = end;
                return Json { { "data", platform::base64_encode(std::string_view(page->file).substr(start, end - start)) },
                    { "base64Encoded", true }, { "eof", end == page->file.size() } };
            }
            if (method == "IO.close" || method == "Runtime.releaseObject") {
                std::lock_guard lock(page->mutex);
                page->let_go.push_back(method);
                return Json::object();
            }
            if (method != "Runtime.evaluate" || !params.contains("expression") || !params["expression"].is_string())
                return Json::object();
            auto const& expression = params["expression"].get_ref<std::string const&>();
            if (expression == kRecorderReadyExpression)
                return Json { { "result", { { "value", view == kRecorderView } } } };
            if (expression == kFinishedFileExpression) {
                note("file");
                EXPECT_EQ(params["returnByValue"], false);
                std::lock_guard lock(page->mutex);
                page->read_at = 0;
                return Json { { "result", { { "type", "object" }, { "objectId", "file-7" } } } };
            }
            for (auto script : { RecorderScript::Share, RecorderScript::Start, RecorderScript::State, RecorderScript::Stop,
                     RecorderScript::Forget, RecorderScript::Cancel }) {
                if (expression != recorder_script(script))
                    continue;
                note(script_name(script));
                EXPECT_EQ(params["contextId"], 7);
                std::unique_lock lock(page->mutex);
                page->script_views.push_back(view);
                if (script == RecorderScript::Stop)
                    page->released.wait(lock, [&] { return !page->hold_stop; });
                auto answer = page->answers.at(script);
                if (!answer)
                    return std::unexpected(answer.error());
                return Json { { "result", { { "value", *answer } } } };
            }
            return std::unexpected(std::string("unknown script"));
        });
    }

    // Runs a tool on its own thread while this one keeps the UI loop turning.
    void run_tool(std::string const& tool)
    {
        auto done = std::async(std::launch::async, [this, tool] { run(app(), tool, ""); });
        EXPECT_TRUE(pump_until([&] { return done.wait_for(0ms) == std::future_status::ready; }, 20s));
        done.get();
    }

    // Moves the fake clock and waits for the watchdog passes it set off to have run the state
    // script `passes` more times (or to have stopped).
    void advance_and_settle(platform::Millis by, std::size_t passes = 1)
    {
        auto const before = m_page->count("state") + m_page->count("stop");
        advance(by);
        EXPECT_TRUE(pump_until([&] { return m_page->count("state") + m_page->count("stop") >= before + passes; }, 10s));
        // The pass's own end, its re-arm or its notices, comes once the script has answered: its
        // thread ends after it.
        EXPECT_TRUE(pump_until([] { return !watch_running(); }, 10s));
        pump();
    }

    // Whether a watchdog pass is under way: each runs on a thread of its own, named for it.
    static bool watch_running()
    {
        std::error_code error;
        for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "recording watch")
                return true;
        }
        return false;
    }

    std::vector<std::string> notices()
    {
        auto& bar = app().state_of<SeenBar>();
        std::lock_guard lock(bar.mutex);
        return bar.notices;
    }
    void clear_notices()
    {
        auto& bar = app().state_of<SeenBar>();
        std::lock_guard lock(bar.mutex);
        bar.notices.clear();
    }
    std::optional<ActiveRecording> recording() { return lock_tools(app())->recording; }

    std::shared_ptr<ScriptedPage> m_page = std::make_shared<ScriptedPage>();
    std::string m_tab;
    std::uint32_t m_tab_id { 0 };
};

TEST(RecordingRules, StartNoticesSizesAndSlices)
{
    struct NoticeCase {
        std::optional<std::string> reason;
        std::optional<std::string> notice;
    };
    NoticeCase const notices[] = {
        { std::nullopt, "The recording did not start." },
        { "NotAllowedError: Permission denied by user", std::nullopt },
        { "Permission denied", std::nullopt },
        { "AbortError: the share was cancelled", std::nullopt },
        // The browser gave up waiting for the tab's picture: nobody said no.
        { "AbortError: Timeout starting video source", "The recording did not start. AbortError: Timeout starting video source" },
        { "Runtime.evaluate took too long.", "The recording did not start. Runtime.evaluate took too long." },
        { "TypeError: x\tis not\x01 defined", "The recording did not start. TypeError: xis not defined" },
        { std::string(500, 'e'), "The recording did not start. " + std::string(200, 'e') },
    };
    for (auto const& c : notices) {
        SCOPED_TRACE(c.reason.value_or("(none)"));
        EXPECT_EQ(start_failure_notice(c.reason), c.notice);
    }

    EXPECT_EQ(read_start_answer("ok"), StartAnswer::Voice);
    EXPECT_EQ(read_start_answer("ok-no-voice"), StartAnswer::NoVoice);
    for (Json const& other : { Json("busy"), Json("OK"), Json(true), Json(nullptr), Json::object() })
        EXPECT_EQ(read_start_answer(other), StartAnswer::Unexpected) << other.dump();

    // The file's size, fractions dropped: 0.5 is an empty file.
    EXPECT_EQ(read_file_size(5'000'000), 5'000'000u);
    EXPECT_EQ(read_file_size(12.9), 12u);
    EXPECT_EQ(read_file_size(0.5), 0u);
    EXPECT_EQ(read_file_size(1e30), std::numeric_limits<std::uint64_t>::max());
    for (Json const& none : { Json(0), Json(-1), Json("12"), Json(nullptr), Json(std::nan("")) })
        EXPECT_EQ(read_file_size(none), std::nullopt) << none.dump();

    std::uint64_t const mib2 = 2'097'152;
    EXPECT_TRUE(recording_slices(0).empty());
    EXPECT_EQ(recording_slices(1), (std::vector<Slice> { { 0, mib2 } }));
    EXPECT_EQ(recording_slices(mib2), (std::vector<Slice> { { 0, mib2 } }));
    EXPECT_EQ(recording_slices(mib2 + 1).size(), 2u);
    EXPECT_EQ(recording_slices(5'000'000), (std::vector<Slice> { { 0, 2'097'152 }, { 2'097'152, 4'194'304 }, { 4'194'304, 6'291'456 } }));
    // Past 256 MiB the pull stops there.
    auto const big = recording_slices(300u * 1024 * 1024);
    ASSERT_EQ(big.size(), 128u);
    EXPECT_EQ(big.back().end, kMaxRecordingBytes);
}

// The microphone is given to the recorder's own page, on the built-in pages' origin, just before
// the start script, and taken back with the page when a start fails.
TEST_F(Recording, StartAnswersAndTheRecorderPagesGrant)
{
    struct Case {
        char const* name;
        std::expected<std::int64_t, std::string> world;
        std::expected<Json, std::string> share;
        std::expected<Json, std::string> start;
        std::vector<std::string> scripts;  // what ran, in order
        std::vector<std::string> notices;
        bool recording;
        // A refusal taken as the person's "no" gets no notice, but its reason is in the log.
        char const* logged = nullptr;
    };
    std::string const didnt = kDidNotStartText;
    Case const cases[] = {
        { "declined share", 7, std::unexpected("NotAllowedError: Permission denied by user"), Json("ok"), { "share" }, {}, false,
            "NotAllowedError: Permission denied by user" },
        { "cancelled share", 7, std::unexpected("AbortError: cancelled"), Json("ok"), { "share" }, {}, false, "AbortError: cancelled" },
        { "share timed out", 7, std::unexpected("AbortError: Timeout starting video source"), Json("ok"), { "share" },
            { didnt + " AbortError: Timeout starting video source" }, false },
        { "page busy at share", 7, Json("busy"), Json("ok"), { "share" }, { didnt }, false },
        { "no world", std::unexpected("The page has no frame."), Json("shared"), Json("ok"), {}, { didnt + " The page has no frame." }, false },
        { "page busy at start", 7, Json("shared"), Json("busy"), { "share", "start" }, { didnt }, false },
        { "start throws", 7, Json("shared"), std::unexpected("TypeError: boom"), { "share", "start" }, { didnt + " TypeError: boom" }, false },
        { "start declined", 7, Json("shared"), std::unexpected("NotAllowedError: no"), { "share", "start" }, {}, false, "NotAllowedError: no" },
        { "no microphone", 7, Json("shared"), Json("ok-no-voice"), { "share", "start" }, { kNoVoiceText }, true },
        { "with voice", 7, Json("shared"), Json("ok"), { "share", "start" }, {}, true },
    };
    std::string const granted = "permission microphone granted " + shared::internal_origin();
    std::string const taken_back = "permission microphone prompt " + shared::internal_origin();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = std::make_shared<ScriptedPage>();
        page->world = c.world;
        page->answers[RecorderScript::Share] = c.share;
        page->answers[RecorderScript::Start] = c.start;
        script(page);
        {
            auto tools = lock_tools(app());
            tools->recording.reset();
        }
        clear_notices();

        test::ScratchDir logs;
        {
            platform::LogFile log_file(logs.path() / "quillmont.log");
            run_tool("record");
        }
        auto const logged = test::read_bytes(logs.path() / "quillmont.log");
        if (c.logged)
            EXPECT_NE(logged.find(std::string("a recording did not start, taken as declined: ") + c.logged), std::string::npos) << logged;
        else
            EXPECT_EQ(logged.find("did not start"), std::string::npos) << logged;
        EXPECT_EQ(scripts_only(page->seen()), c.scripts);
        EXPECT_EQ(notices(), c.notices);
        for (auto const& view : page->script_views)
            EXPECT_EQ(view, kRecorderView);
        auto const now = recording();
        ASSERT_EQ(now.has_value(), c.recording);
        if (now) {
            EXPECT_EQ(now->tab, m_tab);
            EXPECT_EQ(now->context, 7);
            EXPECT_GT(now->started, 1.7e12);
        }
        std::vector<std::string> permissions;
        for (auto const& entry : page->seen())
            if (entry.starts_with("permission "))
                permissions.push_back(entry);
        std::vector<std::string> expected;
        if (page->count("start"))
            expected.push_back(granted);
        if (!c.recording && !c.scripts.empty())
            expected.push_back(taken_back);
        if (!c.recording && c.scripts.empty())
            expected.push_back(taken_back);
        EXPECT_EQ(permissions, expected);
        // The recorder's page lives exactly as long as the recording.
        pump();
        EXPECT_EQ(app().view_by_label(kRecorderView).has_value(), c.recording);
        if (page->count("start")) {
            auto const seen = page->seen();
            auto const start = std::find(seen.begin(), seen.end(), "start");
            ASSERT_NE(start, seen.begin());
            EXPECT_EQ(*(start - 1), granted);
        }
        EXPECT_FALSE(lock_tools(app())->recording_busy);
        run_tool("stop");
        clear_notices();
    }
}

// A web site's origin is never granted anything: the microphone goes to the recorder's page on the
// built-in pages' origin, and back when the recording ends.
// The recorder's page is new for each recording: a browser short of time can be slow to make its
// world, and that is the page still loading, not a start that failed.
TEST_F(Recording, ARecorderWorldThatIsSlowToComeIsWaitedFor)
{
    m_page->world_failures = 2;
    run_tool("record");
    EXPECT_TRUE(recording().has_value());
    EXPECT_EQ(notices(), std::vector<std::string> {});
    EXPECT_EQ(scripts_only(m_page->seen()), (std::vector<std::string> { "share", "start" }));
}

TEST_F(Recording, AWebSiteIsNeverGrantedAnything)
{
    engine().raise_url_changed(m_tab, "https://www.example.com/page?q=1");
    pump();
    m_page->set_file("a file");
    run_tool("record");
    ASSERT_TRUE(recording().has_value());
    run_tool("stop");
    std::vector<std::string> permissions;
    for (auto const& entry : m_page->seen())
        if (entry.starts_with("permission "))
            permissions.push_back(entry);
    EXPECT_EQ(permissions, (std::vector<std::string> { "permission microphone granted " + shared::internal_origin(), "permission microphone prompt " + shared::internal_origin() }));
    // Taken back only once the recorder has stopped and its file is out.
    auto const seen = m_page->seen();
    EXPECT_GT(std::find(seen.begin(), seen.end(), permissions.back()), std::find(seen.begin(), seen.end(), "forget"));
    pump();
    EXPECT_FALSE(app().view_by_label(kRecorderView).has_value());
}

TEST_F(Recording, ASecondStartIsRefusedWhileOneIsUnderWay)
{
    {
        auto tools = lock_tools(app());
        tools->recording_busy = true;
    }
    run_tool("record");
    EXPECT_EQ(notices(), std::vector<std::string> { kAlreadyRecordingText });
    EXPECT_TRUE(m_page->seen().empty());
    // A stop while busy returns quietly.
    run_tool("stop");
    EXPECT_EQ(notices().size(), 1u);
    {
        auto tools = lock_tools(app());
        tools->recording_busy = false;
    }

    run_tool("record");
    ASSERT_TRUE(recording().has_value());
    run_tool("record");
    EXPECT_EQ(notices(), (std::vector<std::string> { kAlreadyRecordingText, kAlreadyRecordingText }));
    EXPECT_EQ(m_page->count("share"), 1u);
    EXPECT_EQ(recording()->id, 1u);
}

TEST_F(Recording, TwoQuickStopsSaveOnceStreamedInPieces)
{
    run_tool("record");
    std::string file(5'000'000, '\0');
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 7 % 251);
    m_page->set_file(file);
    {
        std::lock_guard lock(m_page->mutex);
        m_page->hold_stop = true;
    }
    auto first = std::async(std::launch::async, [this] { return finish_recording(app(), false); });
    // The first stop has taken the recording and waits in the stop script.
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (m_page->count("stop") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(recording().has_value());
    EXPECT_TRUE(finish_recording(app(), false).has_value());  // the second: quietly nothing
    m_page->release();
    // The hand-over asks the UI thread: keep it turning.
    EXPECT_TRUE(pump_until([&] { return first.wait_for(0ms) == std::future_status::ready; }, 20s));
    auto const saved = first.get();
    EXPECT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(lock_tools(app())->pending.size(), 1u);
    EXPECT_EQ(lock_tools(app())->pending.begin()->second.bytes, file);

    EXPECT_EQ(scripts_only(m_page->seen()), (std::vector<std::string> { "share", "start", "stop", "file", "read 0-2097152", "read 2097152-4194304",
                                  "read 4194304-5000000", "forget" }));
    EXPECT_TRUE(pump_until([&] { std::lock_guard lock(m_page->mutex); return m_page->let_go.size() == 2; }, 10s));
    EXPECT_EQ(notices().front(), kSavingRecordingText);
    EXPECT_FALSE(lock_tools(app())->recording_busy);
}

// The recording's start, which the bar shows the time from, and its file's name are read from the
// App's clock, which the test sets, not the system's.
TEST_F(Recording, ItsStartAndItsFileNameFollowTheAppsClock)
{
    run_tool("record");
    auto const started = recording();
    ASSERT_TRUE(started.has_value());
    auto const now_seconds = static_cast<double>(app().clock().unix_now());
    EXPECT_GE(started->started, now_seconds * 1000);
    EXPECT_LT(started->started, (now_seconds + 1) * 1000);

    m_page->set_file("webm bytes");
    auto saved = std::async(std::launch::async, [this] { return finish_recording(app(), false); });
    EXPECT_TRUE(pump_until([&] { return saved.wait_for(0ms) == std::future_status::ready; }, 20s));
    auto const done = saved.get();
    ASSERT_TRUE(done.has_value()) << done.error();
    auto const tools = lock_tools(app());
    ASSERT_EQ(tools->pending.size(), 1u);
    EXPECT_EQ(tools->pending.begin()->second.name, capture_file_name(started->title, "webm", "recording", clock_local_time()));
}

TEST_F(Recording, EmptyLostAndTooLongRecordings)
{
    struct Case {
        char const* name;
        std::expected<Json, std::string> stop;
        std::vector<std::string> scripts;
        std::string notice;
    };
    Case const cases[] = {
        { "size 0", Json(0), { "stop", "forget" }, kRecordingEmptyText },
        { "size 0.5", Json(0.5), { "stop", "forget" }, kRecordingEmptyText },
        { "no recorder", Json(-1), { "stop", "forget" }, kRecordingEmptyText },
        { "page gone", std::unexpected("Cannot find context with specified id"), { "stop" }, kRecordingLostText },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = std::make_shared<ScriptedPage>();
        script(page);
        run_tool("record");
        ASSERT_TRUE(recording().has_value());
        page->answer(RecorderScript::Stop, c.stop);
        clear_notices();
        run_tool("stop");
        auto seen = scripts_only(page->seen());
        EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()), c.scripts);
        EXPECT_EQ(notices(), std::vector<std::string> { c.notice });
        EXPECT_FALSE(recording().has_value());
        EXPECT_FALSE(lock_tools(app())->recording_busy);
    }

    // A tab closed under the recording.
    script(std::make_shared<ScriptedPage>());
    run_tool("record");
    ASSERT_TRUE(recording().has_value());
    clear_notices();
    tabs::close_tab(app(), m_tab_id);
    pump();
    ASSERT_FALSE(app().view_by_label(m_tab).has_value());
    run_tool("stop");
    EXPECT_EQ(notices(), std::vector<std::string> { kRecordingLostText });
    EXPECT_EQ(m_page->count("stop"), 0u);
}

TEST_F(Recording, APullPast256MiBIsCutThereAndSaysSo)
{
    run_tool("record");
    // The page claims 300 MiB; its stream is short, to keep the test light.
    auto page = m_page;
    auto const encoded = platform::base64_encode("\x1a\x45\xdf\xa3");
    engine().set_devtools_responder([page, encoded](std::string const&, std::string const& method, Json const& params) -> std::expected<Json, std::string> {
        if (method == "IO.resolveBlob")
            return Json { { "uuid", "uuid-7" } };
        if (method == "IO.read") {
            std::lock_guard lock(page->mutex);
            page->log.push_back("read");
            return Json { { "data", encoded }, { "base64Encoded", true }, { "eof", ++page->read_at == 128 } };
        }
        // The tab's own set-up may still be talking to its page.
        if (method != "Runtime.evaluate" || !params.contains("contextId") || params["contextId"] != 7)
            return Json::object();
        auto const& expression = params["expression"].get_ref<std::string const&>();
        if (expression == recorder_script(RecorderScript::Stop))
            return Json { { "result", { { "value", 300.0 * 1024 * 1024 } } } };
        if (expression == recorder_script(RecorderScript::Forget))
            return Json { { "result", { { "value", true } } } };
        if (expression == kFinishedFileExpression)
            return Json { { "result", { { "type", "object" }, { "objectId", "file-7" } } } };
        return std::unexpected(std::string("unknown script"));
    });
    clear_notices();
    run_tool("stop");
    EXPECT_EQ(m_page->count("read"), 128u);
    ASSERT_FALSE(notices().empty());
    EXPECT_EQ(notices().front(), kRecordingCutText);
}

TEST_F(Recording, TheWatchdogStopsAt300SecondsWithTheNotice)
{
    run_tool("record");
    ASSERT_TRUE(recording().has_value());
    m_page->set_file("\x1a\x45\xdf\xa3 webm");
    // At 298 s the recorder still records: nothing happens.
    advance_and_settle(298s);
    EXPECT_TRUE(recording().has_value());
    EXPECT_EQ(m_page->count("state"), 1u);
    EXPECT_TRUE(notices().empty());
    // The first pass at or after 300 s stops it without asking the page.
    advance_and_settle(2s);
    EXPECT_TRUE(pump_until([&] { return notices().size() >= 2; }, 10s));
    EXPECT_FALSE(recording().has_value());
    EXPECT_EQ(m_page->count("state"), 1u);
    auto const said = notices();
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said[0], kRecordingLimitText);
    EXPECT_EQ(said[1], kSavingRecordingText);
    EXPECT_EQ(m_page->count("read 0-9"), 1u);
    // The watchdog has ended: no later pass.
    advance_and_settle(10s, 0);
    EXPECT_EQ(m_page->count("state"), 1u);
}

TEST_F(Recording, APageSideStopIsSavedAtTheNextPassWithoutTheLimitNotice)
{
    run_tool("record");
    m_page->set_file("\x1a\x45\xdf\xa3 webm");
    advance_and_settle(2s);
    EXPECT_TRUE(recording().has_value());
    // The person stopped sharing from the browser: the recorder went inactive.
    m_page->answer(RecorderScript::State, Json("inactive"));
    advance_and_settle(2s);
    EXPECT_TRUE(pump_until([&] { return !notices().empty(); }, 10s));
    EXPECT_FALSE(recording().has_value());
    auto const said = notices();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0], kSavingRecordingText);
    EXPECT_EQ(std::count(said.begin(), said.end(), kRecordingLimitText), 0);
}

// A microphone that goes away mid-recording is not recorded as silence without a word: the person
// is told as at a start without it, once, and the recording goes on.
TEST_F(Recording, AMicrophoneLostMidRecordingIsToldOnce)
{
    run_tool("record");
    EXPECT_EQ(notices(), std::vector<std::string> {});
    m_page->answer(RecorderScript::State, Json(kVoiceLostState));
    advance_and_settle(2s);
    EXPECT_TRUE(pump_until([&] { return !notices().empty(); }, 10s));
    m_page->answer(RecorderScript::State, Json("recording"));
    advance_and_settle(2s);
    EXPECT_TRUE(recording().has_value());
    EXPECT_EQ(notices(), std::vector<std::string> { kNoVoiceText });
}

TEST_F(Recording, ARestartInTheSameTabIsNotStoppedByTheOldWatchdog)
{
    m_page->set_file("\x1a\x45\xdf\xa3 webm");
    run_tool("record");
    auto const first = recording()->id;
    m_clock->advance(1s);
    run_tool("stop");
    ASSERT_FALSE(recording().has_value());
    // A new recording in the same tab, one second after the first began.
    run_tool("record");
    ASSERT_TRUE(recording().has_value());
    EXPECT_NE(recording()->id, first);
    EXPECT_EQ(recording()->tab, m_tab);
    clear_notices();

    // At 2 s the old watchdog finds another recording and ends; the new one passes at 3 s.
    advance_and_settle(1s, 0);
    advance_and_settle(1s);
    EXPECT_TRUE(recording().has_value());
    // 300 s after the first start, the second has run 299 s: it goes on.
    // (The first recording's hand-over, never taken, has meanwhile said so.)
    auto limit_notices = [this] {
        auto const said = notices();
        return std::count(said.begin(), said.end(), kRecordingLimitText);
    };
    advance_and_settle(297s);
    EXPECT_TRUE(recording().has_value());
    EXPECT_EQ(limit_notices(), 0);
    // Its own five minutes end at its next pass.
    advance_and_settle(2s);
    EXPECT_FALSE(recording().has_value());
    EXPECT_EQ(limit_notices(), 1);
}

// The recording on the title bar the program wires it to: its notices and its clock reach the
// bar's page, whatever the tools hold when they speak.
class RecordingOnTheBar : public Recording {
protected:
    bool stub_bar() const override { return false; }

    // Runs a tool as the drop-down does; one that never returns stops the test program.
    void run_tool_or_stop(std::string const& tool)
    {
        testing_support::call_or_stop([this, tool] { run(app(), tool, ""); }, [this] { pump(); }, 20s, "the tool '" + tool + "'");
    }
    // The state last pushed into the title bar, as its page receives it.
    Json bar_state()
    {
        return pushed("bar");
    }
    void clear_bar_notice() { tabs::lock_tabs(app())->notice.reset(); }
};

TEST_F(RecordingOnTheBar, ARecordChosenWhileOneStartsRunsOrIsSavedIsRefusedOnTheBar)
{
    // Starting: the first start has not finished its scripts yet.
    lock_tools(app())->recording_busy = true;
    run_tool_or_stop("record");
    EXPECT_EQ(bar_state()["notice"], kAlreadyRecordingText);
    lock_tools(app())->recording_busy = false;

    clear_bar_notice();
    run_tool_or_stop("record");
    ASSERT_TRUE(recording().has_value());
    EXPECT_TRUE(bar_state()["notice"].is_null());
    EXPECT_TRUE(bar_state()["recording"].is_number());

    // Running.
    run_tool_or_stop("record");
    EXPECT_EQ(bar_state()["notice"], kAlreadyRecordingText);

    // Being saved: the stop waits in its script while the person chooses to record again.
    m_page->set_file(std::string(1000, 'v'));
    {
        std::lock_guard lock(m_page->mutex);
        m_page->hold_stop = true;
    }
    clear_bar_notice();
    auto saving = std::async(std::launch::async, [this] { return finish_recording(app(), false); });
    EXPECT_TRUE(pump_until([&] { return m_page->count("stop") == 1; }, 10s));
    run_tool_or_stop("record");
    EXPECT_EQ(bar_state()["notice"], kAlreadyRecordingText);
    EXPECT_TRUE(bar_state()["recording"].is_null());
    m_page->release();
    testing_support::call_or_stop([&] { saving.wait(); }, [this] { pump(); }, 20s, "saving the recording");
    auto const saved = saving.get();
    EXPECT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(bar_state()["notice"], kSavingRecordingText);
    EXPECT_EQ(m_page->count("share"), 1u);
}

}  // namespace
}  // namespace quillmont::tools
