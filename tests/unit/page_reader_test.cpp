// The page reader's host side: which addresses are read, the stub, the size trim, how the
// script's answer or failure becomes the record, the one time limit of the whole read, and a read
// that answers only the page it was asked for.
#include "side/page_reader.h"

#include "build_settings.h"
#include "shared/address_rules.h"
#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace quillmont::side {
namespace {

// stub_reason_for decides from the address alone. Nullopt means the page is read. "document" goes
// to web addresses whose path ends in .pdf, in any letter case and whatever the query.
// "unavailable" goes to non-web schemes, to the program's own host and to text that is not an
// address. "/pdf/overview" and "brochure.pdf.html" are still read, since only the path's ending
// counts.
TEST(PageReader, AddressDecidesBeforeAnythingRuns)
{
    struct Case {
        std::string address;
        std::optional<std::string> reason;
    };
    Case const cases[] = {
        { "https://acme.com.au/contact", std::nullopt },
        { "http://acme.com/", std::nullopt },
        { "https://acme.com/files/Brochure.PDF", "document" },
        { "https://acme.com/files/brochure.pdf?download=1", "document" },
        { "https://acme.com/pdf/overview", std::nullopt },
        { "https://acme.com/brochure.pdf.html", std::nullopt },
        { "file:///home/jane/page.html", "unavailable" },
        { "file:///home/jane/report.pdf", "unavailable" },
        // The program's own pages are never read, over either scheme.
        { shared::internal_origin() + "/bar.html", "unavailable" },
        { "https://" + std::string(build::kInternalHost) + "/index.html", "unavailable" },
        { "https://" + std::string(build::kInternalHost) + "/brochure.pdf", "unavailable" },
        { "about:blank", "unavailable" },
        { "data:text/html,hello", "unavailable" },
        { "not an address", "unavailable" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(stub_reason_for(c.address), c.reason);
    }
}

TEST(PageReader, StubHasEveryFieldEmpty)
{
    // The reason goes into "access", every other field is empty or null, and "listing" is absent
    // rather than empty.
    auto const stub = page_stub("document");
    EXPECT_EQ(stub, nlohmann::json::parse(R"({"url":"","title":"","host":"","site_name":"","emails":[],"phones":[],
        "people":[],"organisation":null,"selection":"","text_excerpt":"","heading":"","access":"document"})"));
    EXPECT_FALSE(stub.contains("listing"));
}

TEST(PageReader, AnswerThatIsNotAnObjectGivesTheStub)
{
    // Null, string, array and number answers all fall back to the "unavailable" stub, so only a
    // JSON object becomes a record.
    for (auto const& answer : { nlohmann::json(nullptr), nlohmann::json("record"), nlohmann::json::array(), nlohmann::json(3) })
        EXPECT_EQ(record_from_answer(answer), page_stub("unavailable")) << answer.dump();
}

// Builds a script answer shaped like the stub without "access": one email, one person and an
// excerpt of `excerpt` 'x' characters. With `listing` it adds a listing whose count of 24 differs
// from its single item, so the trim can be seen keeping one and dropping the other.
nlohmann::json answer_of_size(std::size_t excerpt, bool listing)
{
    nlohmann::json answer = page_stub("x");
    answer.erase("access");
    answer["url"] = "https://acme.com.au/";
    answer["emails"] = { "jane@acme.com.au" };
    answer["people"] = { { { "name", "Jane Citizen" }, { "job_title", "" }, { "organisation", "" }, { "email", "" }, { "phone", "" } } };
    answer["text_excerpt"] = std::string(excerpt, 'x');
    if (listing)
        answer["listing"] = { { "count", 24 }, { "items", { { { "name", "Bob's Plumbing" } } } } };
    return answer;
}

TEST(PageReader, RecordAboveTheLimitLosesItsBulkOnly)
{
    auto const small = record_from_answer(answer_of_size(100, true));
    EXPECT_EQ(small["access"], "read");
    EXPECT_EQ(small["text_excerpt"].get<std::string>().size(), 100u);
    EXPECT_EQ(small["people"].size(), 1u);
    EXPECT_EQ(small["listing"]["items"].size(), 1u);

    // The boundary is the compact JSON's length: find the excerpt that lands exactly on it.
    auto probe = record_from_answer(answer_of_size(0, false));
    // overhead is the compact size of the record with an empty excerpt. Each 'x' adds exactly one
    // byte to dump(), since it needs no escaping. An excerpt of kRecordBytes - overhead therefore
    // lands the record on kRecordBytes exactly.
    auto const overhead = probe.dump().size();
    auto const at_limit = record_from_answer(answer_of_size(kRecordBytes - overhead, false));
    EXPECT_EQ(at_limit.dump().size(), kRecordBytes);
    // A record of exactly kRecordBytes keeps its people, so the limit is inclusive.
    EXPECT_EQ(at_limit["people"].size(), 1u);

    // One byte past the limit the record loses its excerpt, its people and its listing items. The
    // listing count, emails, url and access survive.
    auto const above = record_from_answer(answer_of_size(kRecordBytes - overhead + 1, true));
    EXPECT_EQ(above["text_excerpt"], "");
    EXPECT_EQ(above["people"], nlohmann::json::array());
    EXPECT_EQ(above["listing"]["items"], nlohmann::json::array());
    EXPECT_EQ(above["listing"]["count"], 24);
    EXPECT_EQ(above["emails"], nlohmann::json({ "jane@acme.com.au" }));
    EXPECT_EQ(above["url"], "https://acme.com.au/");
    EXPECT_EQ(above["access"], "read");
}

TEST(PageReader, ReadsOnlyWhatTheAddressAllowsAndStubsEveryFailure)
{
    // These capture what the port's script runner was handed, while `address` and `answer` are
    // changed between reads to steer the next read.
    int runs = 0;
    std::string world;
    std::chrono::milliseconds limit {};
    std::optional<std::string> address = "https://acme.com.au/";
    std::expected<nlohmann::json, std::string> answer = nlohmann::json { { "url", "https://acme.com.au/" } };
    // The port's first callable reports the tab's address. The second runs a script in a named
    // world under a time limit and returns the JSON answer or an error text.
    ReaderPort const port {
        [&] { return address; },
        [&](std::string_view w, std::string const& script, std::chrono::milliseconds l) {
            ++runs;
            world = w;
            limit = l;
            // The script must end by calling the page's __qmReadPage when it exists, so a page
            // without it answers null.
            EXPECT_TRUE(script.ends_with("\n;(globalThis.__qmReadPage ? globalThis.__qmReadPage() : null)"));
            EXPECT_NE(script.find("__qmReadPage"), std::string::npos);
            return answer;
        },
    };
    std::optional<PageRecord> const read = read_page(port);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read)["access"], "read");
    EXPECT_EQ(world, "quillmont-reader");
    EXPECT_EQ(limit, std::chrono::seconds(3));

