// The Chromium engine on a browser played over the DevTools pipe, without Chromium: the engine's
// own handlers get events written as the browser writes them, in the order it writes them.
//
// The played browser answers every command in order with an empty result, except that
// Target.createTarget answers a new page target ("T<n>") and then attaches it ("S<n>"), as the
// browser's auto-attach does; a method named in fail() is answered with an error instead. It
// records every command the engine sent. Shared by the engine's unit tests and its fuzz target.
#pragma once

#include "platform/engine/chromium/chromium_engine.h"
#include "platform/engine/chromium/page_shim.h"
#include "platform/engine/engine.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillmont::testing {

using platform::Json;

// What the engine tells its host, kept; every decision allowed, every call admitted unless `refusal` is set.
class RecordingHost : public platform::EngineHost {
public:
    void command_call(platform::EngineCall call) override
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::optional<std::string> call_refusal(platform::EngineCall const&) override
    {
        std::lock_guard lock(mutex);
        return refusal;
    }
    void navigation_starting(platform::NavigationRequest, std::function<void(platform::NavigationDecision)> decide) override
    {
        decide(platform::NavigationDecision::Allow);
    }
    void new_window_requested(platform::NewWindowRequest, std::function<void(platform::NewWindowDecision)> decide) override
    {
        decide(platform::NewWindowDecision::Allow);
    }
    void url_changed(std::string const&, std::string const&) override { }
    void load_finished(std::string const&, bool) override { }
    void title_changed(std::string const&, std::string const&) override { }
    void view_crashed(std::string const&) override { }
    void engine_gone(std::string const&) override { }
    platform::ServedResponse serve_internal(std::string const&) override { return { .status = 200, .content_type = "text/html", .body = "<p>in</p>" }; }
    platform::PermissionPolicy permissions_for(std::string const&, std::string const&) override { return {}; }

    std::vector<platform::EngineCall> taken_calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::vector<platform::EngineCall> calls;
    std::optional<std::string> refusal;  // every caller's, when set
};

