#include "platform/engine/chromium/cdp_connection.h"

#include "platform/app/fatal.h"
#include "platform/ascii.h"
#include "platform/json/strict_json.h"
#include "platform/log.h"

#include <cerrno>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quillmont::platform::cdp {

namespace {

// The code unit of a "\uXXXX" escape starting at `at`, if there is one.
std::optional<unsigned> escape_at(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = platform::hex_digit_value(text[i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// QM_CDP_TRACE=1 writes a line for every message to stderr, to follow a conversation: its id or
// method and its size, never what it carries (keys the portal sends, whatever a page sends); and
// for every write and read on the pipe, how many bytes went. Each line begins with the monotonic
// clock, so a stall shows which side held the bytes.
void trace_line(std::string const& line)
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "[%lld.%06ld] %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, line.c_str());
}

// The id a frame was sent under, read back from its start ("{"id":<id>,"), for the trace.
std::string frame_id(std::string const& frame)
{
    auto const digits = frame.find_first_not_of("0123456789", 6);
    return frame.compare(0, 6, "{\"id\":") == 0 ? frame.substr(6, digits - 6) : std::string("?");
}

std::string size_text(std::size_t bytes) { return "(" + std::to_string(bytes) + " bytes)"; }

}  // namespace

std::string replace_lone_surrogates(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        auto unit = escape_at(text, i);
        if (!unit) {
            // Any other escape ("\\", "\"", "\n"): copy both characters so an escaped backslash
            // is never read as the start of an escape.
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (is_high(*unit)) {
            auto next = escape_at(text, i + 6);
            if (next && is_low(*next)) {
                out.append(text.substr(i, 12));
                i += 12;
                continue;
            }
            out.append("\\ufffd");
        } else if (is_low(*unit)) {
            out.append("\\ufffd");
        } else {
            out.append(text.substr(i, 6));
        }
        i += 6;
    }
    return out;
}

std::expected<Json, DevtoolsError> parse_message(std::string_view text, std::size_t max_depth)
{
    JsonLimits const limits { .max_depth = max_depth };
    auto message = read_json(text, limits);
    // Only a text the parser could not read as such gets the repair; a refusal for depth stays.
    if (!message && message.error().fault == JsonFault::Malformed)
        message = read_json(replace_lone_surrogates(text), limits);
    if (!message)
        return std::unexpected(DevtoolsError {
            DevtoolsFailure::Malformed, "a message that is not JSON within limits (" + message.error().text.substr(0, 200) + ")" });
    return std::move(*message);
}

std::string dump_json(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::size_t dumped_string_size(std::string_view text)
{
    std::size_t size = 2;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 2;
        else if (c < 0x20)
            size += 6;
        else
            size += 1;
    }
    return size;
}

void MessageSplitter::keep_tail(std::string_view bytes)
{
    if (bytes.size() >= kMessageTailBytes) {
        m_tail.assign(bytes.substr(bytes.size() - kMessageTailBytes));
        return;
    }
    m_tail.append(bytes);
    if (m_tail.size() > kMessageTailBytes)
        m_tail.erase(0, m_tail.size() - kMessageTailBytes);
}

void MessageSplitter::feed(std::string_view bytes, std::function<void(std::string_view message)> const& on_message, OnCut const& on_cut)
{
    auto next_message = [&] {
        m_limit = m_max;
        m_limit_known = false;
    };
    // A skipped message has reached its end: its two ends go to `on_cut`.
    auto end_cut = [&] {
        m_skipping = false;
        if (on_cut)
            on_cut(m_head, m_tail);
        m_head.clear();
        m_tail.clear();
        next_message();
    };
    while (!bytes.empty()) {
        // Look for the end of a message only in the new bytes: a big message arrives in many reads.
        auto const zero = bytes.find('\0');
        auto const piece = bytes.substr(0, zero == std::string_view::npos ? bytes.size() : zero);
        bytes.remove_prefix(zero == std::string_view::npos ? bytes.size() : zero + 1);
        if (m_skipping) {
            keep_tail(piece);
            if (zero == std::string_view::npos)
                return;
            end_cut();
            continue;
        }
        // Its first bytes decide a message's limit, before it can grow past it.
        if (!m_limit_known && m_limit_of && m_buffer.size() + piece.size() >= kMessageHeadBytes) {
            m_limit_known = true;
            auto const head = m_buffer + std::string(piece.substr(0, kMessageHeadBytes - std::min(m_buffer.size(), kMessageHeadBytes)));
            m_limit = std::min(m_max, m_limit_of(head));
        }
        if (m_buffer.size() + piece.size() > m_limit) {
            ++m_skipped;
            m_buffer.append(piece.substr(0, kMessageHeadBytes - std::min(m_buffer.size(), kMessageHeadBytes)));
            m_head = m_buffer.substr(0, kMessageHeadBytes);
            m_tail.clear();
            keep_tail(piece);
            m_buffer.clear();
            m_buffer.shrink_to_fit();
            m_skipping = true;
            if (zero != std::string_view::npos)
                end_cut();  // ended in the same read: skipped already
            continue;
        }
        // A large message gets its whole limit at once: the allocator maps it, and only the pages
        // written become memory. Growing by doubling would copy it over and over, and leave the
        // smaller steps behind in the heap.
        if (m_buffer.size() + piece.size() > m_buffer.capacity() && m_buffer.size() + piece.size() >= kScreenedMessageBytes)
            m_buffer.reserve(m_limit);
        m_buffer.append(piece);
        if (zero == std::string_view::npos)
            return;
        on_message(m_buffer);
        m_buffer.clear();
        if (m_buffer.capacity() > (1u << 20))
            m_buffer.shrink_to_fit();
        next_message();
    }
}

Connection::Connection(int read_fd, int write_fd, std::size_t max_queued)
    : m_read_fd(read_fd)
    , m_write_fd(write_fd)
    , m_trace(std::getenv("QM_CDP_TRACE") != nullptr)
    , m_max_queued(max_queued)
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        fatal("cannot make a pipe for the DevTools reader");
    m_wake_read = wake[0];
    m_wake_write = wake[1];
    // The writer waits for pipe space in poll(), where a close can reach it.
    if (m_write_fd >= 0)
        ::fcntl(m_write_fd, F_SETFL, ::fcntl(m_write_fd, F_GETFL) | O_NONBLOCK);
}

Connection::~Connection()
{
    close();
    if (m_reader.joinable())
        m_reader.join();
    if (m_writer.joinable())
        m_writer.join();
    for (int fd : { m_read_fd, m_write_fd, m_wake_read, m_wake_write })
        if (fd >= 0)
            ::close(fd);
}

void Connection::start(EventHandler on_event, GoneHandler on_gone, LargeMessages large)
{
    m_on_event = std::move(on_event);
    m_on_gone = std::move(on_gone);
    m_large = std::move(large);
    {
        std::lock_guard lock(m_mutex);
        m_alive = true;
    }
    m_reader = std::thread([this] { read_loop(); });
    m_writer = std::thread([this] { write_loop(); });
}

bool Connection::alive() const
{
    std::lock_guard lock(m_mutex);
    return m_alive;
}

std::uint64_t Connection::send(std::string const& method, Json params, std::string const& session, ResponseHandler on_response)
{
    auto refuse = [&](DevtoolsFailure kind, std::string const& why) -> std::uint64_t {
        if (on_response)
            on_response(std::unexpected(DevtoolsError { kind, why }));
        return 0;
    };
    {
        std::lock_guard lock(m_mutex);
        if (!m_alive)
            return refuse(DevtoolsFailure::Gone, "the browser is gone: " + (m_gone_reason.empty() ? std::string("not connected") : m_gone_reason));
    }
    Json message = { { "id", 0 }, { "method", method }, { "params", std::move(params) } };
    if (!session.empty())
        message["sessionId"] = session;
    std::string frame = dump_json(message);
    if (frame.size() + 32 > kMaxSentMessageBytes) {
        log("a DevTools message of " + std::to_string(frame.size()) + " bytes was not sent (" + method + ")");
        return refuse(DevtoolsFailure::Refused, method + " was not sent: the message is larger than the browser takes");
    }
    std::uint64_t id;
    bool direct = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_alive)
            return refuse(DevtoolsFailure::Gone, "the browser is gone: " + m_gone_reason);
        if (m_queued_bytes + frame.size() > m_max_queued)
            return refuse(DevtoolsFailure::Refused, method + " was not sent: the browser is not reading its pipe");
        id = m_next_id++;
        // The id goes in front of the dumped text: "{"id":0," becomes "{"id":<id>,".
        frame.replace(0, 7, "{\"id\":" + std::to_string(id));
        if (m_trace)
            trace_line(">> " + std::to_string(id) + " " + method + " " + size_text(frame.size()));
        frame.push_back('\0');
        m_queued_bytes += frame.size();
        if (on_response)
            m_pending.emplace(id, std::move(on_response));
        // Nothing queued and nobody writing: this thread writes what the pipe takes now, without
        // waking the writer; what is left, if anything, is queued in front for it.
        direct = m_outgoing.empty() && !m_writing && !m_closing;
        if (direct)
            m_writing = true;
        else
            m_outgoing.push_back(std::move(frame));
    }
    if (direct) {
        auto const written = write_available(frame);
        std::lock_guard lock(m_mutex);
        m_writing = false;
        m_queued_bytes -= written;
        if (written == frame.size() && m_outgoing.empty())
            return id;
        if (written < frame.size())
            m_outgoing.push_front(frame.substr(written));
    }
    m_outgoing_ready.notify_one();
    return id;
}
Response Connection::call(std::string const& method, Json params, std::string const& session, std::chrono::milliseconds limit)
{
    if (on_reader_thread())
        fatal("a blocking DevTools call on the reader thread: " + method);
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Response> result;
    };
    auto slot = std::make_shared<Slot>();
    auto id = send(method, std::move(params), session, [slot](Response result) {
        std::lock_guard lock(slot->mutex);
        slot->result = std::move(result);
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    if (!slot->done.wait_for(lock, limit, [&] { return slot->result.has_value(); })) {
        lock.unlock();
        std::lock_guard pending_lock(m_mutex);
        m_pending.erase(id);
        return std::unexpected(DevtoolsError { DevtoolsFailure::TimedOut, method + " timed out after " + std::to_string(limit.count()) + " ms" });
    }
    return std::move(*slot->result);
}

void Connection::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_outgoing_ready.notify_all();
    if (m_wake_write >= 0) {
        char byte = 1;
        [[maybe_unused]] auto n = ::write(m_wake_write, &byte, 1);
    }
}

