// Clickable numbers on the fake engine: the intent rules, what a binding message does (and what
// it does not), the hint switch saved once, and the script replaced for new documents.
#include "numbers/numbers.h"
#include "numbers/tab_numbers.h"
#include "cdp/devtools.h"
#include "shared/settings.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace quillmont::numbers {
namespace {

using platform::Json;
using testing_support::TabsAppTest;

// One panel_intent call as recorded by the fixture; label is left empty there.
struct Intent {
    std::string label;
    std::string intent;
    std::optional<std::string> number;
    std::optional<std::string> email;
};

class NumbersTest : public TabsAppTest {
protected:
    // Replaces the numbers links with recorders: the active tab label comes from m_active, the
    // created views from m_created, and each panel intent is appended to m_intents.
    testing_support::TabStripLinks tab_strip_links() override
    {
        testing_support::TabStripLinks links;
        links.numbers.active_tab_label = [this](platform::App&) { return m_active; };
        links.numbers.created_tab_views = [this](platform::App&) { return m_created; };
        links.numbers.panel_intent = [this](platform::App&, std::string const& intent, std::optional<std::string> const& number,
                                         std::optional<std::string> const& email) {
            // The mutex lets intents() read the list while another thread may append to it.
            std::lock_guard lock(m_mutex);
            m_intents.push_back({ "", intent, number, email });
        };
        return links;
    }

    // Returns a copy taken under the lock, so callers may index it without holding the lock.
    std::vector<Intent> intents()
    {
        std::lock_guard lock(m_mutex);
        return m_intents;
    }

    // Runs a blocking step off the UI thread while the UI loop keeps answering it.
    void off_ui(std::function<void()> step)
    {
        // The step runs on its own thread while this thread pumps the UI loop every millisecond;
        // without the pumping, a step that waits on the UI would never finish. get() rethrows
        // anything the step threw.
        auto done = std::async(std::launch::async, std::move(step));
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            pump();
        done.get();
    }

