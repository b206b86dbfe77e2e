// The DevTools pipe against a fake browser on a socketpair: message framing (split, joined, big),
// routing of answers by id whatever their order, events before answers, lone surrogates, and a
// peer that goes away.
#include "platform/engine/chromium/cdp_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillmont::platform::cdp {
namespace {

using namespace std::chrono_literals;

// The browser's side: reads our commands, writes whatever bytes a case wants.
class FakePeer {
public:
    explicit FakePeer(std::size_t max_queued = kMaxQueuedBytes)
    {
        int commands[2];
        int replies[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands), 0);
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replies), 0);
        m_read = commands[1];
        m_write = replies[0];
        connection = std::make_unique<Connection>(replies[1], commands[0], max_queued);
    }
    ~FakePeer()
    {
        connection.reset();
        if (m_read >= 0)
            ::close(m_read);
        if (m_write >= 0)
            ::close(m_write);
    }
    void write_raw(std::string const& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::write(m_write, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }
    // Reads one NUL-terminated command.
    Json read_command()
    {
        std::string text;
        char c;
        while (::read(m_read, &c, 1) == 1 && c != '\0')
            text.push_back(c);
        return Json::parse(text);
    }
    void hang_up()
    {
        ::close(m_write);
        m_write = -1;
    }
    // Stops reading the commands but keeps writing: a browser that dropped its end of our pipe.
    void stop_reading()
    {
        ::close(m_read);
        m_read = -1;
    }
    std::unique_ptr<Connection> connection;

private:
    int m_read { -1 };
    int m_write { -1 };
};

struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;  // events and answers, in the order the reader gave them
    void add(std::string entry)
    {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(entry));
        changed.notify_all();
    }
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return seen.size() >= count; });
    }
};

std::string frame(std::string const& json) { return json + std::string(1, '\0'); }

TEST(CdpPipe, FramingAndRoutingCases)
{
    struct Case {
        char const* name;
        std::vector<std::string> chunks;  // written one after another, as the peer would
        std::vector<std::string> expected;
    };
    std::string const answer1 = frame(R"({"id":1,"result":{"v":"one"}})");
    std::string const answer2 = frame(R"({"id":2,"result":{"v":"two"}})");
    std::string const event = frame(R"({"method":"Target.attachedToTarget","params":{"v":"ev"},"sessionId":"S"})");
    std::vector<Case> const cases {
        { "one message in one write", { answer1, answer2 }, { "1:one", "2:two" } },
        { "a message split over writes", { answer1.substr(0, 5), answer1.substr(5, 7), answer1.substr(12), answer2 }, { "1:one", "2:two" } },
        { "messages joined in one write", { answer1 + event + answer2 }, { "1:one", "event:ev:S", "2:two" } },
        { "answers out of order", { answer2, answer1 }, { "2:two", "1:one" } },
        { "an event before the answer", { event, answer1, answer2 }, { "event:ev:S", "1:one", "2:two" } },
        { "an error answer", { frame(R"({"id":1,"error":{"code":-32000,"message":"Target crashed"}})"), answer2 },
            { "1:error:Target crashed", "2:two" } },
        { "a lone surrogate", { frame(R"({"id":1,"result":{"v":"X\udc00Y"}})"), answer2 }, { "1:X\xEF\xBF\xBDY", "2:two" } },
        { "an answer nobody waits for", { frame(R"({"id":77,"result":{}})"), answer1, answer2 }, { "1:one", "2:two" } },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.name);
        FakePeer peer;
        Recorder recorder;
        peer.connection->start([&](Json const& message) {
            recorder.add("event:" + message["params"]["v"].get<std::string>() + ":" + message.value("sessionId", ""));
        },
            [](std::string const&) { });
        for (int id = 1; id <= 2; ++id)
            peer.connection->send("Any.method", Json::object(), {}, [&, id](std::expected<Json, std::string> answer) {
                recorder.add(std::to_string(id) + ":" + (answer ? (*answer)["v"].get<std::string>() : "error:" + answer.error()));
            });
        EXPECT_EQ(peer.read_command()["id"], 1);
        EXPECT_EQ(peer.read_command()["id"], 2);
        for (auto const& chunk : entry.chunks)
            peer.write_raw(chunk);
        ASSERT_TRUE(recorder.wait_for(entry.expected.size()));
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.seen, entry.expected);
    }
}

TEST(CdpPipe, SixteenMebibyteMessageArrivesWhole)
{
    FakePeer peer;
    peer.connection->start([](Json const&) { }, [](std::string const&) { });
    auto answer = std::async(std::launch::async, [&] { return peer.connection->call("Big.one", Json::object(), {}, 60s); });
    auto command = peer.read_command();
    std::string const big(16 * 1024 * 1024, 'z');
    std::thread writer([&] { peer.write_raw(frame(R"({"id":)" + command["id"].dump() + R"(,"result":{"v":")" + big + R"("}})")); });
    auto result = answer.get();
    writer.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["v"].get<std::string>(), big);
}

