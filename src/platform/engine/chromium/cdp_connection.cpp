#include "platform/engine/chromium/cdp_connection.h"

#include "platform/app/fatal.h"
#include "platform/ascii.h"
#include "platform/log.h"

#include <cerrno>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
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

// QM_CDP_TRACE=1 writes every message (cut to 300 bytes) to stderr, to see a conversation.
void trace(char const* direction, std::string_view text)
{
    static bool const enabled = std::getenv("QM_CDP_TRACE") != nullptr;
    if (enabled)
        std::fprintf(stderr, "%s %.*s\n", direction, static_cast<int>(std::min<std::size_t>(text.size(), 300)), text.data());
}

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

std::expected<Json, std::string> parse_message(std::string_view text)
{
    auto message = Json::parse(text, nullptr, false);
    if (message.is_discarded())
        message = Json::parse(replace_lone_surrogates(text), nullptr, false);
    if (message.is_discarded())
        return std::unexpected(std::string("a message that is not JSON"));
    return message;
}

std::string dump_json(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Connection::Connection(int read_fd, int write_fd)
    : m_read_fd(read_fd)
    , m_write_fd(write_fd)
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        fatal("cannot make a pipe for the DevTools reader");
    m_wake_read = wake[0];
    m_wake_write = wake[1];
}

Connection::~Connection()
{
    close();
    if (m_reader.joinable())
        m_reader.join();
    for (int fd : { m_read_fd, m_write_fd, m_wake_read, m_wake_write })
        if (fd >= 0)
            ::close(fd);
}

void Connection::start(EventHandler on_event, GoneHandler on_gone)
{
    m_on_event = std::move(on_event);
    m_on_gone = std::move(on_gone);
    {
        std::lock_guard lock(m_mutex);
        m_alive = true;
    }
    m_reader = std::thread([this] { read_loop(); });
}

bool Connection::alive() const
{
    std::lock_guard lock(m_mutex);
    return m_alive;
}

std::uint64_t Connection::send(std::string const& method, Json params, std::string const& session, ResponseHandler on_response)
{
    std::uint64_t id;
    {
        std::unique_lock lock(m_mutex);
        if (!m_alive) {
            auto reason = m_gone_reason.empty() ? std::string("not connected") : m_gone_reason;
            lock.unlock();
            if (on_response)
                on_response(std::unexpected("the browser is gone: " + reason));
            return 0;
        }
        id = m_next_id++;
        if (on_response)
            m_pending.emplace(id, std::move(on_response));
    }
    Json message = { { "id", id }, { "method", method }, { "params", std::move(params) } };
    if (!session.empty())
        message["sessionId"] = session;
    std::string frame = dump_json(message);
    trace(">>", frame);
    frame.push_back('\0');

    std::lock_guard write_lock(m_write_mutex);
    std::size_t written = 0;
    while (written < frame.size()) {
        ssize_t n = ::write(m_write_fd, frame.data() + written, frame.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the peer is gone; the reader sees the end and fails what is pending
        written += static_cast<std::size_t>(n);
    }
    return id;
}

std::expected<Json, std::string> Connection::call(std::string const& method, Json params, std::string const& session,
    std::chrono::milliseconds limit)
{
    if (on_reader_thread())
        fatal("a blocking DevTools call on the reader thread: " + method);
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::expected<Json, std::string>> result;
    };
    auto slot = std::make_shared<Slot>();
    auto id = send(method, std::move(params), session, [slot](std::expected<Json, std::string> result) {
        std::lock_guard lock(slot->mutex);
        slot->result = std::move(result);
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    if (!slot->done.wait_for(lock, limit, [&] { return slot->result.has_value(); })) {
        lock.unlock();
        std::lock_guard pending_lock(m_mutex);
        m_pending.erase(id);
        return std::unexpected(method + " timed out after " + std::to_string(limit.count()) + " ms");
    }
    return std::move(*slot->result);
}

void Connection::close()
{
    if (m_wake_write >= 0) {
        char byte = 1;
        [[maybe_unused]] auto n = ::write(m_wake_write, &byte, 1);
    }
    if (m_reader.joinable() && !on_reader_thread())
        m_reader.join();
}

void Connection::read_loop()
{
    std::string buffer;
    std::vector<char> chunk(1 << 18);
    std::size_t scanned = 0;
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
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
        // Look for the end of a message only in the new bytes: a big message arrives in many reads.
        std::size_t start = 0;
        for (std::size_t zero; (zero = buffer.find('\0', scanned)) != std::string::npos; scanned = start) {
            dispatch(std::string_view(buffer).substr(start, zero - start));
            start = zero + 1;
        }
        buffer.erase(0, start);
        scanned = buffer.size();
    }
    end(reason);
}

void Connection::dispatch(std::string_view text)
{
    trace("<<", text);
    auto message = parse_message(text);
    if (!message) {
        log("dropped a DevTools message (" + message.error() + ")");
        return;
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
                handler(std::unexpected(std::move(text)));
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
        m_alive = false;
        m_gone_reason = reason;
        pending.swap(m_pending);
    }
    for (auto& [id, handler] : pending)
        handler(std::unexpected("the browser is gone: " + reason));
    if (m_on_gone)
        m_on_gone(reason);
}

}  // namespace quillmont::platform::cdp
