/*
 * Tests the toast sink that records each toast an App shows: what it keeps and what it refuses,
 * how toast_texts takes a title and body from the document, and how, with QM_DESKTOP_NOTIFY set,
 * those texts reach notify-send. Sinks are checked on their own and per App through toast_sink.
 * The notify-send test changes PATH and the environment around a single show call, then waits for
 * a file written by a fake script.
 */
#include "desktop_test_support.h"

#include "platform/desktop/toast.h"
#include "tests/unit/support/test_app.h"

#include <chrono>
#include <thread>

using namespace quillmont::platform;
using quillmont::desktop_test::read_text;
using quillmont::desktop_test::TempHome;

namespace {

// Entities in the launch attribute and in the first text, plus a raw newline in the second, let
// one document serve two checks below: the byte-for-byte record and the undoing of entities.
std::string const kToastWithBody = "<toast activationType=\"protocol\" launch=\"quillmont://open?id=7&amp;tab=tab-3&amp;path=%2F\">"
                                   "<visual><binding template=\"ToastGeneric\"><text>Call from &lt;Ann&gt;</text><text>Line one\nline two</text>"
                                   "</binding></visual><audio silent=\"true\"/></toast>";

TEST(DesktopToastSink, RecordsDocumentTagGroupAndNotifierAsGiven)
{
    ToastSink sink;
    // The fields go notifier id, document, tag, group; the second show leaves out the tag to check
    // that an absent tag stays absent rather than becoming empty.
    ASSERT_TRUE(sink.show({ "com.quillmont.desktop", kToastWithBody, "tray-note", "quillmont" }));
    ASSERT_TRUE(sink.show({ "com.quillmont.desktop", "<toast/>", std::nullopt, "quillmont" }));

    auto shown = sink.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].xml, kToastWithBody);  // byte for byte: the program owns the document
    EXPECT_EQ(shown[0].tag, "tray-note");
    EXPECT_EQ(shown[0].group, "quillmont");
    EXPECT_EQ(shown[0].app_user_model_id, "com.quillmont.desktop");
    EXPECT_EQ(shown[1].tag, std::nullopt);

    sink.clear();
    EXPECT_TRUE(sink.shown().empty());
}

// Worked case for the per-tag limit: toast 1 and toasts 4 onward share tag "call" and group
// "quillmont", which makes kKeptPerTag plus one, so only 1 is dropped. Toast 2 has no tag and
// toast 3 is in group "other", so both stay, giving 2, 3, 4 and on.
TEST(DesktopToastSink, KeepsTheNewestFewPerTagAndABoundedList)
{
    auto toast = [](int n, std::optional<std::string> tag, std::string group = "quillmont") {
        return ToastRecord { "com.quillmont.desktop", "<toast><text>" + std::to_string(n) + "</text></toast>", std::move(tag),
            std::move(group) };
    };
    // Reads back the first text of each kept toast, which is the number it was made with, so the
    // order of the list can be compared.
    auto titles = [](ToastSink const& sink) {
        std::vector<std::string> out;
        for (auto const& shown : sink.shown())
            out.push_back(toast_texts(shown.xml).title);
        return out;
    };

    ToastSink sink;
    ASSERT_TRUE(sink.show(toast(1, "call")));
    ASSERT_TRUE(sink.show(toast(2, std::nullopt)));
    ASSERT_TRUE(sink.show(toast(3, "call", "other")));  // same tag, another group: kept apart
    for (int n = 4; n < 4 + static_cast<int>(ToastSink::kKeptPerTag); ++n)
        ASSERT_TRUE(sink.show(toast(n, "call")));
    std::vector<std::string> expected { "2", "3" };
    for (int n = 4; n < 4 + static_cast<int>(ToastSink::kKeptPerTag); ++n)
        expected.push_back(std::to_string(n));
    EXPECT_EQ(titles(sink), expected) << "the oldest \"call\" of the group went";

    // Untagged toasts fill the list; past its bound the oldest go first, whatever their tag.
    sink.clear();
    // Five past the bound, so toasts 0 to 4 are dropped and the list runs from "5" to total minus
    // one.
    int const total = static_cast<int>(ToastSink::kKept) + 5;
    for (int n = 0; n < total; ++n)
        ASSERT_TRUE(sink.show(toast(n, std::nullopt)));
    auto const kept = titles(sink);
    ASSERT_EQ(kept.size(), ToastSink::kKept);
    EXPECT_EQ(kept.front(), "5");
    EXPECT_EQ(kept.back(), std::to_string(total - 1));
}