TEST(CdpPipe, APeerThatGoesAwayFailsPendingCallsAndIsReported)
{
    FakePeer peer;
    std::promise<std::string> gone;
    peer.connection->start([](Json const&) { }, [&](std::string const& reason) { gone.set_value(reason); });
    auto pending = std::async(std::launch::async, [&] { return peer.connection->call("Never.answered", Json::object(), {}, 60s); });
    peer.read_command();
    peer.hang_up();
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DevtoolsFailure::Gone) << result.error();
    EXPECT_NE(result.error().text.find("gone"), std::string::npos) << result.error();
    auto reported = gone.get_future();
    ASSERT_EQ(reported.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(peer.connection->alive());
    // Later calls fail at once instead of waiting for their limit.
    auto later = peer.connection->call("After.end", Json::object(), {}, 60s);
    EXPECT_FALSE(later);
}

TEST(CdpPipe, CallThatTimesOutForgetsItsEntry)
{
    FakePeer peer;
    peer.connection->start([](Json const&) { }, [](std::string const&) { });
    auto result = peer.connection->call("Slow.one", Json::object(), {}, 1ms);
    ASSERT_FALSE(result);
    auto id = peer.read_command()["id"];
    // The late answer finds nobody and is dropped; the connection goes on working.
    peer.write_raw(frame(R"({"id":)" + id.dump() + R"(,"result":{}})"));
    auto next = std::async(std::launch::async, [&] { return peer.connection->call("Next.one", Json::object(), {}, 10s); });
    auto next_id = peer.read_command()["id"];
    peer.write_raw(frame(R"({"id":)" + next_id.dump() + R"(,"result":{"ok":true}})"));
    auto answered = next.get();
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ((*answered)["ok"], true);
}

TEST(CdpPipe, LoneSurrogateRepairCases)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    std::vector<Case> const cases {
        { R"("X\udc00Y")", R"("X\ufffdY")" },
        { R"("A\uD800")", R"("A\ufffd")" },
        { R"("\ud83d\ude00")", R"("\ud83d\ude00")" },       // a pair stays
        { R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")" },
        { R"("\\ud800")", R"("\\ud800")" },                   // an escaped backslash, not an escape
        { R"("\u0041\n")", R"("\u0041\n")" },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.input);
        EXPECT_EQ(replace_lone_surrogates(entry.input), entry.expected);
        EXPECT_TRUE(parse_message(entry.input));
    }
}

TEST(CdpPipe, SplitterHandsOutWholeMessagesAndSkipsOversizedOnes)
{
    struct Case {
        char const* name;
        std::vector<std::string> chunks;
        std::vector<std::string> expected;
        std::size_t skipped;
    };
    std::vector<Case> const cases {
        { "two in one chunk", { std::string("ab\0cd\0", 6) }, { "ab", "cd" }, 0 },
        { "one over three chunks", { "a", "b", std::string("c\0", 2) }, { "abc" }, 0 },
        { "exactly the limit", { std::string("12345678\0", 9) }, { "12345678" }, 0 },
        { "over the limit in one chunk", { std::string("123456789\0ok\0", 13) }, { "ok" }, 1 },
        { "over the limit across chunks", { "12345", "67890", "abc", std::string("d\0ok\0", 5) }, { "ok" }, 1 },
        { "empty messages", { std::string("\0\0", 2) }, { "", "" }, 0 },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.name);
        MessageSplitter splitter(8);
        std::vector<std::string> seen;
        for (auto const& chunk : entry.chunks)
            splitter.feed(chunk, [&](std::string_view message) { seen.emplace_back(message); });
        EXPECT_EQ(seen, entry.expected);
        EXPECT_EQ(splitter.skipped(), entry.skipped);
    }
}

// A message's first bytes may give it a lower limit: over it, only its ends are kept.
TEST(CdpPipe, SplitterCutsAMessageAtTheLimitItsHeadGives)
{
    auto const limit_of = [](std::string_view head) { return head.starts_with("call") ? std::size_t(100) << 10 : std::size_t(1) << 20; };
    std::string const call = "call" + std::string(300u << 10, 'x') + "end";
    std::string const other = "other" + std::string(300u << 10, 'y');
    MessageSplitter splitter(1u << 20, limit_of);
    std::vector<std::size_t> whole;
    std::vector<std::pair<std::string, std::string>> cut;
    std::string const stream = call + '\0' + other + '\0' + "small" + '\0';
    // In reads of every kind of length, as a pipe gives them.
    for (std::size_t at = 0, step = 1; at < stream.size(); at += step, step = step * 7 % 70'001 + 1)
        splitter.feed(std::string_view(stream).substr(at, step), [&](std::string_view message) { whole.push_back(message.size()); },
            [&](std::string_view head, std::string_view tail) { cut.emplace_back(head, tail); });
    EXPECT_EQ(whole, (std::vector<std::size_t> { other.size(), 5 }));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].first, call.substr(0, kMessageHeadBytes));
    EXPECT_EQ(cut[0].second, call.substr(call.size() - kMessageTailBytes));
    EXPECT_EQ(splitter.skipped(), 1u);
}

