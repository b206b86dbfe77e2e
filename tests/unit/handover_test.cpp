// Handing a finished file to a portal page on the fake engine: which view is told, the event it
// gets, the file served once, dropped after 20 s with a notice, and what the portal's report
// shows in the title bar.
#include "platform/desktop/clipboard.h"
#include "shared/caller_checks.h"
#include "tests/unit/support/tools_app.h"
#include "tools/capture_commands.h"
#include "tools/handover.h"
#include "tools/tools.h"

#include "build_settings.h"

#include <gtest/gtest.h>

#include <future>

namespace quillmont::tools {
namespace {

using namespace std::chrono_literals;
using platform::Json;

// Address of the portal origin built from the build settings; the pages used below are paths under
// it.
std::string const kPortal = std::string("https://") + build::kPortalHost;

// One tab of the strip; `site` marks a tab opened on a web site rather than the portal.
struct TabSpec {
    std::uint32_t id;
    bool site { false };
    // The view's address; none: the tab was restored and its view never made.
    std::optional<std::string> address;
};

// Fixture on the fake engine with a main window: tests set a tab strip, hand files over, and run
// the capture commands as a chosen caller.
class HandOver : public testing_support::ToolsAppTest {
protected:
    // The strip as given, each created view on its address; `side` opens the side panel there.
    void set_strip(std::vector<TabSpec> const& specs, std::uint32_t active, std::uint32_t last_portal, std::optional<std::string> side = {})
    {
        {
            // The block releases the tabs lock before views are built and pump runs.
            auto tabs = tabs::lock_tabs(app());
            tabs->tabs.clear();
            for (auto const& spec : specs) {
                tabs::Tab tab;
                tab.id = spec.id;
                tab.label = tabs::tab_label(spec.id);
                tab.site = spec.site;
                // A tab without an address counts as restored, its view not yet made, and no view
                // is built for it below.
                tab.view_created = spec.address.has_value();
                tabs->tabs.push_back(tab);
            }
            tabs->active = active;
            tabs->last_portal = last_portal;
        }
        for (auto const& spec : specs) {
            if (spec.address) {
                ASSERT_TRUE(app().build_child_view("main", { .label = tabs::tab_label(spec.id), .url = *spec.address }).has_value());
            }
        }
        if (side) {
            ASSERT_TRUE(app().build_child_view("main", { .label = "side", .url = *side }).has_value());
        }
        // Runs the queued work so that the views exist before the test hands anything over.
        pump();
    }

    // The views that were sent the event.
    std::vector<std::string> told()
    {
        // A view appears once for each script that held the event, so comparing with a one-element
        // list also proves it was told only once.
        std::vector<std::string> views;
        for (auto const& label : engine().view_labels()) {
            auto const view = engine().view(label);
            for (auto const& script : view->evals)
                if (script.find(kSaveCaptureEvent) != std::string::npos)
                    views.push_back(label);
        }
        return views;
    }

    std::vector<std::string> pending_ids()
    {
        auto tools = lock_tools(app());
        std::vector<std::string> ids;
        for (auto const& [id, entry] : tools->pending)
            ids.push_back(id);
        return ids;
    }

    std::optional<std::string> notice()
    {
        auto tabs = tabs::lock_tabs(app());
        return tabs->notice ? std::optional(tabs->notice->text) : std::nullopt;
    }

    // Hands a file over from a plain thread, as the picture output and the recording do.
    std::expected<void, std::string> send(std::string bytes = "picture", std::string kind = "image")
    {
        // Runs on a separate thread, as the capture producers do, and waits for the result. The
        // arguments are moved from this call's copies, which stay alive until get returns.
        auto sent = std::async(std::launch::async, [&] {
            return send_capture_to_portal(app(), std::move(bytes), kind == "video" ? "video/webm" : "image/png",
                "Quillmont Deals 2030-01-02 03.04.05.png", kind);
        }).get();
        // Runs the work that the hand-over queued, such as the event script.
        pump();
        return sent;
    }

