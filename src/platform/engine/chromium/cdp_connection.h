// One DevTools protocol connection over a pair of pipes (Chromium's --remote-debugging-pipe):
// each message is one JSON text followed by a NUL byte, in both directions.
//
// Threads. One reader thread per connection reads, splits and routes every message: a response
// completes the callback registered under its id (answers come in any order, and events of a
// session often come before the response of the command that caused them); an event goes to the
// event handler. Both run on the reader thread, which must never wait for the browser: there,
// only send() is allowed. call() blocks its caller and is refused on the reader thread. A sender
// that finds nothing queued writes what the pipe takes at once, without waiting; one writer
// thread writes the rest and whatever send() queued, so that no caller waits for pipe space: a
// browser that reads slowly (or not at all) never holds up the thread that sends.
#pragma once

#include "platform/engine/devtools_error.h"

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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
using Response = std::expected<Json, DevtoolsError>;

// Where a command's answer goes. A handler that decides on a failure takes it whole (its kind);
// one that only shows or logs it may take its text alone.
class ResponseHandler {
public:
    ResponseHandler() = default;
    template<typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, ResponseHandler> && std::invocable<F&, Response>)
    ResponseHandler(F handler) : m_handler(std::move(handler)) { }
    template<typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, ResponseHandler> && !std::invocable<F&, Response>
            && std::invocable<F&, std::expected<Json, std::string>>)
    ResponseHandler(F handler)
        : m_handler([handler = std::move(handler)](Response answer) mutable {
            if (answer)
                handler(std::move(*answer));
            else
                handler(std::unexpected(std::move(answer.error().text)));
        })
    {
    }
    explicit operator bool() const { return static_cast<bool>(m_handler); }
    void operator()(Response answer) const { m_handler(std::move(answer)); }

private:
    std::function<void(Response)> m_handler;
};
// An event: {"method", "params", "sessionId" when it belongs to a session}.
using EventHandler = std::function<void(Json const& event)>;
using GoneHandler = std::function<void(std::string const& reason)>;

// Chromium writes unpaired UTF-16 surrogates of page strings as "\udc00" escapes, which a strict
// JSON parser refuses, losing the whole message. This replaces each unpaired \uD800-\uDFFF
// escape with \ufffd and leaves everything else (pairs, "\\u" text) alone.
std::string replace_lone_surrogates(std::string_view json_text);

// Parses one message, repairing lone surrogates when the first parse fails. A message nested
// deeper than `max_depth` is refused whole: what a page sends reaches us inside these messages.
inline constexpr std::size_t kMessageDepth = 128;
[[nodiscard]] std::expected<Json, DevtoolsError> parse_message(std::string_view text, std::size_t max_depth = kMessageDepth);

// Chromium closes its end of the pipe on a message over 100 MiB, and with it every view: nothing
// bigger than this is sent. Nor is more than kMaxQueuedBytes held for a browser that does not read.
inline constexpr std::size_t kMaxSentMessageBytes = 96u << 20;
inline constexpr std::size_t kMaxQueuedBytes = 256u << 20;
// A received message over this is skipped unread (the largest the engine asks for is a
// screenshot or a page's picture, far below it).
inline constexpr std::size_t kMaxReceivedMessageBytes = 128u << 20;
// What is kept of a message that is looked at before it is parsed: its first and last bytes.
inline constexpr std::size_t kMessageHeadBytes = 64u << 10;
inline constexpr std::size_t kMessageTailBytes = 4u << 10;
// From this size on, a message is shown to the screen (see LargeMessages) before it is parsed.
inline constexpr std::size_t kScreenedMessageBytes = 1u << 20;

// What the connection's user says about large messages before any of them is parsed: what a page
// sends (a command call) reaches us inside them, so their cost must not be the page's to choose.
struct LargeMessages {
    // The limit of a message that begins with `head` (its first kMessageHeadBytes), at most
    // kMaxReceivedMessageBytes. Asked once a message has that many bytes.
    std::function<std::size_t(std::string_view head)> limit;
    // A message of kScreenedMessageBytes or more, shown by its first and last bytes before it is
    // parsed; `cut` when it went over its limit and its middle was skipped unread. True when the
    // screen settled it: it is then neither parsed nor dispatched.
    std::function<bool(std::string_view head, std::string_view tail, bool cut)> screen;
};