void Connection::close()
{
    wake();
    auto const self = std::this_thread::get_id();
    if (m_reader.joinable() && self != m_reader.get_id())
        m_reader.join();
    if (m_writer.joinable() && self != m_writer.get_id())
        m_writer.join();
}

void Connection::write_loop()
{
    for (;;) {
        std::string frame;
        {
            std::unique_lock lock(m_mutex);
            m_outgoing_ready.wait(lock, [&] { return m_closing || (!m_outgoing.empty() && !m_writing); });
            if (m_closing)
                return;
            frame = std::move(m_outgoing.front());
            m_outgoing.pop_front();
            m_writing = true;
        }
        bool const written = write_all(frame);
        {
            std::lock_guard lock(m_mutex);
            m_queued_bytes -= frame.size();
            m_writing = false;
        }
        if (!written) {
            // The browser closed its reading end: whatever it still writes, it takes no more.
            end("the browser closed its pipe");
            return;
        }
    }
}

// A socket's peer that went away must not raise SIGPIPE: MSG_NOSIGNAL; a pipe takes write().
ssize_t Connection::write_some(std::string const& frame, std::size_t from)
{
    if (m_write_is_socket) {
        auto const n = ::send(m_write_fd, frame.data() + from, frame.size() - from, MSG_NOSIGNAL);
        if (!(n < 0 && errno == ENOTSOCK))
            return n;
        m_write_is_socket = false;
    }
    return ::write(m_write_fd, frame.data() + from, frame.size() - from);
}