// Every row must make show return false, and the sink must stay empty afterwards, so a refused
// toast leaves no partial record.
TEST(DesktopToastSink, RefusesWhatWindowsCouldNotLoadAndRecordsNothing)
{
    struct Case {
        char const* what;
        ToastRecord toast;
    } const cases[] = {
        { "empty document", { "com.quillmont.desktop", "", "t", "quillmont" } },
        { "white space only", { "com.quillmont.desktop", " \n\t", "t", "quillmont" } },
        { "not a toast element", { "com.quillmont.desktop", "<tile/>", "t", "quillmont" } },
        { "no notifier id", { "", "<toast/>", "t", "quillmont" } },
    };
    ToastSink sink;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(sink.show(c.toast));
    }
    EXPECT_TRUE(sink.shown().empty());
}

TEST(DesktopToastSink, EachAppShowsInItsOwnSink)
{
    auto first = quillmont::testing_support::TestApp::create();
    auto second = quillmont::testing_support::TestApp::create();
    // toast_show takes the group before the tag, the reverse of the order in ToastRecord.
    ASSERT_TRUE(toast_show(toast_sink(*first.app), "com.quillmont.desktop", kToastWithBody, "quillmont", std::string("update")));
    auto shown = toast_sink(*first.app).shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].tag, "update");
    // toast_sink and shared_toast_sink reach the same object.
    EXPECT_EQ(&toast_sink(*first.app), shared_toast_sink(*first.app).get());
    EXPECT_TRUE(toast_sink(*second.app).shown().empty());
}

// Only elements named exactly text count, so textual is skipped. An empty text element still takes
// the title slot, and a third text is ignored. Named, decimal and hex entities are all undone.
TEST(DesktopToastTexts, TakesFirstTwoTextElementsWithEntitiesUndone)
{
    struct Case {
        char const* xml;
        char const* title;
        char const* body;
    } const cases[] = {
        { kToastWithBody.c_str(), "Call from <Ann>", "Line one\nline two" },
        { "<toast><visual><binding><text>Only a title</text></binding></visual></toast>", "Only a title", "" },
        { "<toast><text>&quot;a&quot; &amp; &apos;b&apos;</text><text>&#65;&#x42;</text></toast>", "\"a\" & 'b'", "AB" },
        { "<toast><text/><text>second</text></toast>", "", "second" },
        { "<toast><textual>no</textual><text>yes</text></toast>", "yes", "" },
        { "<toast><text>1</text><text>2</text><text>3</text></toast>", "1", "2" },
        { "<toast></toast>", "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        auto texts = toast_texts(c.xml);
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.body, c.body);
    }
}

// The desktop's notifications get the texts as separate arguments: a title that looks like an
// option or like shell syntax reaches notify-send unchanged.
TEST(DesktopToastSink, PassesTitleAndBodyToNotifySendAsArguments)
{
    TempHome home;
    auto const bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    auto const record = home.path() / "notify-args";
    {
        // The fake writes each argument on its own line to a .part file and renames it only when
        // done, so the wait below never reads half a list.
        std::ofstream script(bin / "notify-send");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record.string() << ".part\nmv "
               << record.string() << ".part " << record.string() << "\n";
    }
    // Without execute permission, the PATH lookup could not run the script.
    std::filesystem::permissions(bin / "notify-send", std::filesystem::perms::owner_all);

    // The fake comes first on PATH, and QM_DESKTOP_NOTIFY turns the desktop call on. Both are put
    // back right after show, so the test relies on show picking them up before it returns.
    std::string const old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::setenv("QM_DESKTOP_NOTIFY", "1", 1);
    ToastSink sink;
    auto shown = sink.show({ "com.quillmont.desktop",
        "<toast><visual><binding><text>--version $(touch x)</text><text>a; b</text></binding></visual></toast>", "t", "quillmont" });
    ::unsetenv("QM_DESKTOP_NOTIFY");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(shown);

    // The script runs apart from the test, so the file is polled every 20 ms for up to 20 s.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(record)) << "notify-send never ran";
    // The notifier id goes as --app-name, and "--" ends the options, so a title starting with "--"
    // is taken as text. Each text is one argument, with its shell characters kept.
    EXPECT_EQ(read_text(record), "--app-name=com.quillmont.desktop\n--\n--version $(touch x)\na; b\n");
    // No file named x under the home shows that the $(touch x) in the title was not run by a
    // shell.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "x"));
}

}  // namespace