    // An error text and a null answer both become the "unavailable" stub, but only after the
    // script has run, which is why runs reaches 3.
    answer = std::unexpected("Runtime.evaluate took too long.");
    EXPECT_EQ(read_page(port), page_stub("unavailable"));
    answer = nlohmann::json(nullptr);
    EXPECT_EQ(read_page(port), page_stub("unavailable"));
    EXPECT_EQ(runs, 3);

    // These addresses are stubbed before any script runs, so runs stays at 3. A missing address
    // and a default ReaderPort, whose callables are empty, also give the "unavailable" stub.
    address = "https://acme.com.au/menu.pdf";
    EXPECT_EQ(read_page(port), page_stub("document"));
    address = shared::internal_origin() + "/index.html";
    EXPECT_EQ(read_page(port), page_stub("unavailable"));
    address = std::nullopt;
    EXPECT_EQ(read_page(port), page_stub("unavailable"));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(read_page(ReaderPort {}), page_stub("unavailable"));
}

// read_page gives nullopt, not a stub, when the read cannot be tied to the page it asked for. That
// happens when the tab's address after the script, or the record's url, differs from the address
// read, even within the same site. A change of fragment alone still answers, and errors after a
// move or a closed tab are dropped rather than stubbed.
TEST(PageReader, AnswersOnlyThePageItWasAskedFor)
{
    struct Case {
        char const* name;
        // The tab's address once the reader's script has answered.
        std::string after;
        std::expected<nlohmann::json, std::string> answer;
        bool answered;
    };
    auto const record = [](std::string url) { return nlohmann::json { { "url", std::move(url) }, { "title", "Acme" } }; };
    Case const cases[] = {
        { "the tab stayed", "https://acme.com.au/contact", record("https://acme.com.au/contact"), true },
        { "a fragment moved within the page", "https://acme.com.au/contact#team", record("https://acme.com.au/contact#team"), true },
        { "the old page's record after a move", "https://other.example/", record("https://acme.com.au/contact"), false },
        { "a read the move cut short", "https://other.example/", std::unexpected(std::string("Execution context was destroyed.")), false },
        { "a move to another page of the site", "https://acme.com.au/about", record("https://acme.com.au/contact"), false },
        { "a tab that went during the read", "", std::unexpected(std::string("Target closed")), false },
        // The tab's address follows a move a moment after the new document exists.
        { "the new page read before the tab's address says so", "https://acme.com.au/contact", record("https://other.example/"), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> address = "https://acme.com.au/contact";
        ReaderPort const port {
            [&] { return address; },
            [&](std::string_view, std::string const&, std::chrono::milliseconds) {
                // The runner moves the tab as it answers, so read_page sees the address as it
                // stands after the script; an empty `after` stands for a tab that is gone.
                address = c.after.empty() ? std::nullopt : std::optional<std::string>(c.after);
                return c.answer;
            },
        };
        std::optional<PageRecord> const read = read_page(port);
        EXPECT_EQ(read.has_value(), c.answered);
        if (read && c.answered) {
            EXPECT_EQ(read->value("access", ""), "read");
        }
    }
}

// A page that answers each DevTools call `delay` after it came, by the App's fake clock: the test
// moves the clock and hands out the answers as they fall due.
class LatePage {
public:
    // Only a reference to the clock is kept, so the clock must outlive the page.
    LatePage(platform::FakeClock& clock, std::chrono::milliseconds delay) : m_clock(clock), m_delay(delay) { }

    // Logs the call with its send time and queues its completion for now plus the delay; the
    // notify wakes wait_for_call_or.
    void take(std::string const& method, platform::Json const& params, platform::DevtoolsDone done)
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back({ method, params, m_clock.now() });
        m_waiting.push_back({ m_clock.now() + m_delay, method, std::move(done) });
        m_changed.notify_all();
    }
    // Answers every call that is due by now.
    void answer_due()
    {
        // Due calls are gathered under the lock and answered after it is released: a completion
        // that sends the next call re-enters take, which locks the same non-recursive mutex.
        std::vector<Waiting> due;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_waiting.begin(); it != m_waiting.end();) {
                if (it->due <= m_clock.now()) {
                    due.push_back(std::move(*it));
                    it = m_waiting.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& call : due)
            call.done(answer_to(call.method).dump());
    }
    // Waits, at most ten seconds, until `done` holds or a call waits for its answer.
    void wait_for_call_or(std::function<bool()> const& done)
    {
        // The deadline is wall time, not the fake clock, so a reader that neither calls nor
        // finishes cannot hang the test.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::unique_lock lock(m_mutex);
        // The short waits also catch `done` turning true, which nothing signals through m_changed.
        while (m_waiting.empty() && !done() && std::chrono::steady_clock::now() < deadline)
            m_changed.wait_for(lock, std::chrono::milliseconds(2));
    }
    struct Sent {
        std::string method;
        platform::Json params;
        platform::SteadyTime at;
    };
    std::vector<Sent> sent()
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    struct Waiting {
        platform::SteadyTime due;
        std::string method;
        platform::DevtoolsDone done;
    };
    // Answers the frame tree with main frame "main" and the isolated world with context 7.
    // Anything else, the script's evaluation, gets an object holding the page's url and title.
    static platform::Json answer_to(std::string const& method)
    {
        if (method == "Page.getFrameTree")
            return { { "frameTree", { { "frame", { { "id", "main" } } } } } };
        if (method == "Page.createIsolatedWorld")
            return { { "executionContextId", 7 } };
        return { { "result", { { "type", "object" }, { "value", { { "url", "https://acme.com.au/" }, { "title", "Acme" } } } } } };
    }

    platform::FakeClock& m_clock;
    std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Waiting> m_waiting;
    std::vector<Sent> m_sent;
};