ssize_t Connection::write_traced(std::string const& frame, std::size_t from)
{
    if (!m_trace)
        return write_some(frame, from);
    trace_line("w> " + frame_id(frame) + " from " + std::to_string(from) + " of " + std::to_string(frame.size()));
    auto const n = write_some(frame, from);
    int const error = errno;
    trace_line("w< " + frame_id(frame) + " wrote " + std::to_string(n) + (n < 0 ? std::string(" ") + std::strerror(error) : std::string()));
    errno = error;
    return n;
}

std::size_t Connection::write_available(std::string const& frame)
{
    std::size_t written = 0;
    while (written < frame.size()) {
        auto const n = write_traced(frame, written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            break;  // full, or failed: the writer meets the failure and ends the connection
    }
    return written;
}

bool Connection::write_all(std::string const& frame)
{
    std::size_t written = 0;
    while (written < frame.size()) {
        auto const n = write_traced(frame, written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd fds[2] = { { m_write_fd, POLLOUT, 0 }, { m_wake_read, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return false;
            if (fds[1].revents)
                return true;  // closing: the rest does not matter
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

void Connection::read_loop()
{
    MessageSplitter splitter(kMaxReceivedMessageBytes, m_large.limit);
    std::vector<char> chunk(1 << 18);
    std::string reason = "the browser closed its pipe";
    for (;;) {
        pollfd fds[2] = { { m_read_fd, POLLIN, 0 }, { m_wake_read, POLLIN, 0 } };
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            reason = std::string("poll failed: ") + std::strerror(errno);
            break;
        }
        if (fds[1].revents) {
            reason = "the connection was closed";
            break;
        }
        ssize_t n = ::read(m_read_fd, chunk.data(), chunk.size());
        if (m_trace)
            trace_line("r< " + std::to_string(n));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        splitter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), [this](std::string_view text) { dispatch(text); },
            [this](std::string_view head, std::string_view tail) { dispatch_cut(head, tail); });
    }
    end(reason);
}

void Connection::dispatch_cut(std::string_view head, std::string_view tail)
{
    if (m_trace)
        trace_line("<< a message over its limit, skipped unread");
    if (m_large.screen && m_large.screen(head, tail, true))
        return;
    log("skipped a DevTools message over its limit, unread");
}

void Connection::dispatch(std::string_view text)
{
    // A large message the screen can settle from its ends is never parsed.
    if (text.size() >= kScreenedMessageBytes && m_large.screen
        && m_large.screen(text.substr(0, kMessageHeadBytes), text.substr(text.size() - kMessageTailBytes), false)) {
        if (m_trace)
            trace_line("<< a message settled unread " + size_text(text.size()));
        return;
    }
    auto message = parse_message(text);
    if (!message) {
        if (m_trace)
            trace_line("<< a message that could not be read " + size_text(text.size()));
        log("dropped a DevTools message (" + message.error().text + ")");
        return;
    }
    if (m_trace) {
        auto const id = message->find("id");
        auto const method = message->find("method");
        std::string name = id != message->end() && id->is_number_unsigned() ? std::to_string(id->get<std::uint64_t>()) : std::string {};
        if (method != message->end() && method->is_string())
            name += (name.empty() ? "" : " ") + method->get<std::string>();
        trace_line("<< " + name + " " + size_text(text.size()));
    }
    try {
        if (message->contains("id") && (*message)["id"].is_number_unsigned()) {
            auto id = (*message)["id"].get<std::uint64_t>();
            ResponseHandler handler;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_pending.find(id);
                if (it == m_pending.end())
                    return;  // nobody waits (sent without a callback, or the caller gave up)
                handler = std::move(it->second);
                m_pending.erase(it);
            }
            if (message->contains("error")) {
                auto const& error = (*message)["error"];
                std::string text = error.value("message", std::string("error"));
                if (error.contains("data") && error["data"].is_string())
                    text += ": " + error["data"].get<std::string>();
                handler(std::unexpected(DevtoolsError { DevtoolsFailure::Refused, std::move(text) }));
            } else {
                handler(message->contains("result") ? std::move((*message)["result"]) : Json::object());
            }
            return;
        }
        if (message->contains("method") && m_on_event)
            m_on_event(*message);
    } catch (Json::exception const& error) {
        // A message of a shape we did not expect must not end the reader.
        log(std::string("a DevTools message was not understood: ") + error.what());
    }
}

void Connection::end(std::string const& reason)
{
    std::map<std::uint64_t, ResponseHandler> pending;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_ended = true;
        m_alive = false;
        m_gone_reason = reason;
        pending.swap(m_pending);
    }
    // Both threads stop: the one that found the end wakes the other.
    wake();
    for (auto& [id, handler] : pending)
        handler(std::unexpected(DevtoolsError { DevtoolsFailure::Gone, "the browser is gone: " + reason }));
    if (m_on_gone)
        m_on_gone(reason);
}

}  // namespace quillmont::platform::cdp
