// One DevTools protocol connection over a pair of pipes (Chromium's --remote-debugging-pipe):
// each message is one JSON text followed by a NUL byte, in both directions.
//
// Threads. One reader thread per connection reads, splits and routes every message: a response
// completes the callback registered under its id (answers come in any order, and events of a
// session often come before the response of the command that caused them); an event goes to the
// event handler. Both run on the reader thread, which must never wait for the browser: there,
// only send() is allowed. call() blocks its caller and is refused on the reader thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

namespace quillmont::platform::cdp {

using Json = nlohmann::json;
using ResponseHandler = std::function<void(std::expected<Json, std::string>)>;
// An event: {"method", "params", "sessionId" when it belongs to a session}.
using EventHandler = std::function<void(Json const& event)>;
using GoneHandler = std::function<void(std::string const& reason)>;

// Chromium writes unpaired UTF-16 surrogates of page strings as "\udc00" escapes, which a strict
// JSON parser refuses, losing the whole message. This replaces each unpaired \uD800-\uDFFF
// escape with \ufffd and leaves everything else (pairs, "\\u" text) alone.
std::string replace_lone_surrogates(std::string_view json_text);

// Parses one message, repairing lone surrogates when the first parse fails.
[[nodiscard]] std::expected<Json, std::string> parse_message(std::string_view text);

// The wire form of a value: invalid UTF-8 replaced, never an exception.
std::string dump_json(Json const& value);

class Connection {
public:
    // Takes both descriptors; they are closed when the connection ends.
    Connection(int read_fd, int write_fd);
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    // Starts the reader thread. `on_gone` runs once, on the reader thread, when the peer closes
    // its end or the connection is closed; by then every pending callback has had its error.
    void start(EventHandler on_event, GoneHandler on_gone);

    // Any thread; does not wait for the answer (the write itself may wait for pipe space).
    // `on_response` runs on the reader thread, or at once on this thread when the connection is
    // already gone. Answers the id the command was sent under.
    std::uint64_t send(std::string const& method, Json params = Json::object(), std::string const& session = {},
        ResponseHandler on_response = {});

    // Any thread but the reader thread: sends and waits at most `limit` for the answer.
    [[nodiscard]] std::expected<Json, std::string> call(std::string const& method, Json params, std::string const& session,
        std::chrono::milliseconds limit);

    // Stops reading and fails what is pending. Any thread but the reader thread.
    void close();

    bool alive() const;
    bool on_reader_thread() const { return std::this_thread::get_id() == m_reader.get_id(); }

private:
    void read_loop();
    void dispatch(std::string_view text);
    void end(std::string const& reason);

    int m_read_fd;
    int m_write_fd;
    int m_wake_read { -1 };
    int m_wake_write { -1 };
    EventHandler m_on_event;
    GoneHandler m_on_gone;
    std::thread m_reader;

    std::mutex m_write_mutex;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, ResponseHandler> m_pending;
    std::uint64_t m_next_id { 1 };
    bool m_alive { false };
    std::string m_gone_reason;
};

}  // namespace quillmont::platform::cdp