// The reader's calls go out one after another, so the script's answer comes at three times the
// delay. At 900 ms that is 2.7 s and the record is read. At 1200 ms it is 3.6 s and it is not. At
// 2000 ms even the world's answer, at 4 s, comes too late.
TEST(PageReader, OneTimeLimitCoversTheWorldAndTheScript)
{
    using namespace std::chrono_literals;
    struct Case {
        char const* name;
        std::chrono::milliseconds delay;  // of each of the page's three answers
        bool record;
    };
    Case const cases[] = {
        { "three answers in time", 900ms, true },
        { "the script's answer after the limit", 1200ms, false },
        { "the world made after the limit", 2000ms, false },
        { "a page that never answers", 10'000ms, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clock, app and page per case keep one case's time and pending calls out of the
        // next.
        auto clock = std::make_shared<platform::FakeClock>();
        auto made = testing_support::TestApp::create(clock);
        auto& app = *made.app;
        ASSERT_TRUE(app.create_window({ .label = "main", .title = "Quillmont", .width = 1360, .height = 880 }).has_value());
        ASSERT_TRUE(app.build_child_view("main", { .label = "tab-1", .url = "https://acme.com.au/", .bounds = { 0, 0, 1360, 800 } }).has_value());
        auto page = std::make_shared<LatePage>(*clock, c.delay);
        made.engine->set_devtools_sender([page](std::string const&, std::string const& method, platform::Json const& params, platform::DevtoolsDone done) {
            page->take(method, params, std::move(done));
        });

        auto const start = clock->now();
        // read_page runs on its own thread because it blocks on answers that only this loop hands
        // out as it moves the clock.
        auto reading = std::async(std::launch::async, [&] { return read_page(view_reader_port(app, "tab-1")); });
        auto const finished = [&] { return reading.wait_for(0s) == std::future_status::ready; };
        // The clock moves only while the reader waits on the page, so each call is sent at the
        // time the answer before it came; it stops well past the page's last answer.
        while (!finished() && clock->now() - start < 12s) {
            page->wait_for_call_or(finished);
            if (finished())
                break;
            // Steps of 50 ms let an answer fall due at most 50 ms late; with 900 ms the answers
            // come at 900, 1800 and 2700 ms.
            clock->advance(50ms);
            page->answer_due();
        }
        // Past every limit, the reader ends on its own.
        ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
        std::optional<PageRecord> const read = reading.get();
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->value("access", ""), c.record ? "read" : "unavailable");

        // Every call went out within the limit, and the page was told to stop the script in time
        // for its answer to come back by then.
        for (auto const& sent : page->sent()) {
            SCOPED_TRACE(sent.method);
            EXPECT_LT(sent.at - start, kReaderTimeLimit);
            if (sent.method == "Runtime.evaluate") {
                // The evaluation's timeout, added to its send time, must end no later than start
                // plus the limit, so the page gives up on the script before the reader does.
                auto const stop = sent.at + std::chrono::milliseconds(sent.params.value("timeout", std::int64_t(0)));
                EXPECT_LE(stop - start, kReaderTimeLimit);
            }
        }
        // Drops the engine's copy of the sender, and with it its share of this case's page.
        made.engine->set_devtools_sender(nullptr);
    }
}

}  // namespace
}  // namespace quillmont::side
