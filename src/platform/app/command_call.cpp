/*
 * Carries one page command: its name, an optional caller, a JSON or raw body, and a State shared
 * by the call and every answer handle taken from it. Each reply goes through answer, whose atomic
 * flag lets exactly one answer reach the sender across all handles and threads. The argument
 * readers go through lookup, which deals with raw bodies, absent keys and nulls, then check the
 * value's JSON type and word every error through invalid or the missing-key text.
 */
#include "platform/app/command_call.h"

#include "platform/ascii.h"

#include <limits>

namespace quillmont::platform {

CommandCall::CommandCall(std::string name, std::optional<CallerView> caller, CallBody body, Sender sender)
    : m_name(std::move(name))
    , m_caller(std::move(caller))
    , m_body(std::move(body))
    , m_state(std::make_shared<State>())
{
    m_state->sender = std::move(sender);
}

CommandCall CommandCall::answer_handle() const
{
    // The handle carries an empty object body, so its argument readers report missing keys, and it
    // shares the original State, so answering through either one marks both as answered.
    CommandCall handle(m_name, m_caller, Json::object(), {});
    handle.m_state = m_state;
    return handle;
}

std::expected<CallerView, std::string> CommandCall::invoke_caller_view() const
{
    if (!m_caller)
        return std::unexpected(std::string("could not find the web view that sent the call"));
    return *m_caller;
}

bool CommandCall::answer(CallAnswer value)
{
    // exchange returns the old flag, so only the first caller sees false and goes on; a call
    // without a sender is still marked answered.
    if (m_state->answered.exchange(true))
        return false;
    if (m_state->sender)
        m_state->sender(std::move(value));
    return true;
}

bool CommandCall::reply(AnswerJson value) { return answer(std::move(value)); }
bool CommandCall::reply_bytes(std::string bytes) { return answer(CallBytes { std::move(bytes) }); }
bool CommandCall::reply_error(std::string text) { return answer(CallError { std::move(text) }); }

bool CommandCall::reply_invoke(std::expected<AnswerJson, std::string> result)
{
    return result ? reply(std::move(*result)) : reply_error(std::move(result.error()));
}

std::string CommandCall::invalid(std::string const& key, std::string const& reason) const
{
    return "invalid args `" + key + "` for command `" + shown_caller_text(m_name) + "`: " + reason;
}

std::expected<Json const*, std::string> CommandCall::lookup(std::string const& key, bool required) const
{
    if (auto const* raw = std::get_if<RawBody>(&m_body)) {
        (void)raw;
        return std::unexpected(invalid(key, "the call carried bytes, not named arguments"));
    }
    auto const& body = std::get<Json>(m_body);
    if (body.is_object()) {
        auto it = body.find(key);
        // A null under an optional key counts as absent; under a required key it is returned, so
        // text_arg on a null value fails with a type error rather than the missing-key text.
        if (it != body.end() && !(it->is_null() && !required))
            return &*it;
    }
    // A body that is not an object has no keys, so it ends up here too.
    if (required)
        return std::unexpected("command " + shown_caller_text(m_name) + " missing required key " + key);
    return nullptr;
}

namespace {
std::string type_name(Json const& value)
{
    return std::string(value.type_name());
}
}  // namespace

std::expected<std::string, std::string> CommandCall::text_arg(std::string const& key) const
{
    auto value = lookup(key, true);
    if (!value)
        return std::unexpected(value.error());
    if (!(*value)->is_string())
        return std::unexpected(invalid(key, "invalid type: " + type_name(**value) + ", expected a string"));
    return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandCall::optional_text_arg(std::string const& key) const
{
    auto value = lookup(key, false);
    if (!value)
        return std::unexpected(value.error());
    if (!*value)
        return std::optional<std::string>();
    if (!(*value)->is_string())
        return std::unexpected(invalid(key, "invalid type: " + type_name(**value) + ", expected a string"));
    return std::optional<std::string>((*value)->get<std::string>());
}

std::expected<bool, std::string> CommandCall::bool_arg(std::string const& key) const
{
    auto value = lookup(key, true);
    if (!value)
        return std::unexpected(value.error());
    if (!(*value)->is_boolean())
        return std::unexpected(invalid(key, "invalid type: " + type_name(**value) + ", expected a boolean"));
    return (*value)->get<bool>();
}

std::expected<std::uint64_t, std::string> CommandCall::u64_arg(std::string const& key) const
{
    auto value = lookup(key, true);
    if (!value)
        return std::unexpected(value.error());
    auto const& number = **value;
    // Negative integers are checked first so that -3 gets the invalid-value text; a float such as
    // 1.5, or a string, fails the type check below instead.
    if (number.is_number_integer() && !number.is_number_unsigned() && number.get<std::int64_t>() < 0)
        return std::unexpected(invalid(key, "invalid value: integer `" + number.dump() + "`, expected an unsigned integer"));
    if (!number.is_number_integer())
        return std::unexpected(invalid(key, "invalid type: " + type_name(number) + ", expected an unsigned integer"));
    return (*value)->get<std::uint64_t>();
}

std::expected<std::uint32_t, std::string> CommandCall::u32_arg(std::string const& key) const
{
    auto value = u64_arg(key);
    if (!value)
        return std::unexpected(value.error());
    // The range check comes after the u64 read: 4294967296 is rejected, while 4294967295 passes.
    if (*value > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(invalid(key, "invalid value: integer `" + std::to_string(*value) + "`, expected u32"));
    return static_cast<std::uint32_t>(*value);
}

std::expected<Json, std::string> CommandCall::json_arg(std::string const& key) const
{
    auto value = lookup(key, true);
    if (!value)
        return std::unexpected(value.error());
    // Copies the value out; a required key holding null comes back as that null.
    return **value;
}

std::string command_not_found_text(std::string const& name) { return "command " + shown_caller_text(name) + " not found"; }
std::string command_not_allowed_text(std::string const& name) { return "command " + shown_caller_text(name) + " not allowed"; }

}  // namespace quillmont::platform