    // Runs a command body from `view` on `address`: "= <json>", "bytes:<content>" or the error text.
    template<typename Body>
    std::string command(Body body, std::string const& name, Json args, std::string const& view, std::string const& address)
    {
        platform::CallerView const caller { view, "main", address };
        std::promise<platform::CallAnswer> answered;
        auto future = answered.get_future();
        // The answer callback fulfils the promise; the call is moved into the body.
        platform::CommandCall call(name, caller, std::move(args),
            [&answered](platform::CallAnswer answer) { answered.set_value(std::move(answer)); });
        // The body runs off the test thread; pump then runs what it queued, and future.get waits
        // for the answer.
        std::async(std::launch::async, [&] { body(app(), std::move(call), caller); }).get();
        pump();
        auto answer = future.get();
        // Encodes each answer kind as text, so that tests can compare results with a single
        // string.
        if (auto const* json = std::get_if<platform::AnswerJson>(&answer))
            return "= " + json->dump();
        if (auto const* bytes = std::get_if<platform::CallBytes>(&answer))
            return "bytes:" + bytes->bytes;
        return std::get<platform::CallError>(answer).text;
    }

    // The caller's address follows the view: the side panel page for `side`, the portal's crm page
    // otherwise.
    std::string take(std::string const& id, std::string const& view = "tab-1")
    {
        return command(capture_take_command, "capture_take", Json { { "id", id } }, view,
            view == "side" ? kPortal + "/ext/panel" : kPortal + "/crm");
    }
};

TEST_F(HandOver, TheFileGoesToTheFirstViewThatShowsThePortal)
{
    // `opening` is the internal start page, which does not count as the portal.
    std::string const crm = kPortal + "/crm", site = "https://example.com/", opening = "http://" + std::string(build::kInternalHost) + "/index.html";
    struct Case {
        char const* what;
        std::vector<TabSpec> strip;
        std::uint32_t active;
        std::uint32_t last_portal;
        std::optional<std::string> side;
        std::optional<std::string> expected;  // none: nobody is told
    };
    // Trace of the third case: active tab 2 is a web site, and last_portal 3 wins over tab-1,
    // which comes first in the strip. In the fifth, the only tab is on the opening page, so the
    // side panel, on the portal, is told.
    std::vector<Case> const cases {
        { "a web site in front of an older portal tab", { { 1, false, crm }, { 2, true, site } }, 2, 1, {}, "tab-1" },
        { "the strip order when no portal tab was active", { { 1, true, site }, { 2, false, crm }, { 3, false, crm } }, 1, 0, {}, "tab-2" },
        { "the last portal tab before the strip order", { { 1, false, crm }, { 2, true, site }, { 3, false, crm } }, 2, 3, {}, "tab-3" },
        { "a restored tab whose view was never made", { { 1, false, {} }, { 2, false, crm } }, 1, 1, crm, "tab-2" },
        { "a portal tab still on the opening page", { { 1, false, opening } }, 1, 1, crm + "/ext/panel", "side" },
        { "only the side panel on the portal", { { 1, true, site } }, 1, 0, kPortal + "/ext/panel", "side" },
        { "a side panel on another site", { { 1, true, site } }, 1, 0, site, std::nullopt },
        { "nothing at all", {}, 0, 0, {}, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from no tab or side views and no pending files, so the views and ids
        // counted come from this case alone.
        for (auto const& label : engine().view_labels())
            if (label.starts_with("tab-") || label == "side")
                app().close_view(label);
        {
            auto tools = lock_tools(app());
            tools->pending.clear();
        }
        set_strip(c.strip, c.active, c.last_portal, c.side);
        auto const sent = send();
        if (c.expected) {
            EXPECT_TRUE(sent.has_value()) << sent.error();
            EXPECT_EQ(told(), std::vector<std::string> { *c.expected });
            EXPECT_EQ(pending_ids().size(), 1u);
        } else {
            // With no portal view, the send fails with this text and nothing is stored.
            EXPECT_EQ(sent, std::unexpected(std::string("Open a Quillmont tab and sign in, then try again.")));
            EXPECT_TRUE(told().empty());
            EXPECT_TRUE(pending_ids().empty()) << "the bytes are kept";
        }
    }
}

TEST_F(HandOver, TheEventCarriesTheDetailInNameOrder)
{
    // Keys come out in name order: id, kind, mime, name, size. Quotes in the name are escaped.
    EXPECT_EQ(capture_event_detail("0123abcd", "video", "video/webm", "Quillmont recording \"Deals\" 2030.webm", 5'000'000),
        R"({"id":"0123abcd","kind":"video","mime":"video/webm","name":"Quillmont recording \"Deals\" 2030.webm","size":5000000})");
    // A name cut inside a character still gives JSON the page can read.
    EXPECT_EQ(capture_event_detail("i", "image", "image/png", "a\xC3", 1), R"({"id":"i","kind":"image","mime":"image/png","name":"a�","size":1})");

    // A single portal tab, active and last, so tab-1 is told.
    set_strip({ { 1, false, kPortal + "/crm" } }, 1, 1);
    ASSERT_TRUE(send("12345").has_value());
    auto const ids = pending_ids();
    ASSERT_EQ(ids.size(), 1u);
    auto const& id = ids[0];
    // The id is 32 lowercase hex characters.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    auto const evals = engine().view("tab-1")->evals;
    ASSERT_FALSE(evals.empty());
    // The detail is embedded as an object literal in a dispatched CustomEvent; size 5 is the byte
    // count of "12345".
    EXPECT_EQ(evals.back(), "window.dispatchEvent(new CustomEvent('quillmont:save-capture', { detail: {\"id\":\"" + id
            + "\",\"kind\":\"image\",\"mime\":\"image/png\",\"name\":\"Quillmont Deals 2030-01-02 03.04.05.png\",\"size\":5} }))");
    // Each hand-over has an id of its own.
    ASSERT_TRUE(send().has_value());
    EXPECT_EQ(pending_ids().size(), 2u);
}

TEST_F(HandOver, SaveToFilesSaysWhetherAPortalPageWasThere)
{
    // Saving to Files hands the picture over as send does, so without a portal view it fails with
    // the same text.
    auto output = [&] { return std::async(std::launch::async, [&] { return output_picture(app(), "files", "image/jpeg", "jpeg"); }).get(); };
    EXPECT_EQ(output(), std::unexpected(std::string("Open a Quillmont tab and sign in, then try again.")));
    set_strip({ { 1, false, kPortal + "/crm" } }, 1, 1);
    EXPECT_EQ(output(), "Saving to Files.");
    pump();
    ASSERT_EQ(told(), std::vector<std::string> { "tab-1" });
    auto tools = lock_tools(app());
    ASSERT_EQ(tools->pending.size(), 1u);
    auto const& entry = tools->pending.begin()->second;
    EXPECT_EQ(entry.bytes, "jpeg");
    EXPECT_EQ(entry.mime, "image/jpeg");
    EXPECT_EQ(entry.kind, "image");
    // The stored name is built from the current time and ends in .jpg for JPEG data.
    EXPECT_TRUE(entry.name.starts_with("Quillmont 20") && entry.name.ends_with(".jpg")) << entry.name;
}

TEST_F(HandOver, AFileIsServedOnceToThePortalOrThePanel)
{
    set_strip({ { 1, false, kPortal + "/crm" } }, 1, 1, kPortal + "/ext/panel");
    ASSERT_TRUE(send("first").has_value());
    auto const id = pending_ids().at(0);
    // A web-site tab cannot take it, and trying does not use it up.
    EXPECT_EQ(command(capture_take_command, "capture_take", Json { { "id", id } }, "tab-2", "https://example.com/"), shared::kOnlySidebarText);
    EXPECT_EQ(take(id), "bytes:first");
    // After one take, the same id gets the gone text, just as an id that never existed does.
    EXPECT_EQ(take(id), kFileGoneText);
    EXPECT_EQ(take("0123456789abcdef0123456789abcdef"), kFileGoneText);
    // A missing id key is reported by the command layer, naming the key.
    EXPECT_EQ(command(capture_take_command, "capture_take", Json::object(), "tab-1", kPortal + "/crm"), "command capture_take missing required key id");

    ASSERT_TRUE(send("second").has_value());
    // The side panel on the portal panel page may take a file as well.
    EXPECT_EQ(take(pending_ids().at(0), "side"), "bytes:second");
    // Taken in time: no notice when the portal's time runs out.
    advance(20s);
    EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(HandOver, AnUntakenFileIsDroppedAfterTwentySecondsWithANotice)
{
    set_strip({ { 1, false, kPortal + "/crm" } }, 1, 1);
    ASSERT_TRUE(send().has_value());
    auto const id = pending_ids().at(0);
    // Boundary: at 19 s the file is still pending with no notice; at 20 s it is dropped and the
    // notice is shown.
    advance(19s);
    EXPECT_EQ(notice(), std::nullopt);
    EXPECT_EQ(pending_ids().size(), 1u);
    advance(1s);
    EXPECT_EQ(notice(), "Quillmont did not take the file. Reload your Quillmont tab and try again.");
    EXPECT_TRUE(pending_ids().empty());
    // A dropped file can no longer be taken.
    EXPECT_EQ(take(id), kFileGoneText);

    // Taken at 19 s: the timer finds nothing and says nothing.
    {
        auto tabs = tabs::lock_tabs(app());
        // The notice is cleared so that the next check sees only what the second timer does.
        tabs->notice.reset();
    }
    ASSERT_TRUE(send("late").has_value());
    advance(19s);
    EXPECT_EQ(take(pending_ids().at(0)), "bytes:late");
    advance(1s);
    EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(HandOver, FilesTenMinutesOldAreNeitherServedNorKept)
{
    set_strip({ { 1, false, kPortal + "/crm" } }, 1, 1);
    // Entries are written straight into the pending map with creation times set back from the app
    // clock's now.
    auto const now = app().clock().now();
    {
        auto tools = lock_tools(app());
        tools->pending["old"] = PendingCapture { .bytes = "o", .mime = "image/png", .name = "o.png", .created = now - 600s, .kind = "image" };
        tools->pending["younger"] = PendingCapture { .bytes = "y", .mime = "image/png", .name = "y.png", .created = now - 599s, .kind = "image" };
    }
    // Boundary: at 600 s a file is refused and removed; at 599 s it stays.
    EXPECT_EQ(take("old"), kFileGoneText);
    EXPECT_EQ(pending_ids(), std::vector<std::string> { "younger" });

    // A later hand-over drops what has waited 600 s or more.
    {
        auto tools = lock_tools(app());
        tools->pending["old"] = PendingCapture { .bytes = "o", .created = now - 600s, .kind = "image" };
    }
    // After one more second, `younger` is 600 s old as well, so the next send drops both old
    // entries and keeps only its own.
    advance(1s);
    ASSERT_TRUE(send().has_value());
    auto const ids = pending_ids();
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(std::ranges::count(ids, "old") + std::ranges::count(ids, "younger"), 0);
}

TEST_F(HandOver, OnlyAPlainHttpsLinkIsCopied)
{
    struct Case {
        std::string url;
        bool counts;
    };
    std::vector<Case> const cases {
        { "https://", true },
        { "https:/", false },
        { "http://app.quillmont.com/files/1", false },
        { "HTTPS://app.quillmont.com/files/1", false },
        { " https://app.quillmont.com/files/1", false },
        { "https://" + std::string(1992, 'a'), true },
        { "https://" + std::string(1993, 'a'), false },
        { "https://a.example/\x01", false },
        { "https://a.example/\tb", false },
        { "https://a.example/\x7F", false },
        { "https://a.example/\xC2\x85", false },  // U+0085
        { "https://a.example/\xC2\x9F", false },  // U+009F
        { "https://a.example/\xC2\xA0", true },   // U+00A0 is no control character
        { "https://a.example/caf\xC3\xA9 x", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 40));
        EXPECT_EQ(link_counts(c.url), c.counts);
    }
}

TEST_F(HandOver, ThePortalsReportBecomesTheNotice)
{
    std::vector<std::string> copied;
    auto copy = [&copied](std::string const& link) {
        copied.push_back(link);
        return true;
    };
    auto refuse = [](std::string const&) { return false; };
    std::string const link = "https://app.quillmont.com/files/9";
    // Arguments are success, kind, link, error text and the copier; on success the link is copied
    // once and the notice says so.
    EXPECT_EQ(capture_result_notice(true, "image", link, {}, copy), "Screenshot saved to Files. The link is copied, ready to paste.");
    EXPECT_EQ(capture_result_notice(true, "video", link, {}, copy), "Recording saved to Files. The link is copied, ready to paste.");
    EXPECT_EQ(copied, (std::vector<std::string> { link, link }));
    // Only the exact kind "video" reads as a recording. A copier that returns false leaves out the
    // copied sentence.
    EXPECT_EQ(capture_result_notice(true, "Video", link, {}, refuse), "Screenshot saved to Files.");
    copied.clear();
    EXPECT_EQ(capture_result_notice(true, "video", "http://app.quillmont.com/files/9", {}, copy), "Recording saved to Files.");
    // On success the error text is ignored; with no link, nothing is copied.
    EXPECT_EQ(capture_result_notice(true, "image", std::nullopt, "ignored", copy), "Screenshot saved to Files.");
    EXPECT_TRUE(copied.empty());

    EXPECT_EQ(capture_result_notice(false, "image", link, std::nullopt, copy), "Screenshot was not saved to Files.");
    // Error text made only of control characters adds nothing.
    EXPECT_EQ(capture_result_notice(false, "video", {}, "\r\n\t", copy), "Recording was not saved to Files.");
    EXPECT_EQ(capture_result_notice(false, "image", {}, "Your Files are full.\r\nAsk your admin.", copy),
        "Screenshot was not saved to Files. Your Files are full.Ask your admin.");
    EXPECT_TRUE(copied.empty());
    // One line of at most 160 characters, counted as characters rather than bytes.
    std::string long_error;
    // Each round gives two é after the newline is removed, 200 in all. The notice keeps 160, which
    // is 320 bytes.
    for (int i = 0; i < 100; ++i)
        long_error += "\xC3\xA9\n\xC3\xA9";
    std::string expected = "Screenshot was not saved to Files. ";
    for (int i = 0; i < 160; ++i)
        expected += "\xC3\xA9";
    EXPECT_EQ(capture_result_notice(false, "image", {}, long_error, copy), expected);
}

TEST_F(HandOver, TheResultCommandShowsTheOutcomeAndCopiesTheLink)
{
    set_strip({ { 1, false, kPortal + "/crm" } }, 1, 1);
    // The count of clipboard writes before the commands, so the end can check that only one
    // happened.
    auto const writes = platform::clipboard(app()).writes();
    // Success from the side panel: the command answers null, shows the notice and copies the link
    // to the clipboard.
    EXPECT_EQ(command(capture_result_command, "capture_result", Json { { "ok", true }, { "kind", "image" }, { "url", "https://app.quillmont.com/f/1" }, { "error", nullptr } }, "side",
                  kPortal + "/ext/panel"),
        "= null");
    EXPECT_EQ(notice(), "Screenshot saved to Files. The link is copied, ready to paste.");
    EXPECT_EQ(platform::clipboard(app()).text(), "https://app.quillmont.com/f/1");

    EXPECT_EQ(command(capture_result_command, "capture_result", Json { { "ok", false }, { "kind", "video" }, { "error", "Upload failed." } }, "side",
                  kPortal + "/ext/panel"),
        "= null");
    EXPECT_EQ(notice(), "Recording was not saved to Files. Upload failed.");

    // A web-site tab is refused and changes nothing.
    EXPECT_EQ(command(capture_result_command, "capture_result", Json { { "ok", true }, { "kind", "image" } }, "side", "https://example.com/"), shared::kOnlySidebarText);
    EXPECT_EQ(notice(), "Recording was not saved to Files. Upload failed.");
    // Only the first, successful result wrote to the clipboard.
    EXPECT_EQ(platform::clipboard(app()).writes(), writes + 1);
}

}  // namespace
}  // namespace quillmont::tools