    // Starts as "tab-1", so messages from tab-1 count unless a test changes it.
    std::optional<std::string> m_active { "tab-1" };
    std::vector<std::string> m_created;
    std::mutex m_mutex;
    std::vector<Intent> m_intents;
    // Each devtools call the fake engine receives, in order, with its parameters.
    std::vector<std::pair<std::string, Json>> m_calls;
};

TEST(NumbersIntent, NumberAndAddressRules)
{
    struct Case {
        char const* value;
        bool number;
        bool email;
    };
    // A number is '+' then 7 to 15 ASCII digits, the first not 0. An address needs '@' after the
    // first character, a '.' after the '@', no space of any kind and no angle brackets.
    Case const cases[] {
        { "+61390001234", true, false },
        { "+1234567", true, false },                     // 7 digits
        { "+123456", false, false },                     // 6 digits
        { "+123456789012345", true, false },             // 15 digits
        { "+1234567890123456", false, false },           // 16 digits
        { "+0390001234", false, false },                 // first digit 0
        { "+61 3900 01234", false, false },              // spaces
        { "61390001234", false, false },                 // no plus
        { "+６１３９０００１２３４", false, false },      // not ASCII digits
        { "jane@acme.com.au", false, true },
        { "@acme.com", false, false },                   // "@" first
        { "jane@acme", false, false },                   // no "." after "@"
        { "jane.doe@acme", false, false },               // the "." before "@" does not count
        { "jane @acme.com", false, false },              // a space
        { "jane\u00A0x@acme.com", false, false },        // a no-break space
        { "jane\u3000x@acme.com", false, false },        // an ideographic space
        { "<jane@acme.com>", false, false },
        { "jane@acme.com>", false, false },
        { "", false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(is_intent_number(c.value), c.number);
        EXPECT_EQ(is_intent_email(c.value), c.email);
    }
    // The domain part is "@" plus 240 letters plus ".com", 245 characters, so 9 'j's give 254
    // characters and are accepted, while 10 give 255 and are refused.
    std::string const domain = "@" + std::string(240, 'a') + ".com";
    EXPECT_TRUE(is_intent_email(std::string(254 - domain.size(), 'j') + domain));
    EXPECT_FALSE(is_intent_email(std::string(255 - domain.size(), 'j') + domain));
}

TEST(NumbersIntent, MessagesRead)
{
    struct Case {
        char const* payload;
        NumbersMessage message;
    };
    // An intent needs a known name and at least one good value given as a string; a bad value is
    // dropped, and with no good value left the whole message is ignored.
    Case const cases[] {
        { R"({"kind":"hint-seen"})", HintSeenMessage {} },
        { R"({"kind":"intent","intent":"call","number":"+61390001234"})", IntentMessage { "call", "+61390001234", std::nullopt } },
        { R"({"kind":"intent","intent":"email","email":"jane@acme.com"})", IntentMessage { "email", std::nullopt, "jane@acme.com" } },
        // The name is not tied to the kind of value.
        { R"({"kind":"intent","intent":"email","number":"+61390001234"})", IntentMessage { "email", "+61390001234", std::nullopt } },
        // A bad value is left out; with the other one good the intent stands.
        { R"({"kind":"intent","intent":"save","number":"+0390001234","email":"jane@acme.com"})", IntentMessage { "save", std::nullopt, "jane@acme.com" } },
        { R"({"kind":"intent","intent":"save","number":"+0390001234","email":"@acme.com"})", IgnoredMessage {} },
        { R"({"kind":"intent","intent":"text","number":"61390001234"})", IgnoredMessage {} },
        { R"({"kind":"intent","intent":"text","email":"jane @acme.com"})", IgnoredMessage {} },
        { R"({"kind":"intent","intent":"dial","number":"+61390001234"})", IgnoredMessage {} },
        { R"({"kind":"intent","number":"+61390001234"})", IgnoredMessage {} },
        { R"({"kind":"intent","intent":"call","number":61390001234})", IgnoredMessage {} },
        { R"({"kind":"other"})", IgnoredMessage {} },
        { R"(["hint-seen"])", IgnoredMessage {} },
        { R"({"kind":"hint-seen")", IgnoredMessage {} },
        { "", IgnoredMessage {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(read_numbers_message(c.payload), c.message);
    }
}

TEST(NumbersIntent, TwoThousandBytesAtMost)
{
    // The base message is 29 characters; inserting 1971 'x's between the two quotes of the pad
    // value makes exactly 2000.
    std::string message = R"({"kind":"hint-seen","pad":""})";
    message.insert(message.size() - 2, std::string(2000 - message.size(), 'x'));
    ASSERT_EQ(message.size(), 2000u);
    EXPECT_EQ(read_numbers_message(message), NumbersMessage(HintSeenMessage {}));
    // One more byte, 2001 in all, and the message is ignored even though it is valid JSON.
    message.insert(message.size() - 2, "x");
    EXPECT_EQ(read_numbers_message(message), NumbersMessage(IgnoredMessage {}));
}

// A page's message and the binding event around it, nested or long past anything the script
// sends, are refused before they are read.
TEST_F(NumbersTest, DeepOrOversizedMessagesAreIgnored)
{
    // Arrays nested 300 deep, used both inside the page's message and inside the binding event
    // around it.
    auto const nested = std::string(300, '[') + std::string(300, ']');
    auto const message = [](std::string const& pad) { return R"({"kind":"intent","intent":"call","number":"+61390001234","pad":)" + pad + "}"; };
    // The payload is embedded as a JSON string through dump(), which escapes it, as a binding
    // event carries it.
    auto const event = [](std::string const& payload, std::string const& pad) {
        return R"({"name":"__quillmontNumbers","payload":)" + Json(payload).dump() + R"(,"pad":)" + pad + "}";
    };
    // A JSON string one character per byte of cdp::kMaxBindingCall, plus its quotes, so it is
    // longer than that limit.
    auto const long_text = "\"" + std::string(cdp::kMaxBindingCall, 'x') + "\"";
    struct Case {
        char const* what;
        std::string params;
        bool read;
    };
    std::vector<Case> const cases {
        { "a plain message", event(message("0"), "0"), true },
        { "a message nested 300 deep", event(message(nested), "0"), false },
        { "a message past its limit", event(message("\"" + std::string(kMaxMessageBytes, 'x') + "\""), "0"), false },
        { "an event nested 300 deep", event(message("0"), nested), false },
        { "an event past the binding's limit", event(message("0"), long_text), false },
    };
    // With tab-1 active, a message that is read records exactly one intent, and a refused one
    // records none.
    m_active = "tab-1";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const before = intents().size();
        on_numbers_binding(app(), "tab-1", c.params);
        // Waits for the workers so any intent has been recorded before counting.
        app().workers().wait_idle();
        EXPECT_EQ(intents().size(), before + (c.read ? 1 : 0));
    }
    // The nesting limit also holds for read_numbers_message alone, even around a hint-seen
    // message.
    EXPECT_EQ(read_numbers_message(R"({"kind":"hint-seen","pad":)" + nested + "}"), NumbersMessage(IgnoredMessage {}));
}

TEST(NumbersScript, FilledInOrderAndNothingInsertedIsSearched)
{
    // Arguments are the own domains, whether the hint was seen, and the token that names the stop
    // event.
    auto const script = numbers_script_with({ "quillmont.com", "app.example.net" }, true, "0123456789abcdef01234567");
    EXPECT_NE(script.find(R"(const ownDomains = ["quillmont.com","app.example.net"];)"), std::string::npos);
    EXPECT_NE(script.find(R"(const bindingName = "__quillmontNumbers";)"), std::string::npos);
    EXPECT_NE(script.find("let hintSeen = true;"), std::string::npos);
    EXPECT_NE(script.find(numbers_bundle()), std::string::npos);
    EXPECT_NE(script.find(R"("quillmont-numbers-off-0123456789abcdef01234567")"), std::string::npos);
    // No placeholder of the form "__QM_" is left anywhere in the filled script.
    EXPECT_EQ(script.find("__QM_"), std::string::npos);
    EXPECT_NE(numbers_script_with({}, false, "t").find("let hintSeen = false;"), std::string::npos);
    EXPECT_EQ(stop_script("abc"), "document.dispatchEvent(new Event('quillmont-numbers-off-abc'))");
}

TEST_F(NumbersTest, TokenMadeOnceOfTwentyFourHexDigits)
{
    // Made on first use and kept, so the second call returns the same 24 lowercase hex digits.
    auto const& token = numbers_token(app());
    EXPECT_EQ(token.size(), 24u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(numbers_token(app()), token);
    auto const domains = own_domains();
    // Four own domains, the last being the app domain.
    ASSERT_EQ(domains.size(), 4u);
    EXPECT_EQ(domains.back(), "app.quillmont.com");
}

TEST_F(NumbersTest, IntentsOnlyFromTheActiveTab)
{
    auto const call = R"({"kind":"intent","intent":"call","number":"+61390001234"})";
    // A message from a tab that is not the active one records nothing.
    handle_numbers_message(app(), call, "tab-2");
    EXPECT_TRUE(intents().empty());
    // With no active tab, even tab-1's message is dropped.
    m_active.reset();
    handle_numbers_message(app(), call, "tab-1");
    EXPECT_TRUE(intents().empty());
    m_active = "tab-1";
    handle_numbers_message(app(), call, "tab-1");
    ASSERT_EQ(intents().size(), 1u);
    EXPECT_EQ(intents()[0].intent, "call");
    EXPECT_EQ(intents()[0].number, "+61390001234");
    EXPECT_EQ(intents()[0].email, std::nullopt);
}

TEST_F(NumbersTest, BindingCallsOfOtherNamesOrOversizedAreDropped)
{
    // Builds a binding event in the form the engine sends, with the payload as a JSON string.
    auto event = [](std::string name, std::string payload) { return Json { { "name", name }, { "payload", payload }, { "executionContextId", 3 } }.dump(); };
    auto const call = std::string(R"({"kind":"intent","intent":"text","number":"+61390001234","pad":""})");
    // Pads the call to exactly `size` bytes by putting 'x's inside the pad value.
    auto padded = [&](std::size_t size) {
        auto text = call;
        text.insert(text.size() - 2, std::string(size - text.size(), 'x'));
        return text;
    };
    // A different binding name, a payload one byte over the limit, and text that is not JSON are
    // all dropped without an intent.
    on_numbers_binding(app(), "tab-1", event("__quillmontOther", padded(100)));
    on_numbers_binding(app(), "tab-1", event("__quillmontNumbers", padded(2001)));
    on_numbers_binding(app(), "tab-1", "not json");
    app().workers().wait_idle();
    EXPECT_TRUE(intents().empty());
    // At exactly 2000 bytes the payload is read.
    on_numbers_binding(app(), "tab-1", event("__quillmontNumbers", padded(2000)));
    app().workers().wait_idle();
    ASSERT_EQ(intents().size(), 1u);
    EXPECT_EQ(intents()[0].intent, "text");
    // An intent leaves the saved settings at their defaults.
    EXPECT_EQ(shared::load_settings(app()), shared::Settings {});
}

TEST_F(NumbersTest, HintSeenSavesOnce)
{
    // The hint is saved even from tab-3, which is not the active tab.
    handle_numbers_message(app(), R"({"kind":"hint-seen"})", "tab-3");
    EXPECT_TRUE(shared::load_settings(app()).number_hint_seen);
    auto const file = *shared::settings_path();
    // Any later save would rewrite the file; mark it so a rewrite shows.
    std::ofstream(file, std::ios::app) << " ";
    auto const marked = std::filesystem::file_size(file);
    handle_numbers_message(app(), R"({"kind":"hint-seen"})", "tab-1");
    // An unchanged size shows the second hint-seen message did not save again.
    EXPECT_EQ(std::filesystem::file_size(file), marked);
    EXPECT_TRUE(intents().empty());
}

TEST_F(NumbersTest, OldScriptRemovedBeforeTheNewOneIsAdded)
{
    ASSERT_TRUE(app().build_child_view("main", { .label = "tab-1", .url = "https://www.example.com.au/" }).has_value());
    int next = 0;
    // Records every devtools call; each added script gets the next identifier, "1" then "2", and
    // the frame tree and isolated world answers feed the stop event later.
    engine().set_devtools_responder([&](std::string const&, std::string const& method, Json const& params) -> std::expected<Json, std::string> {
        m_calls.push_back({ method, params });
        if (method == "Page.addScriptToEvaluateOnNewDocument")
            return Json { { "identifier", std::to_string(++next) } };
        if (method == "Page.getFrameTree")
            return Json::parse(R"({"frameTree":{"frame":{"id":"F1"}}})");
        if (method == "Page.createIsolatedWorld")
            return Json { { "executionContextId", 5 } };
        return Json::object();
    });
    off_ui([&] { install_numbers(app(), "tab-1"); });
    // The second install removes script "1" before adding script "2".
    off_ui([&] { install_numbers(app(), "tab-1"); });
    std::vector<std::string> methods;
    for (auto const& [method, params] : m_calls)
        methods.push_back(method);
    EXPECT_EQ(methods, (std::vector<std::string> { "Page.enable", "Page.addScriptToEvaluateOnNewDocument", "Page.removeScriptToEvaluateOnNewDocument",
                           "Page.enable", "Page.addScriptToEvaluateOnNewDocument" }));
    EXPECT_EQ(m_calls[1].second["worldName"], "quillmont-numbers");
    EXPECT_EQ(m_calls[2].second, (Json { { "identifier", "1" } }));
    // Only the newest script's identifier is kept for the tab.
    EXPECT_EQ(numbers_state(app()).scripts.at("tab-1"), "2");

    // Switched off: the old script goes and no new one comes; the page gets the stop event in
    // our world, never through the page's own.
    shared::update_settings(app(), [](shared::Settings& s) { s.numbers_off = true; });
    // tab-9 is listed as created but has no view, and it adds no calls to the list below.
    m_created = { "tab-1", "tab-9" };
    m_calls.clear();
    off_ui([&] { apply_numbers_setting(app(), false); });
    methods.clear();
    for (auto const& [method, params] : m_calls)
        methods.push_back(method);
    // The stop event goes through an isolated world made on the main frame "F1", not through the
    // page's own context.
    EXPECT_EQ(methods, (std::vector<std::string> { "Page.removeScriptToEvaluateOnNewDocument", "Page.getFrameTree", "Page.createIsolatedWorld", "Runtime.evaluate" }));
    // Context 5 is the one createIsolatedWorld answered with.
    EXPECT_EQ(m_calls.back().second["contextId"], 5);
    EXPECT_EQ(m_calls.back().second["expression"], stop_script(numbers_token(app())));
    // Nothing was evaluated through the view's own eval path.
    EXPECT_TRUE(engine().view("tab-1")->evals.empty());
    EXPECT_FALSE(numbers_state(app()).scripts.contains("tab-1"));
}

TEST_F(NumbersTest, RunNowOnlyOnWebSitesWhileOn)
{
    // tab-1 is on an own domain and tab-2 on an outside site.
    ASSERT_TRUE(app().build_child_view("main", { .label = "tab-1", .url = "https://app.quillmont.com/inbox" }).has_value());
    ASSERT_TRUE(app().build_child_view("main", { .label = "tab-2", .url = "https://www.example.com.au/" }).has_value());
    engine().set_devtools_responder([&](std::string const& view, std::string const& method, Json const& params) -> std::expected<Json, std::string> {
        m_calls.push_back({ view + " " + method, params });
        if (method == "Page.getFrameTree")
            return Json::parse(R"({"frameTree":{"frame":{"id":"F1"}}})");
        if (method == "Page.createIsolatedWorld")
            return Json { { "executionContextId", 5 } };
        return Json::object();
    });
    off_ui([&] { run_numbers_now(app(), "tab-1"); });
    // On an own domain nothing runs.
    EXPECT_TRUE(m_calls.empty());
    off_ui([&] { run_numbers_now(app(), "tab-2"); });
    // The frame tree is read, an isolated world is made, and the script is evaluated there.
    ASSERT_EQ(m_calls.size(), 3u);
    EXPECT_EQ(m_calls[1].second["worldName"], "quillmont-numbers");
    EXPECT_EQ(m_calls[2].first, "tab-2 Runtime.evaluate");
    // Evaluated with the same script numbers_script gives for `false`.
    EXPECT_EQ(m_calls[2].second["expression"], numbers_script(app(), false));
    shared::update_settings(app(), [](shared::Settings& s) { s.numbers_off = true; });
    m_calls.clear();
    // Once switched off, running now sends nothing, even on an outside site.
    off_ui([&] { run_numbers_now(app(), "tab-2"); });
    EXPECT_TRUE(m_calls.empty());
}

}  // namespace
}  // namespace quillmont::numbers