// The framing of the pipe: bytes in, NUL-terminated messages out, in order. A message longer than
// its limit is skipped up to its NUL and counted, never held whole: only its first
// kMessageHeadBytes and last kMessageTailBytes are kept, and handed to `on_cut` at its end.
class MessageSplitter {
public:
    using LimitOf = std::function<std::size_t(std::string_view head)>;
    using OnCut = std::function<void(std::string_view head, std::string_view tail)>;
    explicit MessageSplitter(std::size_t max_message = kMaxReceivedMessageBytes, LimitOf limit_of = {})
        : m_max(max_message)
        , m_limit_of(std::move(limit_of))
        , m_limit(max_message)
    {
    }
    void feed(std::string_view bytes, std::function<void(std::string_view message)> const& on_message, OnCut const& on_cut = {});
    std::size_t skipped() const { return m_skipped; }

private:
    void keep_tail(std::string_view bytes);

    std::size_t m_max;
    LimitOf m_limit_of;
    std::size_t m_limit;           // the current message's
    bool m_limit_known { false };  // asked of m_limit_of for the current message
    std::string m_buffer;
    std::string m_head;  // of the message being skipped
    std::string m_tail;
    bool m_skipping { false };
    std::size_t m_skipped { 0 };
};

// The wire form of a value: invalid UTF-8 replaced, never an exception.
std::string dump_json(Json const& value);
// The size of `text` (valid UTF-8) written as a JSON string by dump_json, quotes included.
std::size_t dumped_string_size(std::string_view text);

class Connection {
public:
    // Takes both descriptors; they are closed when the connection ends. `max_queued` is how much
    // is held for a browser that does not read; only tests ask for less than kMaxQueuedBytes.
    Connection(int read_fd, int write_fd, std::size_t max_queued = kMaxQueuedBytes);
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    // Starts the reader and writer threads. `on_gone` runs once, on the reader or the writer
    // thread, as soon as either finds the peer's end closed (or the connection is closed); by then
    // every pending callback has had its error.
    void start(EventHandler on_event, GoneHandler on_gone, LargeMessages large = {});

    // Any thread; never waits, neither for the answer nor for pipe space. `on_response` runs on
    // the reader thread, or at once on this thread when the connection is gone or the message is
    // refused (over kMaxSentMessageBytes, or too much already queued). Answers the id the command
    // was sent under, 0 when it was not sent.
    std::uint64_t send(std::string const& method, Json params = Json::object(), std::string const& session = {},
        ResponseHandler on_response = {});

    // Any thread but the reader thread: sends and waits at most `limit` for the answer.
    [[nodiscard]] Response call(std::string const& method, Json params, std::string const& session,
        std::chrono::milliseconds limit);

    // Stops reading and fails what is pending. Any thread but the reader thread.
    void close();

    bool alive() const;
    bool on_reader_thread() const { return std::this_thread::get_id() == m_reader.get_id(); }

private:
    void read_loop();
    void write_loop();
    // One write of the frame's rest from `from`; what write() answers.
    ssize_t write_some(std::string const& frame, std::size_t from);
    ssize_t write_traced(std::string const& frame, std::size_t from);  // write_some, traced under QM_CDP_TRACE
    bool write_all(std::string const& frame);
    // Writes what the pipe takes without waiting; answers how much that was.
    std::size_t write_available(std::string const& frame);
    void dispatch(std::string_view text);
    void dispatch_cut(std::string_view head, std::string_view tail);
    void end(std::string const& reason);
    void wake();

    int m_read_fd;
    int m_write_fd;
    bool m_trace;  // QM_CDP_TRACE was set when the connection was made
    int m_wake_read { -1 };
    int m_wake_write { -1 };
    EventHandler m_on_event;
    GoneHandler m_on_gone;
    LargeMessages m_large;
    std::thread m_reader;
    std::thread m_writer;

    mutable std::mutex m_mutex;
    std::condition_variable m_outgoing_ready;
    std::deque<std::string> m_outgoing;  // whole frames, NUL included
    std::size_t m_max_queued;
    std::size_t m_queued_bytes { 0 };
    bool m_closing { false };
    // A thread is writing a frame (the writer, or a sender that found nothing queued): frames
    // go out whole and in order, one writer at a time.
    bool m_writing { false };
    bool m_write_is_socket { true };  // whoever holds m_writing
    bool m_ended { false };
    std::map<std::uint64_t, ResponseHandler> m_pending;
    std::uint64_t m_next_id { 1 };
    bool m_alive { false };
    std::string m_gone_reason;
};

}  // namespace quillmont::platform::cdp