class FakeBrowser {
public:
    FakeBrowser()
    {
        int to_engine[2];
        int from_engine[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_engine) != 0
            || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, from_engine) != 0)
            return;
        m_write = to_engine[0];
        m_read = from_engine[0];
        engine = platform::make_chromium_engine_on_pipe_for_testing(to_engine[1], from_engine[1]);
        m_reader = std::thread([this] { read_loop(); });
    }
    ~FakeBrowser()
    {
        if (engine)
            engine->stop();
        engine.reset();  // closes the engine's ends: the reader below sees the end
        if (m_reader.joinable())
            m_reader.join();
        for (int fd : { m_read, m_write })
            if (fd >= 0)
                ::close(fd);
    }
    FakeBrowser(FakeBrowser const&) = delete;
    FakeBrowser& operator=(FakeBrowser const&) = delete;

    // Answers `method` with an error from now on.
    void fail(std::string const& method)
    {
        std::lock_guard lock(m_mutex);
        m_failing.insert(method);
    }

    // Writes one message as the browser would.
    void send(Json const& message) { write(message.dump(-1, ' ', false, Json::error_handler_t::replace)); }
    void write(std::string text)
    {
        text.push_back('\0');
        std::lock_guard lock(m_write_mutex);
        std::size_t done = 0;
        while (done < text.size()) {
            // The engine may have closed its end already: a failed write, not SIGPIPE.
            auto const n = ::send(m_write, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    // An event of a session, or of the browser when `session` is empty.
    void event(std::string const& method, Json params, std::string const& session = {})
    {
        Json message = { { "method", method }, { "params", std::move(params) } };
        if (!session.empty())
            message["sessionId"] = session;
        send(message);
    }

    // Waits until a command of the engine's own for `view` is answered: the view is ready, and
    // every answer written before has been handled (the engine's reader takes messages in order).
    bool round_trip(std::string const& view, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        auto done = std::make_shared<Flag>();
        engine->devtools_send(view, "Runtime.getIsolateId", Json::object(), [done](auto) { done->set(); });
        return done->wait(limit);
    }

    // Waits until the engine has handled every message written before and answers for what it
    // sent while handling them: a marker event on view v's session (S1) is seen by a subscriber,
    // then a round trip. Events of other sessions are handled in the same order.
    bool settle(std::string const& view, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (!round_trip(view, limit))
            return false;
        auto const marker = ++m_markers;
        auto seen = std::make_shared<Flag>();
        auto const subscription = engine->subscribe_devtools_event("v", "Played.settled", [seen, marker](Json const& params) {
            if (params.value("n", 0) == marker)
                seen->set();
        });
        event("Played.settled", { { "n", marker } }, "S1");
        bool const handled = seen->wait(limit);
        engine->unsubscribe_devtools_event(subscription);
        return handled && round_trip(view, limit);
    }

    std::vector<Json> commands() const
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }
    std::vector<Json> commands(std::string const& method) const
    {
        std::vector<Json> found;
        for (auto const& command : commands())
            if (command.value("method", "") == method)
                found.push_back(command);
        return found;
    }
    // How many page targets the played browser has made ("T1" to "T<n>", attached as "S1" to "S<n>").
    int targets_made() const
    {
        std::lock_guard lock(m_mutex);
        return m_targets;
    }
    // Forgets the commands recorded so far.
    void forget_commands()
    {
        std::lock_guard lock(m_mutex);
        m_commands.clear();
    }
    // The name of the command bridge's binding, as the engine added it.
    // The command bridge's: the one binding given to every world, not to one world by name.
    std::string binding() const
    {
        // The command bridge's, not the input witness's.
        for (auto const& added : commands("Runtime.addBinding"))
            if (added["params"].value("executionContextName", "") == platform::cdp::kBridgeWorld)
                return added["params"].value("name", "");
        return {};
    }

    std::unique_ptr<platform::WebViewEngine> engine;

private:
    struct Flag {
        std::mutex mutex;
        std::condition_variable cv;
        bool done { false };
        void set()
        {
            std::lock_guard lock(mutex);
            done = true;
            cv.notify_all();
        }
        bool wait(std::chrono::milliseconds limit)
        {
            std::unique_lock lock(mutex);
            return cv.wait_for(lock, limit, [&] { return done; });
        }
    };

    void read_loop()
    {
        std::string buffer;
        char chunk[1 << 16];
        for (;;) {
            auto const n = ::read(m_read, chunk, sizeof chunk);
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (auto zero = buffer.find('\0'); zero != std::string::npos; zero = buffer.find('\0')) {
                auto command = Json::parse(buffer.substr(0, zero), nullptr, false);
                buffer.erase(0, zero + 1);
                if (command.is_object())
                    answer(command);
            }
        }
    }

    void answer(Json const& command)
    {
        auto const method = command.value("method", "");
        Json reply = { { "id", command.value("id", 0) } };
        if (command.contains("sessionId"))
            reply["sessionId"] = command["sessionId"];
        bool failing;
        std::string target;
        {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(command);
            failing = m_failing.contains(method);
            if (!failing && method == "Target.createTarget")
                target = std::to_string(++m_targets);
        }
        if (failing)
            reply["error"] = { { "code", -32000 }, { "message", "refused by the played browser" } };
        else if (!target.empty())
            reply["result"] = { { "targetId", "T" + target } };
        else
            reply["result"] = Json::object();
        send(reply);
        if (!target.empty())
            event("Target.attachedToTarget",
                { { "sessionId", "S" + target }, { "targetInfo", { { "targetId", "T" + target }, { "type", "page" }, { "url", "about:blank" } } },
                    { "waitingForDebugger", true } });
    }

    int m_read { -1 };
    int m_write { -1 };
    std::thread m_reader;
    std::mutex m_write_mutex;
    mutable std::mutex m_mutex;
    std::vector<Json> m_commands;
    std::set<std::string> m_failing;
    int m_targets { 0 };
    std::atomic<int> m_markers { 0 };
};

}  // namespace quillmont::testing
