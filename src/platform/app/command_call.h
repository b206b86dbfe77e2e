// A command call from a page, as the call layer hands it to the program: name, caller, body, and
// the answer channel, which takes exactly one answer. The argument readers give the call layer's
// own error texts, the same for every command.
#pragma once

#include "platform/engine/engine.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::platform {

// The view that sent a call: its label, the window that holds it, and the address of the
// sending frame at the moment it sent the call.
struct CallerView {
    std::string label;
    std::string window;
    std::string url;
};

class CommandCall {
public:
    using Sender = std::function<void(CallAnswer)>;

    CommandCall(std::string name, std::optional<CallerView> caller, CallBody body, Sender sender);

    std::string const& name() const { return m_name; }
    CallBody const& body() const { return m_body; }
    bool has_raw_body() const { return std::holds_alternative<RawBody>(m_body); }

    // The caller, or the call layer's error when it cannot name it.
    [[nodiscard]] std::expected<CallerView, std::string> invoke_caller_view() const;

    // Each call is answered once. A later answer is refused: these return false and send nothing.
    bool reply(AnswerJson value);
    bool reply_bytes(std::string bytes);
    bool reply_error(std::string text);
    bool reply_invoke(std::expected<AnswerJson, std::string> result);
    bool answered() const { return m_state->answered.load(); }
    // Another hold on the same answer, without the body: a call's bytes are never copied for it.
    CommandCall answer_handle() const;

    // Named arguments, read with the call layer's errors: missing key, wrong type, or a call that
    // carried bytes. Optional readers answer none for an absent or null key.
    [[nodiscard]] std::expected<std::string, std::string> text_arg(std::string const& key) const;
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text_arg(std::string const& key) const;
    [[nodiscard]] std::expected<bool, std::string> bool_arg(std::string const& key) const;
    [[nodiscard]] std::expected<std::uint32_t, std::string> u32_arg(std::string const& key) const;
    [[nodiscard]] std::expected<std::uint64_t, std::string> u64_arg(std::string const& key) const;
    // Any JSON value under the key (a tagged action that the command reads itself).
    [[nodiscard]] std::expected<Json, std::string> json_arg(std::string const& key) const;

    // The call layer's framing of an argument error, for a command that reads an argument itself.
    std::string invalid(std::string const& key, std::string const& reason) const;

private:
    [[nodiscard]] std::expected<Json const*, std::string> lookup(std::string const& key, bool required) const;

    struct State {
        std::atomic<bool> answered { false };
        Sender sender;
    };
    bool answer(CallAnswer answer);

    std::string m_name;
    std::optional<CallerView> m_caller;
    CallBody m_body;
    std::shared_ptr<State> m_state;
};

// The call layer's own texts. A page chooses the name, which they show clipped (shown_caller_text).
std::string command_not_found_text(std::string const& name);
std::string command_not_allowed_text(std::string const& name);

}  // namespace quillmont::platform