// The conversation's trace names each message, never what it carries: a key the portal connects
// with and whatever a page sends travel inside these messages.
TEST(CdpPipe, TheTraceShowsMethodSizeAndIdButNoContent)
{
    ::setenv("QM_CDP_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    {
        FakePeer peer;
        ::unsetenv("QM_CDP_TRACE");
        Recorder recorder;
        peer.connection->start([&](Json const& message) { recorder.add(message.value("method", "")); }, [](std::string const&) { });
        peer.connection->send("Runtime.evaluate", { { "expression", "connect('secret-sent-4242')" } }, "S1",
            [&](std::expected<Json, std::string>) { recorder.add("answer"); });
        auto const id = peer.read_command()["id"].get<int>();
        peer.write_raw(frame(R"({"id":)" + std::to_string(id) + R"(,"result":{"value":"secret-answer-4242"}})"));
        peer.write_raw(frame(R"({"method":"Runtime.bindingCalled","params":{"payload":"secret-event-4242"},"sessionId":"S1"})"));
        ASSERT_TRUE(recorder.wait_for(2));
    }
    auto const trace = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find(">> 1 Runtime.evaluate"), std::string::npos) << trace;
    EXPECT_NE(trace.find("<< 1 "), std::string::npos) << trace;
    EXPECT_NE(trace.find("<< Runtime.bindingCalled"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" bytes"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;
}

TEST(CdpPipe, DeepMessagesAreRefusedWholeWithoutRecursion)
{
    std::string const deep = std::string(100'000, '[') + std::string(100'000, ']');
    auto refused = parse_message(deep);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("nested"), std::string::npos) << refused.error().text;
    EXPECT_TRUE(parse_message(std::string(kMessageDepth, '[') + std::string(kMessageDepth, ']')));
    EXPECT_FALSE(parse_message(std::string(kMessageDepth + 1, '[') + std::string(kMessageDepth + 1, ']')));
}

// A browser that reads nothing never holds up a sender; a message it would refuse is never sent.
TEST(CdpPipe, SendingNeverWaitsForTheBrowser)
{
    // Declared before the peer: the connection fails what it still queues when it goes, and those
    // answers land here.
    std::atomic<std::size_t> refused = 0;
    Response too_big = std::unexpected(DevtoolsError {});
    // A small queue: filling the real one would take a quarter of a gigabyte of messages.
    constexpr std::size_t kQueue = 8u << 20;
    FakePeer peer(kQueue);
    peer.connection->start([](Json const&) { }, [](std::string const&) { });
    std::string const megabyte(1 << 20, 'q');
    // Were a send to wait for the peer, this loop would never end: the peer reads nothing.
    for (int i = 0; i < 300 && refused == 0; ++i) {  // more than the pipe and the queue hold
        if (peer.connection->send("Big.message", { { "v", megabyte } }, {}, [&](auto answer) { refused += !answer; }) == 0) {
            EXPECT_GT(refused, 0u);
        }
    }
    EXPECT_GT(refused, 0u);  // what does not fit in the queue is refused at once
    auto id = peer.connection->send("Huge.message", { { "v", std::string(kMaxSentMessageBytes, 'h') } }, {},
        [&](Response answer) { too_big = std::move(answer); });
    EXPECT_EQ(id, 0u);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().kind, DevtoolsFailure::Refused) << too_big.error();
    EXPECT_NE(too_big.error().text.find("larger"), std::string::npos) << too_big.error();
    EXPECT_TRUE(peer.connection->alive());
}

// A sender that finds nothing queued writes itself, and leaves what the socket does not take to the
// writer thread: frames larger than the socket's buffer, sent from several threads at once while
// the peer reads slowly, still arrive whole, each thread's in the order it sent them.
TEST(CdpPipe, FramesSentFromManyThreadsArriveWholeAndInOrder)
{
    FakePeer peer;
    peer.connection->start([](Json const&) { }, [](std::string const&) { });
    constexpr int kThreads = 4;
    constexpr int kFrames = 60;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&peer, t] {
            for (int i = 0; i < kFrames; ++i) {
                auto const size = i == 7 ? std::size_t { 300'000 } : std::size_t(16 + i);
                peer.connection->send("Order.check", { { "t", t }, { "i", i }, { "v", std::string(size, 'a' + t) } });
            }
        });
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kFrames; ++n) {
        auto const command = peer.read_command();
        auto const t = command["params"]["t"].get<int>();
        ASSERT_EQ(command["params"]["i"].get<int>(), next[t]) << "sender " << t;
        ++next[t];
    }
    for (auto& sender : senders)
        sender.join();
}

TEST(CdpPipe, ABrowserThatStopsReadingIsGoneAtTheNextWrite)
{
    FakePeer peer;
    std::promise<std::string> gone;
    peer.connection->start([](Json const&) { }, [&](std::string const& reason) { gone.set_value(reason); });
    auto pending = std::async(std::launch::async, [&] { return peer.connection->call("Never.read", Json::object(), {}, 60s); });
    peer.read_command();
    peer.stop_reading();
    peer.connection->send("Into.the.void");
    auto reported = gone.get_future();
    ASSERT_EQ(reported.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reported.get(), "the browser closed its pipe");
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_FALSE(peer.connection->alive());
}

}  // namespace
}  // namespace quillmont::platform::cdp
